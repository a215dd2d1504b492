#include "lorva/settings/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include "lorva/clock.hpp"
#include "lorva/json_read.hpp"
#include "lorva/log.hpp"
#include "lorva/private_dirs.hpp"

namespace lorva::settings {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "settings";
constexpr const char* kSettingsKey = "settings";
constexpr const char* kAnonymousIdKey = "telemetryAnonymousId";
constexpr const char* kDataAccountKey = "dataAccountId";
constexpr const char* kHistoryClearOwedKey = "historyClearOwedThrough";

// Copying and writing a JSON value recurse once per level of nesting, so a
// file nested deeper than anything the program writes counts as unreadable
// rather than overflowing the stack at the first copy or save.
constexpr std::size_t kMaxDepth = 256;

// The object in a file with this text; none for anything that is not a
// JSON object.
std::optional<ordered_json> content_from_text(std::string_view text) {
    auto value = read_json<ordered_json>(text, {.duplicates = Duplicates::Allowed, .max_depth = kMaxDepth});
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// What a store starts with: the file's object, or an empty one and, when the
// file is there but cannot be taken, why and what becomes of it.
struct Read {
    enum class Fault {
        None,
        // Not a regular file, or not a JSON object: kept aside at the first save.
        Unreadable,
        // A passing failure (no file handle or memory left, a read error):
        // the file may be good, so it stays and nothing is written over it.
        NotRead,
    };
    ordered_json content = ordered_json::object();
    Fault fault = Fault::None;
    std::string reason;
};

Read unreadable(std::string reason) { return {.fault = Read::Fault::Unreadable, .reason = std::move(reason)}; }

Read not_read(const fs::path& file, int error) {
    log::warn(kTarget, "settings.json could not be read; left as it is and not written in this run",
              {{"path", file.string()}, {"reason", std::strerror(error)}});
    return {.fault = Read::Fault::NotRead, .reason = std::strerror(error)};
}

Read read_content(const fs::path& file) {
    // Opened without waiting, so that a named pipe cannot hold the caller;
    // anything but a regular file is refused once it is open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {};
        // Some kinds of file (a socket) cannot be opened at all.
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return unreadable("not a regular file");
        return not_read(file, err);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return not_read(file, err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return unreadable("not a regular file");
    }
    std::string text;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return not_read(file, err);
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An empty file holds nothing worth keeping.
    if (text.empty()) return {};
    auto content = content_from_text(text);
    if (!content) return unreadable("not a JSON object");
    return {.content = std::move(*content)};
}

// "20261218T063807Z"
std::string utc_stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts));
}

// Moves `file` to "<file>.unreadable-<UTC time>" (a number added when that is
// taken), owner-only, and gives its new name; none when there was nothing.
Result<std::optional<fs::path>> keep_aside(const fs::path& file) {
    const std::string base = file.string() + ".unreadable-" + utc_stamp(real_clock()->wall());
    for (int n = 1; n <= 100; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without the no-replace flag: look first.
            struct stat taken {};
            if (::lstat(name.c_str(), &taken) == 0) continue;
            moved = ::rename(file.c_str(), name.c_str());
        }
        if (moved != 0) {
            if (errno == EEXIST) continue;
            if (errno == ENOENT) return std::optional<fs::path>();
            return fail(std::strerror(errno));
        }
        // A link is kept as it is: its target is not ours to change.
        struct stat info {};
        if (::lstat(name.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
            (void)::chmod(name.c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600);
        return std::optional<fs::path>(name);
    }
    return fail("no free name beside it");
}

std::string write_error(const fs::path& file, std::string_view reason) {
    return "cannot write " + file.string() + ": " + std::string(reason);
}

// The new text goes to a temporary file beside the old one and is flushed to
// disk before it replaces it, so a crash mid-write leaves the old file whole.
Status write_atomically(const fs::path& file, std::string_view text) {
    const auto dir = file.parent_path();
    if (!dir.empty()) {
        if (auto made = create_private_dirs(dir); !made) return fail(write_error(file, made.error()));
    }
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail(write_error(file, std::strerror(errno)));
    const auto give_up = [&](int err, bool open) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return fail(write_error(file, std::strerror(err)));
    };
    for (std::size_t done = 0; done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(errno, true);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return give_up(errno, true);
    if (::close(fd) != 0) return give_up(errno, false);
    if (::rename(temp.c_str(), file.c_str()) != 0) return give_up(errno, false);
    // The rename itself reaches the disk with the folder's entry.
    const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

struct Registry {
    std::mutex mutex;
    // Stores live as long as the process: a later open must see what an
    // earlier holder set, even when nobody holds the store in between.
    std::map<fs::path, std::shared_ptr<Store::Inner>> stores;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The record in a store's "settings" value. A value that does not read as a
// whole is taken group by group; a group that does not read keeps its default.
Settings settings_from_stored(const std::optional<ordered_json>& stored) {
    if (!stored) return {};
    const nlohmann::json value(*stored);
    if (auto whole = from_json(value)) return *whole;
    log::warn(kTarget, "settings.json has fields this build cannot read; keeping what parses");
    Settings out;
    if (!value.is_object()) return out;
    const auto take = [&](const char* key, auto reader, auto& field) {
        const auto it = value.find(key);
        if (it == value.end()) return;
        if (auto read = reader(*it)) field = std::move(*read);
    };
    take("languages", languages_from_json, out.languages);
    take("features", features_from_json, out.features);
    take("overlay", overlay_from_json, out.overlay);
    take("ai", ai_from_json, out.ai);
    take("privacy", privacy_from_json, out.privacy);
    take("callDetection", call_detection_from_json, out.call_detection);
    if (const auto it = value.find("autostart"); it != value.end() && it->is_boolean()) out.autostart = it->get<bool>();
    return out;
}

void fill_random(std::array<uint8_t, 16>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == bytes.size()) return;
    // Kernels without getrandom: the library's own source of entropy.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
}

}  // namespace

struct Store::Inner {
    Inner(fs::path f, Read read)
        : file(std::move(f)), content(std::move(read.content)), fault(read.fault), reason(std::move(read.reason)) {}
    const fs::path file;
    mutable std::mutex mutex;
    ordered_json content;
    // What the file that was there needs, until an unreadable one is kept
    // aside; and why.
    Read::Fault fault;
    std::string reason;
};

Result<std::shared_ptr<Store>> Store::open(const fs::path& file) {
    if (file.empty()) return fail("settings store: no data folder");
    std::error_code ec;
    auto key = fs::absolute(file, ec);
    key = ec ? file.lexically_normal() : key.lexically_normal();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& inner = r.stores[key];
    if (!inner) inner = std::make_shared<Inner>(key, read_content(key));
    return std::make_shared<Store>(inner);
}

std::optional<ordered_json> Store::get(std::string_view key) const {
    std::lock_guard lock(inner_->mutex);
    const auto it = inner_->content.find(std::string(key));
    if (it == inner_->content.end()) return std::nullopt;
    return *it;
}

void Store::set(std::string_view key, ordered_json value) {
    std::lock_guard lock(inner_->mutex);
    inner_->content[std::string(key)] = std::move(value);
}

void Store::erase(std::string_view key) {
    std::lock_guard lock(inner_->mutex);
    inner_->content.erase(std::string(key));
}

Status Store::save() {
    std::lock_guard lock(inner_->mutex);
    std::string text;
    try {
        text = inner_->content.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (inner_->fault == Read::Fault::NotRead)
        return fail(write_error(inner_->file, "it could not be read (" + inner_->reason + "), so it is left as it is"));
    if (inner_->fault == Read::Fault::Unreadable) {
        // What could not be read may still be the user's: it goes aside
        // before anything is written over it.
        auto kept = keep_aside(inner_->file);
        if (!kept) return fail(write_error(inner_->file, "cannot keep the unreadable file: " + kept.error()));
        if (*kept)
            log::warn(kTarget, "settings.json could not be read; kept it aside",
                      {{"path", (*kept)->string()}, {"reason", inner_->reason}});
        inner_->fault = Read::Fault::None;
    }
    return write_atomically(inner_->file, text);
}

// Without a data folder there is no store: an empty name, which Store::open
// refuses, rather than a file in whatever folder the program runs in.
fs::path settings_file(const fs::path& data_dir) { return data_dir.empty() ? fs::path() : data_dir / "settings.json"; }

Settings settings_from_file_text(std::string_view text) {
    const auto content = content_from_text(text).value_or(ordered_json::object());
    const auto it = content.find(kSettingsKey);
    return settings_from_stored(it == content.end() ? std::nullopt : std::optional<ordered_json>(*it));
}

Settings load(const fs::path& data_dir) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) {
        log::warn(kTarget, "settings store unavailable", {{"error", store.error()}});
        return {};
    }
    return settings_from_stored((*store)->get(kSettingsKey));
}

Status save(const fs::path& data_dir, const Settings& settings) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) return fail(std::move(store.error()));
    (*store)->set(kSettingsKey, to_json(settings));
    return (*store)->save();
}

bool claim_once(const fs::path& data_dir, std::string_view key) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) return false;
    if (const auto held = (*store)->get(key); held && held->is_boolean() && held->get<bool>()) return false;
    (*store)->set(key, true);
    // A failed write still claims for this run.
    (void)(*store)->save();
    return true;
}

std::string new_anonymous_id() {
    std::array<uint8_t, 16> b{};
    fill_random(b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    constexpr char kHex[] = "0123456789abcdef";
    std::string out = "anon-";
    out.reserve(41);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0f]);
    }
    return out;
}

std::string anonymous_id(const fs::path& data_dir) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) return new_anonymous_id();
    if (const auto held = (*store)->get(kAnonymousIdKey); held && held->is_string()) {
        if (auto id = held->get<std::string>(); !id.empty()) return id;
    }
    auto id = new_anonymous_id();
    (*store)->set(kAnonymousIdKey, id);
    (void)(*store)->save();
    return id;
}

std::string reset_anonymous_id(const fs::path& data_dir) {
    auto id = new_anonymous_id();
    if (auto store = Store::open(settings_file(data_dir))) {
        (*store)->set(kAnonymousIdKey, id);
        (void)(*store)->save();
    }
    return id;
}

namespace {

std::optional<std::string> nonempty_text(const Store& store, std::string_view key) {
    const auto held = store.get(key);
    if (!held || !held->is_string() || held->get<std::string>().empty()) return std::nullopt;
    return held->get<std::string>();
}

void set_or_erase(Store& store, std::string_view key, const std::optional<std::string>& value) {
    if (value) store.set(key, *value);
    else store.erase(key);
}

}  // namespace

DataAccount data_account(const fs::path& data_dir) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) return {};
    return {nonempty_text(**store, kDataAccountKey), nonempty_text(**store, kHistoryClearOwedKey)};
}

Status set_data_account(const fs::path& data_dir, const DataAccount& record) {
    auto store = Store::open(settings_file(data_dir));
    if (!store) return fail(std::move(store.error()));
    set_or_erase(**store, kDataAccountKey, record.user_id);
    set_or_erase(**store, kHistoryClearOwedKey, record.history_owed_through);
    return (*store)->save();
}

void apply_autostart(const LaunchAtLogin& service, bool wanted) {
    bool on = false;
    if (service.enabled) {
        if (auto state = service.enabled()) on = *state;
    }
    if (on == wanted) return;
    Status changed = service.set ? service.set(wanted) : fail("launch at login is not available");
    if (!changed) log::warn(kTarget, "autostart not applied", {{"error", changed.error()}, {"enabled", wanted}});
}

}  // namespace lorva::settings
