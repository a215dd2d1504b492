#include "lorva/shell/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lorva::shell {
namespace {

// /proc/self/exe keeps naming the file this process started from even when
// an update has since been renamed over it; the new program is the one now
// at the old path.
std::string program_to_run() {
    constexpr std::string_view kReplaced = " (deleted)";
    std::error_code ec;
    const std::string running = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (!ec && running.ends_with(kReplaced)) {
        std::string installed = running.substr(0, running.size() - kReplaced.size());
        if (::access(installed.c_str(), X_OK) == 0) return installed;
    }
    return "/proc/self/exe";
}

}  // namespace

Status restart_program() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && !in.good()) return fail("cannot read /proc/self/cmdline");
    std::vector<char*> argv;
    std::string args = cmdline;
    // Arguments end with a NUL each; a last one without it is taken whole.
    if (!args.empty() && args.back() != '\0') args.push_back('\0');
    for (std::size_t at = 0; at < args.size(); at = args.find('\0', at) + 1) argv.push_back(args.data() + at);
    if (argv.empty()) argv.push_back(const_cast<char*>("lorva"));
    argv.push_back(nullptr);
    ::execv(program_to_run().c_str(), argv.data());
    return fail(std::strerror(errno));
}

}  // namespace lorva::shell
