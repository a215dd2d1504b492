// The built program under the test display, with a home folder of its own.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/test_support/temp_dir.hpp"
#include "lorva/test_support/tool.hpp"
#include "program.hpp"

namespace {

using namespace std::chrono_literals;
using lorva::test_support::run_tool;
using lorva::testing::start_program;
using lorva::testing::wait_exit;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

TEST(GtkShell, ProgramShowsOnlyTheMainWindow) {
    lorva::test_support::TempDir home;
    const auto log = home.path() / "lorva.out";
    pid_t pid = start_program(home.path(), log);
    ASSERT_GT(pid, 0);
    lorva::testing::KillOnExit guard{pid};
    const std::string by_pid = "xdotool search --all --onlyvisible --pid " + std::to_string(pid);
    const std::string main = lorva::testing::shown_window(pid, "Lorva");
    ASSERT_FALSE(main.empty());
    auto [info_rc, info] = run_tool("xwininfo -id " + main);

    // The screenshot stays beside the test log.
    const std::filesystem::path shot = std::filesystem::path(LORVA_TEST_LOG_DIR) / "GtkShell.ProgramShowsOnlyTheMainWindow.png";
    std::filesystem::create_directories(shot.parent_path());
    // The page paints its dark background in the window's client area; a
    // loaded machine (the sanitizer build) may take a while to get there.
    std::regex origin(R"(Absolute upper-left X:\s*(\d+)[\s\S]*Absolute upper-left Y:\s*(\d+))");
    std::smatch at;
    ASSERT_TRUE(std::regex_search(info, at, origin));
    int brightness = 255;
    for (int tries = 0; tries < 60 && brightness >= 60; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(500ms);
        auto [shot_rc, shot_out] = run_tool("import -window root '" + shot.string() + "'");
        ASSERT_EQ(shot_rc, 0) << shot_out;
        auto [pixel_rc, pixel] = run_tool("convert '" + shot.string() + "' -crop 1x1+" + std::to_string(std::stoi(at[1]) + 20) +
                                          "+" + std::to_string(std::stoi(at[2]) + 20) + " -format '%[fx:int(255*(r+g+b)/3)]' info:");
        ASSERT_EQ(pixel_rc, 0) << pixel;
        brightness = std::stoi(pixel);
    }
    EXPECT_LT(brightness, 60) << "the page's background is dark, not a blank view";

    auto [visible_rc, visible] = run_tool(by_pid + " --name '.*'");
    EXPECT_EQ(lines(visible), std::vector<std::string>{main}) << "only the main window is shown";

    EXPECT_NE(info.find("Width: 960\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 640\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    auto [props_rc, props] = run_tool("xprop -id " + main + " WM_NAME WM_NORMAL_HINTS _NET_WM_STATE");
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Lorva\""), std::string::npos) << props;
    EXPECT_NE(props.find("minimum size: 720 by 480"), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    auto [active_rc, active] = run_tool("xdotool getactivewindow");
    EXPECT_EQ(lines(active), std::vector<std::string>{main}) << "the main window has the focus";

    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0) << "quits through the exit handling on SIGTERM";
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "me.lorva.desktop" / "webview"))
        << "the web view keeps its data in the application data folder";
}

// A child that a library starts for the program, as GLib starts dbus-launch
// when the session bus has to be launched, gets the quit signals unblocked:
// otherwise it would ignore SIGTERM and outlive the program.
TEST(GtkShell, LibraryChildrenStartWithQuitSignalsUnblocked) {
    lorva::test_support::TempDir home;
    const auto bin = home.path() / "bin";
    const auto masks = home.path() / "dbus-launch.masks";
    std::filesystem::create_directories(bin);
    // exec: the masks the shell started with. It fails then, and the
    // program goes on without a session bus.
    std::ofstream(bin / "dbus-launch") << "#!/bin/sh\nexec /bin/grep -E '^Sig(Blk|Ign):' /proc/self/status >> '"
                                       << masks.string() << "'\n";
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    pid_t pid = start_program(home.path(), home.path() / "lorva.out",
                              {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                               "DBUS_SESSION_BUS_ADDRESS=autolaunch:"});
    ASSERT_GT(pid, 0);
    lorva::testing::KillOnExit guard{pid};
    // "SigBlk:\t<hex mask>\nSigIgn:\t<hex mask>\n" per launch (grep writes
    // it at once); bit n-1 stands for signal n.
    std::map<std::string, unsigned long long> mask;
    ASSERT_TRUE(lorva::testing::eventually([&] {
        std::ifstream in(masks);
        std::string name, hex;
        mask.clear();
        while (in >> name >> hex) mask[name] |= std::stoull(hex, nullptr, 16);
        return mask.size() == 2;
    })) << "the program never launched a session bus";
    for (int signal : {SIGINT, SIGTERM}) {
        EXPECT_EQ(mask["SigBlk:"] & (1ULL << (signal - 1)), 0u) << "blocked: " << signal;
        EXPECT_EQ(mask["SigIgn:"] & (1ULL << (signal - 1)), 0u) << "ignored: " << signal;
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0) << "quits through the exit handling on SIGTERM";
}

}  // namespace
