#include "lorva/logfile/logfile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace lorva;

namespace {

class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("lorva-logfile-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        dir_ = root_ / "state" / "lorva";
    }
    void TearDown() override { fs::remove_all(root_); }

    void write_file(const fs::path& p, std::uintmax_t size, char fill) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(size, fill);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    fs::path root_;
    fs::path dir_;
};

}  // namespace

TEST_F(LogFolder, CreatesMissingFoldersAndAFileOnlyTheUserCanRead) {
    auto file = logfile::open(dir_);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(fs::exists(dir_ / "lorva.log"));
    EXPECT_EQ(mode(dir_ / "lorva.log"), 0600u);
}

TEST_F(LogFolder, AnExistingFileIsNarrowedTo0600) {
    write_file(dir_ / "lorva.log", 10, 'a');
    ::chmod((dir_ / "lorva.log").c_str(), 0644);
    ASSERT_TRUE(logfile::open(dir_));
    EXPECT_EQ(mode(dir_ / "lorva.log"), 0600u);
}

TEST_F(LogFolder, RotatesOnlyAboveTheLimit) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    } cases[] = {{logfile::kRotateAbove - 1, false}, {logfile::kRotateAbove, false}, {logfile::kRotateAbove + 1, true}};
    ASSERT_EQ(logfile::kRotateAbove, 5'242'880u);
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        write_file(dir_ / "lorva.log.1", 3, 'o');  // an older generation
        write_file(dir_ / "lorva.log", c.size, 'c');
        auto file = logfile::open(dir_);
        ASSERT_TRUE(file);
        ASSERT_EQ(::write(file->fd(), "x", 1), 1);
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(dir_ / "lorva.log.1"), c.size) << c.size;
            EXPECT_EQ(read(dir_ / "lorva.log"), "x");
        } else {
            EXPECT_EQ(fs::file_size(dir_ / "lorva.log"), c.size + 1) << c.size;
            EXPECT_EQ(read(dir_ / "lorva.log.1"), "ooo");
        }
        int files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
        EXPECT_EQ(files, 2);
    }
}

TEST_F(LogFolder, AFolderThatCannotBeCreatedIsAnError) {
    write_file(root_ / "blocker", 1, 'x');
    auto file = logfile::open(root_ / "blocker" / "lorva");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("cannot create the log folder: ")) << file.error();
}

TEST_F(LogFolder, RecordsBecomeWholeLinesWithoutColour) {
    {
        auto attached = logfile::attach(dir_);
        ASSERT_TRUE(attached) << attached.error();
        log::info("logfile::test", "hello", {{"n", 3}, {"text", "two\nlines"}});
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i) log::info("logfile::test", "from a thread", {{"t", t}, {"i", i}});
            });
    }
    log::info("logfile::test", "after detaching");
    auto text = read(dir_ / "lorva.log");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("after detaching"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_GE(line.size(), 28u);
        EXPECT_EQ(line[10], 'T');
        EXPECT_EQ(line[26], 'Z');
        EXPECT_EQ(line.substr(27, 7), " info  ") << line;
        EXPECT_TRUE(line.find("logfile::test: hello n=3 text=\"two\\nlines\"") != std::string::npos ||
                    line.find("logfile::test: from a thread t=") != std::string::npos)
            << line;
    }
    EXPECT_EQ(count, 801);
}

TEST(DefaultDir, FollowsTheStateFolderConvention) {
    EXPECT_EQ(logfile::default_dir(Config{.home = "/home/ann", .xdg_state_home = "/xdg/state"}),
              fs::path("/xdg/state/lorva"));
    EXPECT_EQ(logfile::default_dir(Config{.home = "/home/ann", .xdg_state_home = "relative/ignored"}),
              fs::path("/home/ann/.local/state/lorva"));
    EXPECT_EQ(logfile::default_dir(Config{}), std::nullopt);
    EXPECT_EQ(logfile::default_dir(Config{.home = "", .xdg_state_home = ""}), std::nullopt);
}
