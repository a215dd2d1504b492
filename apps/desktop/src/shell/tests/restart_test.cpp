// Starting the program again: a child process restarts itself and the new
// run, told by the environment, ends with its own exit code.
#include "lorva/shell/restart.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "lorva/test_support/temp_dir.hpp"

namespace lorva::shell {
namespace {

TEST(ShellSeam, RestartRunsTheProgramAgainWithItsArguments) {
    // The restarted run is this test again, with the same filter.
    if (std::getenv("LORVA_TEST_RESTARTED") != nullptr) ::_exit(::testing::GTEST_FLAG(filter).find("Restart") != std::string::npos ? 7 : 8);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LORVA_TEST_RESTARTED", "1", 1);
        (void)restart_program();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ShellSeam, RestartRunsTheProgramThatReplacedIt) {
    // Third run: started from the file now at the path, not the replaced one.
    if (std::getenv("LORVA_TEST_REPLACED") != nullptr) {
        const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
        ::_exit(exe.ends_with(" (deleted)") ? 8 : 7);
    }
    // Second run, from a copy: another copy is renamed over it, as an update
    // is installed, and it restarts.
    if (std::getenv("LORVA_TEST_REPLACE_SELF") != nullptr) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        auto next = self;
        next += ".next";
        std::filesystem::copy_file(self, next);
        std::filesystem::rename(next, self);
        ::setenv("LORVA_TEST_REPLACED", "1", 1);
        (void)restart_program();
        ::_exit(1);
    }
    test_support::TempDir dir;
    const auto copy = dir.path() / "program";
    std::filesystem::copy_file("/proc/self/exe", copy);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LORVA_TEST_REPLACE_SELF", "1", 1);
        ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=ShellSeam.RestartRunsTheProgramThatReplacedIt", nullptr);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace lorva::shell
