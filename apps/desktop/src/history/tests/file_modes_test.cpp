// The store holds what was said in meetings: its folders and files are for
// their owner only, whatever the umask of the process.
#include <sys/stat.h>

#include <filesystem>
#include <ios>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lorva/history/test_fixture.hpp"
#include "lorva/test_support/umask.hpp"

namespace lorva::history {
namespace {

using lorva::test_support::ScopedUmask;

struct Expected {
    std::filesystem::path path;
    mode_t mode;
};

void expect_modes(std::initializer_list<Expected> cases) {
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path << " is missing";
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path << " has mode " << std::oct << (st.st_mode & 07777);
    }
}

std::filesystem::path companion(const std::filesystem::path& store, const char* suffix) {
    return store.string() + suffix;
}

TEST(FileModes, NewStoreWithItsWalAndShmIsOwnerOnly) {
    ScopedUmask mask(022);
    test::TempDir dir;
    const auto data = dir / "share";
    const auto path = data / "me.lorva.desktop" / "history.db";
    auto history = test::open_file(path);
    ASSERT_TRUE(history);
    ASSERT_TRUE(history->start_meeting("m", "", "en", ""));
    ASSERT_TRUE(history->record_transcript({"m", "u1", "mic", 0, 900, "private words", ""}));
    // While the store is open its write-ahead log and shared memory exist.
    expect_modes({{data, 0700},
                  {data / "me.lorva.desktop", 0700},
                  {path, 0600},
                  {companion(path, "-wal"), 0600},
                  {companion(path, "-shm"), 0600}});
}

TEST(FileModes, WiderStoreFilesAreNarrowedOnOpen) {
    ScopedUmask mask(022);
    test::TempDir dir;
    const auto path = dir / "history.db";
    // An older version's store, its log and shared memory kept alive by a
    // second connection: all three 0644.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> older(raw, &sqlite3_close);
    ASSERT_EQ(opened, SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(older.get(), "PRAGMA journal_mode=WAL; CREATE TABLE kept(x); INSERT INTO kept VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    expect_modes({{path, 0644}, {companion(path, "-wal"), 0644}, {companion(path, "-shm"), 0644}});

    auto history = test::open_file(path);
    ASSERT_TRUE(history);
    expect_modes({{path, 0600}, {companion(path, "-wal"), 0600}, {companion(path, "-shm"), 0600}});
}

}  // namespace
}  // namespace lorva::history
