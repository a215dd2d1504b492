// A "settings.json" that cannot be taken: it opens empty without waiting,
// and the first save keeps it aside, owner-only, with one warning naming it.
// One that could not be read for a passing reason stays untouched.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/log.hpp"
#include "lorva/settings/store.hpp"
#include "lorva/test_support/temp_dir.hpp"
#include "lorva/test_support/umask.hpp"

namespace lorva::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test_support::TempDir;

constexpr const char* kKeptAside = "settings.json could not be read; kept it aside";

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the folder holds beside the store file, by name.
std::vector<fs::path> kept_files(const fs::path& data) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(data))
        if (entry.path().filename().string().starts_with("settings.json.")) out.push_back(entry.path());
    return out;
}

const std::regex kKeptName(R"(^settings\.json\.unreadable-[0-9]{8}T[0-9]{6}Z$)");

// The first save after opening `data`'s store: it writes a new id, and the
// file that was there is kept aside with one warning. Gives the kept path.
std::optional<fs::path> save_and_find_kept(const fs::path& data, std::string_view reason) {
    log::Capture capture;
    const auto id = anonymous_id(data);
    const auto saved = ordered_json::parse(read_bytes(settings_file(data)), nullptr, false);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file(data))));
    EXPECT_EQ(saved.value("telemetryAnonymousId", ""), id);

    const auto warnings = capture.find(kKeptAside, "settings");
    const auto kept = kept_files(data);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(kept.size(), 1u);
    if (warnings.size() != 1 || kept.size() != 1) return std::nullopt;
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].field("path"), kept[0].string());
    EXPECT_EQ(warnings[0].field("reason"), reason);
    EXPECT_TRUE(std::regex_match(kept[0].filename().string(), kKeptName)) << kept[0];

    // Later saves write over the new file alone.
    capture.clear();
    EXPECT_TRUE(claim_once(data, "installReported"));
    EXPECT_TRUE(capture.find(kKeptAside).empty());
    EXPECT_EQ(kept_files(data).size(), 1u);
    return kept[0];
}

unsigned permissions_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SettingsRecovery, WhatIsNotARegularFileOpensEmptyWithoutWaiting) {
    const struct {
        const char* what;
        bool folder;
    } cases[] = {{"a named pipe", false}, {"a folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto data = dir.path() / "me.lorva.desktop";
        fs::create_directories(data);
        const auto file = settings_file(data);
        if (c.folder) {
            fs::create_directories(file);
            std::ofstream(file / "inside") << "kept";
        } else {
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        }

        // A pipe nobody writes to must not hold the open; were it to, a
        // writer that comes and goes releases it and the case fails.
        auto opened = std::async(std::launch::async, [&] { return load(data); });
        if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "opening the store waited";
        }
        EXPECT_EQ(opened.get(), Settings{});

        const auto kept = save_and_find_kept(data, "not a regular file");
        ASSERT_TRUE(kept);
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(*kept));
            EXPECT_EQ(read_bytes(*kept / "inside"), "kept");
            EXPECT_EQ(permissions_of(*kept), 0700u);
        } else {
            EXPECT_TRUE(fs::is_fifo(*kept));
            EXPECT_EQ(permissions_of(*kept), 0600u);
        }
    }
}

TEST(SettingsRecovery, AFileThatDoesNotParseIsKeptAsideBeforeTheFirstWrite) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"truncated", R"({"settings":{"autostart":true,"languages":{"source":"de","tar)"},
        {"a typo", "{\"settings\": {autostart: true}}\n"},
        {"binary", std::string("\x00\xff\x10\x7f garbage", 12)},
        {"not an object", "[1, 2, 3]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto data = dir.path() / "me.lorva.desktop";
        fs::create_directories(data);
        {
            test_support::ScopedUmask open_umask(022);
            std::ofstream(settings_file(data), std::ios::binary) << c.text;
        }

        // Opening neither writes nor warns.
        {
            log::Capture capture;
            EXPECT_EQ(load(data), Settings{});
            EXPECT_TRUE(capture.find(kKeptAside).empty());
            EXPECT_EQ(read_bytes(settings_file(data)), c.text);
        }

        const auto kept = save_and_find_kept(data, "not a JSON object");
        ASSERT_TRUE(kept);
        EXPECT_EQ(read_bytes(*kept), c.text);
        EXPECT_EQ(permissions_of(*kept), 0600u);
    }
}

// Lowers this process's limit on open files until it ends, so that every
// open fails with EMFILE meanwhile.
class NoFreeFileHandle {
public:
    NoFreeFileHandle() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest_free = ::dup(STDIN_FILENO);
        ::close(lowest_free);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoFreeFileHandle() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeFileHandle(const NoFreeFileHandle&) = delete;
    NoFreeFileHandle& operator=(const NoFreeFileHandle&) = delete;

private:
    rlimit saved_{};
};

// A read that fails for a passing reason says nothing about the file: it
// stays where it is, the run keeps the defaults and writes nothing over it,
// and the reason is logged.
TEST(SettingsRecovery, AFileThatCouldNotBeReadStaysAndIsNotWritten) {
    const std::string good = R"({"settings":{"autostart":true},"telemetryAnonymousId":"anon-kept"})";
    const struct {
        const char* what;
        int error;
    } cases[] = {
        // The input/output error goes first: it takes the same path with handles
        // to spare, so the sanitizer's type checks, which open a pipe of their
        // own the first time they meet a type, have met these types before the
        // handles run out.
        {"an input/output error", EIO},
        {"no free file handle", EMFILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto data = dir.path() / "me.lorva.desktop";
        fs::create_directories(data);
        const auto file = settings_file(data);
        if (c.error == EIO) {
            // Reading this process's memory at address 0 fails with EIO:
            // a regular file whose read fails for real.
            fs::create_symlink("/proc/self/mem", file);
        } else {
            std::ofstream(file, std::ios::binary) << good;
        }

        log::Capture capture;
        Settings loaded;
        {
            std::optional<NoFreeFileHandle> no_handle;
            if (c.error == EMFILE) no_handle.emplace();
            loaded = load(data);
        }
        EXPECT_EQ(loaded, Settings{});
        const auto warnings = capture.find("settings.json could not be read; left as it is and not written in this run",
                                           "settings");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].field("path"), file.string());
        EXPECT_EQ(warnings[0].field("reason"), std::strerror(c.error));

        // Every save of the run fails and writes nothing.
        Settings changed;
        changed.autostart = true;
        const auto saved = save(data, changed);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "cannot write " + file.string() + ": it could not be read (" +
                                     std::strerror(c.error) + "), so it is left as it is");
        EXPECT_TRUE(claim_once(data, "installReported"));
        EXPECT_FALSE(anonymous_id(data).empty());
        EXPECT_TRUE(capture.find(kKeptAside).empty());
        EXPECT_TRUE(kept_files(data).empty());
        if (c.error == EIO) {
            EXPECT_EQ(fs::read_symlink(file), "/proc/self/mem");
        } else {
            EXPECT_EQ(read_bytes(file), good);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace lorva::settings
