// Starting a helper program that outlives the call: a settings window, a
// link handler.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "lorva/error.hpp"

namespace lorva {

// Starts `argv` (argv[0] looked up in PATH) as an argument list, never
// through a shell, and does not wait for it. The program gets default
// handling and no mask for the signals this process changes (quit signals,
// SIGPIPE). Its exit is collected by a short "lorva-reap" thread that ends
// with it, so it leaves no zombie. The error is the system's text ("No such
// file or directory"). Any thread.
Status spawn_detached(const std::vector<std::string>& argv);

// How long `launch` watches a started program for an early failing exit: a
// launcher that cannot do its job (no browser, no display) says so within
// it, while one that hands over and stays is never waited for longer.
inline constexpr std::chrono::milliseconds kLaunchSettle{1500};

struct LaunchError {
    enum class Kind {
        NotStarted,    // the program could not be started; `text` is the system's
        FailedEarly,   // it ended within the settle time with a failure
    };
    Kind kind;
    std::string text;  // NotStarted: "No such file or directory"; FailedEarly: "exit 3", "signal 9"
    bool operator==(const LaunchError&) const = default;
};

// Starts `argv` as spawn_detached does, then waits up to `settle` for it to
// end. A program that ends within it with a status other than success, or by
// a signal, fails; one that ends successfully or still runs when `settle` has
// passed counts as launched (its exit is collected in the background). Blocks
// the caller for up to `settle`: not for the main thread. Any other thread;
// takes no lock of the caller's.
std::expected<void, LaunchError> launch(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds settle = kLaunchSettle);

}  // namespace lorva
