// "settings.json" in the application data folder: the record under
// "settings", the anonymous usage id, two once-ever flags and the account the
// local data belongs to. Every save writes the whole object (unknown
// top-level keys survive) to a temporary file in the same folder, flushed,
// then renamed over the old one.
//
// Threads. The store of one file is shared by the whole process and
// serialises its operations behind its own lock; callers may hold the
// application's settings mutex while they save (never the other way round).
// Every operation may be called from any thread; all of them touch the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"
#include "lorva/settings/settings.hpp"

namespace lorva::settings {

// The process's one store of a file. The first open in the process reads
// the file; later opens give the same store with its current content. A
// missing or empty file opens empty. So does one that cannot be taken: not a
// regular file (read without waiting, so a named pipe never blocks) or not a
// JSON object; the first save then moves it aside to
// "settings.json.unreadable-<UTC time>" (owner-only) with one warning naming
// it, before it writes. A file that could not be read for another reason
// (no file handle or memory left, an input/output error) may be good: the
// store opens empty with one warning giving the reason, the file stays where
// it is, and every save of this run fails without writing. Fails only when
// `file` is empty.
class Store {
public:
    static Result<std::shared_ptr<Store>> open(const std::filesystem::path& file);

    std::optional<nlohmann::ordered_json> get(std::string_view key) const;
    void set(std::string_view key, nlohmann::ordered_json value);
    void erase(std::string_view key);
    // Writes the whole content (pretty-printed, two spaces), creating the
    // folder with mode 0700 when it is missing. On failure the content stays
    // in memory and the next save writes it; when an unreadable file cannot
    // be moved aside, or the file was not read, nothing is written over it.
    Status save();

    struct Inner;
    explicit Store(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

private:
    std::shared_ptr<Inner> inner_;
};

// "settings.json" in `data_dir`; an empty path when there is no data folder,
// so that every operation below behaves as for a store that cannot open.
std::filesystem::path settings_file(const std::filesystem::path& data_dir);

// The saved record, group by group when it does not read as a whole (one
// warning); defaults when there is none. Never writes.
Settings load(const std::filesystem::path& data_dir);
// What `load` gives for a file holding `text`, read by the same rules and
// with the same warning, without touching the disk.
Settings settings_from_file_text(std::string_view text);
Status save(const std::filesystem::path& data_dir, const Settings& settings);
// True when this call set `key` to true (anything but JSON true counts as
// unclaimed); false when it was claimed before or the store cannot open.
bool claim_once(const std::filesystem::path& data_dir, std::string_view key);
// "anon-" and a random version 4 UUID in lower case, 41 characters.
std::string new_anonymous_id();
// The stored id, or a new one that is stored.
std::string anonymous_id(const std::filesystem::path& data_dir);
// A new id, stored.
std::string reset_anonymous_id(const std::filesystem::path& data_dir);

// Whose this computer's meetings and provider keys are.
struct DataAccount {
    // "dataAccountId"; nothing when none was recorded (files written before
    // it was, a first sign-in) or the store cannot open.
    std::optional<std::string> user_id;
    // "historyClearOwedThrough": while the history still holds an earlier
    // account's meetings, the time up to which the meetings started are
    // that account's (as the history stamps starts).
    std::optional<std::string> history_owed_through;
    bool operator==(const DataAccount&) const = default;
};
DataAccount data_account(const std::filesystem::path& data_dir);
// Records it (an absent member is removed), or fails with the store's error.
Status set_data_account(const std::filesystem::path& data_dir, const DataAccount& record);

// The desktop's launch-at-login service, as the shell offers it.
struct LaunchAtLogin {
    std::function<Result<bool>()> enabled;
    std::function<Status(bool on)> set;
};

// Turns launch at login on or off when it differs from `wanted` (a failed
// reading counts as off); a failure only warns "autostart not applied".
void apply_autostart(const LaunchAtLogin& service, bool wanted);

}  // namespace lorva::settings
