// Opening a link starts a real program found in PATH: here a stand-in
// `xdg-open` that reports its arguments through a named pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lorva/shell/open_url.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/test_support/stand_in.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::shell {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Everything written to the pipe until its writer closes it; empty when no
// writer comes within the timeout.
std::string read_pipe(const std::filesystem::path& fifo, std::chrono::seconds timeout) {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool writer_seen = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            writer_seen = true;
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 && writer_seen) {
            break;  // the writer closed the pipe
        } else if (n == 0) {
            // Hung up before writing anything.
            break;
        }
    }
    ::close(fd);
    return text;
}

// The processes whose parent we are, running or ended but not yet collected.
int children() {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …; the name may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == ::getpid()) ++n;
    }
    return n;
}

TEST(ShellSeam, OpenUrlPassesTheLinkAsOneArgument) {
    TempDir dir;
    const auto fifo = dir.path() / "args";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto script = dir.path() / "xdg-open";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" << fifo.string()
            << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", dir.path().string());

    const std::string url = "https://example.com/a b;touch " + (dir.path() / "semicolon").string() + "?q=$(touch " +
                            (dir.path() / "substituted").string() + ")&r=`id`|cat";
    ASSERT_TRUE(open_url(url));
    EXPECT_EQ(read_pipe(fifo, std::chrono::seconds(30)), "1\n[" + url + "]\n");
    // Nothing in the link ran as a command.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "semicolon"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "substituted"));

    // The handler ends by itself and its exit is collected without the
    // caller waiting: no process of ours is left, not even a zombie.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (children() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(children(), 0);
}

TEST(ShellSeam, OpenUrlHandlerStartsWithDefaultSignals) {
    TempDir dir;
    const auto fifo = dir.path() / "signals";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto script = dir.path() / "xdg-open";
    // exec: the shell's own masks as it started. A forked grep reading the
    // shell's status would race the shell, which blocks signals around a fork.
    std::ofstream(script) << "#!/bin/sh\nexec /bin/grep -E '^Sig(Blk|Ign)' /proc/self/status > '" << fifo.string()
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", dir.path().string());

    // As the program runs: quit signals blocked, SIGPIPE ignored.
    sigset_t quit, before;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &quit, &before), 0);
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    auto opened = open_url("https://example.com/");
    ::signal(SIGPIPE, old_pipe);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(opened) << opened.error();

    // "SigBlk:\t<hex mask>\nSigIgn:\t<hex mask>\n"; bit n-1 stands for signal n.
    std::istringstream masks(read_pipe(fifo, std::chrono::seconds(30)));
    std::string name, hex;
    std::map<std::string, unsigned long long> mask;
    while (masks >> name >> hex) mask[name] = std::stoull(hex, nullptr, 16);
    ASSERT_EQ(mask.size(), 2u);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        EXPECT_EQ(mask["SigBlk:"] & (1ULL << (signal - 1)), 0u) << signal;
        EXPECT_EQ(mask["SigIgn:"] & (1ULL << (signal - 1)), 0u) << signal;
    }
}

TEST(ShellSeam, OpenUrlWithoutAHandlerGivesTheSystemText) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    auto opened = open_url("https://example.com/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "No such file or directory");
}

// A handler that ends with a failure at once did not open the link; one
// still running after the settle time did.
TEST(LaunchFailures, OpenUrlWithAHandlerThatFailsAtOnce) {
    {
        test_support::StandIns programs;
        programs.exits("xdg-open", 4);
        auto opened = open_url("https://example.com/");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "the browser did not start (exit 4)");
        EXPECT_EQ(programs.args_of("xdg-open"), "https://example.com/\n");
    }
    {
        test_support::StandIns programs;
        programs.keeps_running("xdg-open");
        auto opened = open_url("https://example.com/");
        EXPECT_TRUE(opened) << opened.error();
        EXPECT_EQ(programs.args_of("xdg-open"), "https://example.com/\n");
    }
}

}  // namespace
}  // namespace lorva::shell
