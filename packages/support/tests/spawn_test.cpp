// A helper program started without a shell and without waiting for it.
#include "lorva/spawn.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace lorva
