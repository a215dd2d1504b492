// The log tells what the user did: its folder is for its owner only, whatever
// the umask of the process.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <ios>
#include <string>

#include <gtest/gtest.h>

#include "lorva/logfile/logfile.hpp"
#include "lorva/test_support/umask.hpp"

namespace fs = std::filesystem;

namespace {

using lorva::test_support::ScopedUmask;

class TempRoot {
public:
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "lorva-logfile-modes-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempRoot() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(FileModes, NewLogFolderIsOwnerOnly) {
    TempRoot temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path& root = temp.path();
    {
        ScopedUmask mask(022);
        auto file = lorva::logfile::open(root / "state" / "lorva");
        ASSERT_TRUE(file) << file.error();
    }
    struct Case {
        fs::path path;
        mode_t mode;
    } cases[] = {
        {root / "state", 0700},
        {root / "state" / "lorva", 0700},
        {root / "state" / "lorva" / "lorva.log", 0600},
    };
    for (const auto& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path << " is missing";
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path << " has mode " << std::oct << (st.st_mode & 07777);
    }
}

}  // namespace
