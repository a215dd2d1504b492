// Running a command-line tool from a test (xdotool, xprop, import): through
// /bin/sh, standard error merged into the output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace lorva::test_support {

// The tool's exit status (-1 when it did not exit normally) and its output.
inline std::pair<int, std::string> run_tool(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace lorva::test_support
