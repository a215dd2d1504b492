// Running applications from /proc and the frontmost one from X11.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "lorva/capture/test_window.hpp"
#include "lorva/thread.hpp"
#include "lorva_capture.hpp"

namespace {

// A line feed at the very end gives no extra entry, so this helper cannot show one; a blank line
// in between does come out as an empty string. For example, "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RunningApps, ListsThisProcessOnceWithoutATrailingLineFeed) {
    auto ids = lorva::capture::running_app_ids();
    ASSERT_NE(ids, nullptr);
    std::string text = lorva::capture::to_string(ids);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    auto names = lines(text);
    std::string self = lorva::current_thread_name();  // the main thread keeps the process name
    EXPECT_EQ(std::count(names.begin(), names.end(), self), 1) << text;
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0);
}

TEST(FrontmostApp, IsNullWithoutADisplay) {
    const char* display = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv may dangle once setenv changes the variable.
    std::string saved = display ? display : "";
    setenv("DISPLAY", ":9999", 1);
    // EXPECT rather than ASSERT, so that a failure still reaches the line that restores DISPLAY
    // for later tests.
    EXPECT_EQ(lorva::capture::frontmost_app_id(), nullptr);
    unsetenv("DISPLAY");
    EXPECT_EQ(lorva::capture::frontmost_app_id(), nullptr);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(FrontmostApp, IsTheClassOfTheActiveWindow) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs the test environment's display (scripts/with-testenv)";
    lorva::capture::testing::TestWindow window("lorva-test", "LorvaCallApp");
    ASSERT_TRUE(window.ok());
    std::string seen;
    // The result is not needed: `seen` keeps the last answer, so a timeout fails below and prints
    // what was in front instead.
    window.activate_until([&] {
        seen = lorva::capture::to_string(lorva::capture::frontmost_app_id());
        return seen == "LorvaCallApp";
    });
    EXPECT_EQ(seen, "LorvaCallApp");
}

}  // namespace
