// Starting the built program under the test display with a home folder of
// its own, for the tests of the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lorva/test_support/tool.hpp"

extern char** environ;

namespace lorva::testing {

using namespace std::chrono_literals;
using test_support::run_tool;

// The environment of the test with HOME and the XDG folders inside `home`,
// and the service address on a closed loopback port; `extra` adds
// "NAME=value" entries, each in place of one of the same name.
inline std::vector<std::string> private_environment(const std::filesystem::path& home,
                                                    const std::vector<std::string>& extra = {}) {
    auto replaced = [&](std::string_view entry) {
        for (const auto& e : extra)
            if (entry.substr(0, entry.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("LORVA_API=")) continue;
        if (replaced(entry)) continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env.push_back("LORVA_API=http://127.0.0.1:9");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts the program with its output in `log`; `extra` adds "NAME=value"
// entries to its environment. -1 when it cannot start.
inline pid_t start_program(const std::filesystem::path& home, const std::filesystem::path& log,
                           const std::vector<std::string>& extra = {}) {
    auto env = private_environment(home, extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = LORVA_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Its exit code (128 + signal), after at most 10 s; then it is killed and -1.
inline int wait_exit(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Polls `done` every 20 ms for up to 20 s.
inline bool eventually(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The first shown top-level of process `pid` titled exactly `title`, or 0
// after 20 s. Polled: a search while windows come and go can fail with
// BadWindow, so one failed search proves nothing.
inline std::string shown_window(pid_t pid, const std::string& title) {
    std::string found;
    eventually([&] {
        auto [rc, ids] = run_tool("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" +
                                  title + "$'");
        if (rc == 0 && !ids.empty()) found = ids.substr(0, ids.find('\n'));
        return !found.empty();
    });
    return found;
}

// Kills the program when a test ends before it could quit it: a program
// left running keeps the global shortcuts of the display for itself.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace lorva::testing
