/*
 * Starts other programs without waiting for them to finish. Both entry points spawn the child
 * through `start` and leave a detached thread to collect its status, so it does not stay behind as
 * a zombie. `launch` also watches the child for a short time, through an `Ending` shared with that
 * thread, to report one that fails at once.
 */
#include "lorva/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lorva/thread.hpp"

extern char** environ;

namespace lorva {
namespace {

// The child's pid, or the system's text.
Result<pid_t> start(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("nothing to start");
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlives the call; the cast only meets the
    // C signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A child inherits blocked and ignored signals. It starts with none blocked and these four at
    // their defaults, so an ignored SIGPIPE here does not carry over.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    // The error is the return value; `posix_spawnp` does not report through errno.
    if (rc != 0) return fail(std::strerror(rc));
    return pid;
}

// The child's wait status, or nothing when it cannot be collected (already
// reaped elsewhere).
std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (true) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

// What the reaping thread tells the launching one, shared because either
// may end first.
struct Ending {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<int> status;
};

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
    auto pid = start(argv);
    if (!pid) return fail(pid.error());
    spawn_named("lorva-reap", [pid = *pid] { reap(pid); }).detach();
    return {};
}

// Succeeds when the child is still running after `settle`, has ended with exit code 0, or its
// status could not be collected.
std::expected<void, LaunchError> launch(const std::vector<std::string>& argv, std::chrono::milliseconds settle) {
    auto pid = start(argv);
    if (!pid) return std::unexpected(LaunchError{LaunchError::Kind::NotStarted, pid.error()});
    auto ending = std::make_shared<Ending>();
    spawn_named("lorva-reap", [pid = *pid, ending] {
        const auto status = reap(pid);
        {
            std::lock_guard lock(ending->mutex);
            ending->done = true;
            ending->status = status;
        }
        ending->ended.notify_all();
    }).detach();

    std::unique_lock lock(ending->mutex);
    // The predicate covers a child that ended before the wait began, and wakeups without cause.
    if (!ending->ended.wait_for(lock, settle, [&] { return ending->done; }) || !ending->status) return {};
    const int status = *ending->status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // Code 3 gives "exit 3"; a child ended by SIGKILL gives "signal 9".
    const std::string text = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                               : "signal " + std::to_string(WTERMSIG(status));
    return std::unexpected(LaunchError{LaunchError::Kind::FailedEarly, text});
}

}  // namespace lorva
