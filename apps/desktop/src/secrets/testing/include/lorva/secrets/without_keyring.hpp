#pragma once
// Tests of an unreachable keyring run in a child process: libsecret keeps its
// connection per process, so a process that has reached the keyring once
// cannot lose it again.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lorva::secrets::testing {

// The variable that tells the re-run test it is the child.
inline constexpr const char* kChildVariable = "LORVA_WITHOUT_KEYRING_CHILD";

inline bool in_child_without_keyring() { return std::getenv(kChildVariable) != nullptr; }

// Runs this test binary again with only `gtest_filter`, a session bus address
// that leads nowhere and no home folder; returns the child's exit code, or -1
// when it could not be run or did not exit normally.
inline int rerun_without_keyring(const std::string& gtest_filter) {
    std::vector<std::string> env = {std::string(kChildVariable) + "=1",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", "HOME=/nonexistent",
                                    "PATH=/usr/bin:/bin"};
    for (char** e = environ; *e; ++e)  // the sanitizers' settings, when there are any
        if (std::string_view(*e).starts_with("ASAN_OPTIONS=") || std::string_view(*e).starts_with("UBSAN_OPTIONS=") ||
            std::string_view(*e).starts_with("LSAN_OPTIONS="))
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + gtest_filter;
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace lorva::secrets::testing
