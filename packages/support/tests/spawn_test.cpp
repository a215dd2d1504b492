// A helper program started without a shell and without waiting for it.
#include "lorva/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace lorva {
namespace {

std::string wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 400; ++i) {
        if (std::filesystem::exists(path)) {
            std::ifstream in(path);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "(not written)";
}

TEST(SpawnDetached, ArgumentsArriveAsGivenAndAMissingProgramIsTheSystemsError) {
    const auto dir = std::filesystem::temp_directory_path() / ("lorva-spawn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "out";
    const auto tmp = dir / "tmp";
    // No shell reads the argument: its quote, semicolon and $ stay as they are.
    const std::string argument = "a 'b'; $HOME `x`";
    ASSERT_TRUE(spawn_detached({"sh", "-c", "printf '%s' \"$1\" > \"$2\" && mv \"$2\" \"$3\"", "sh", argument,
                                tmp.string(), out.string()}));
    EXPECT_EQ(wait_for_file(out), argument);

    auto missing = spawn_detached({"lorva-no-such-program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(spawn_detached({}));
    std::filesystem::remove_all(dir);
}

// launch tells a program that fails at once from one that started: an exit
// other than success or a signal within the settle time is a failure, a
// success or a program still running after it is not.
TEST(LaunchFailures, AnEarlyFailingExitIsTheErrorAndARunningProgramIsLaunched) {
    using Kind = LaunchError::Kind;
    const struct Case {
        std::vector<std::string> argv;
        std::optional<LaunchError> error;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, LaunchError{Kind::FailedEarly, "exit 3"}},
        {{"sh", "-c", "kill -KILL $$"}, LaunchError{Kind::FailedEarly, "signal 9"}},
        {{"sh", "-c", "exit 0"}, std::nullopt},
        {{"lorva-no-such-program"}, LaunchError{Kind::NotStarted, "No such file or directory"}},
    };
    for (const auto& c : cases) {
        // A settle time far beyond what these take, so that the answer never
        // depends on the machine's speed.
        auto launched = launch(c.argv, std::chrono::minutes(2));
        if (c.error) {
            ASSERT_FALSE(launched) << c.argv.back();
            EXPECT_EQ(launched.error(), *c.error) << c.argv.back();
        } else {
            EXPECT_TRUE(launched) << c.argv.back();
        }
    }

    // Still running when the settle time is over: launched, and left running.
    const auto dir = std::filesystem::temp_directory_path() / ("lorva-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pid_file = dir / "pid";
    ASSERT_TRUE(launch({"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 600", pid_file.string()},
                       std::chrono::milliseconds(1)));
    const std::string pid = wait_for_file(pid_file);
    ASSERT_NE(pid, "(not written)");
    EXPECT_EQ(::kill(std::stoi(pid), 0), 0);
    ::kill(std::stoi(pid), SIGKILL);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorva
