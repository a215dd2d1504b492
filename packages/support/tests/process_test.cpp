// A write to a pipe or socket whose reader has gone: without the set-up the
// process dies of SIGPIPE, with it the write fails with EPIPE. Each case runs
// in a child so that the test process keeps its own signal handling.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "lorva/process.hpp"

namespace lorva {
namespace {

enum class Channel { Pipe, Socket };
enum class Handling { Default, IgnoreBrokenPipe };

constexpr int kGotEpipe = 10;
constexpr int kOtherOutcome = 11;
constexpr int kSetUpFailed = 12;

// Runs in the child: writes one byte to a channel whose other end is closed.
// Only async-signal-safe calls, since the parent may have threads.
[[noreturn]] void write_to_closed(Channel channel, Handling handling) {
    if (handling == Handling::IgnoreBrokenPipe && !ignore_broken_pipe()) ::_exit(kSetUpFailed);
    int fds[2];
    int made = channel == Channel::Pipe ? ::pipe(fds) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    if (made != 0) ::_exit(kOtherOutcome);
    ::close(fds[0]);
    ssize_t n = ::write(fds[1], "x", 1);
    ::_exit(n < 0 && errno == EPIPE ? kGotEpipe : kOtherOutcome);
}

TEST(IgnoreBrokenPipe, AWriteToAClosedPipeOrSocketFailsWithEpipeInsteadOfKilling) {
    struct Case {
        const char* what;
        Channel channel;
        Handling handling;
        bool killed_by_sigpipe;
    };
    const Case cases[] = {
        {"pipe, default handling", Channel::Pipe, Handling::Default, true},
        {"socket, default handling", Channel::Socket, Handling::Default, true},
        {"pipe, ignored", Channel::Pipe, Handling::IgnoreBrokenPipe, false},
        {"socket, ignored", Channel::Socket, Handling::IgnoreBrokenPipe, false},
    };
    for (const auto& c : cases) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child starts from the default, whatever the test process has.
            ::signal(SIGPIPE, SIG_DFL);
            write_to_closed(c.channel, c.handling);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.killed_by_sigpipe) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
            EXPECT_EQ(WTERMSIG(status), SIGPIPE) << c.what;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << c.what;
            EXPECT_EQ(WEXITSTATUS(status), kGotEpipe) << c.what;
        }
    }
}

}  // namespace
}  // namespace lorva
