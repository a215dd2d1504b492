// The call-detection thread, "lorva-call-detect": every 3 s, while the user
// wants detection and no session runs, it asks the platform what is in front
// and what runs, feeds the `Detector`, and reports a detection to the
// windows, starting a session when the user chose "auto".
//
// Everything it does to the application comes in through `Actions`, so the
// loop knows nothing of the application's state; its time and its sleep come
// from a `Clock`.
//
// Threads: `tick` runs on the thread that owns the loop; the actions are
// called there. `spawn` starts that thread; destroying the returned handle
// asks it to stop and joins it (it ends within one sleep).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lorva/calldetect/detector.hpp"
#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/settings/settings.hpp"

namespace lorva::calldetect {

inline constexpr std::string_view kThreadName = "lorva-call-detect";
inline constexpr std::chrono::seconds kEvery{3};

// What a tick reads of the settings, copied under their lock.
struct Wanted {
    settings::CallDetection mode = settings::CallDetection::Ask;
    std::string target;
    std::string source;  // empty: none
};

struct Actions {
    // None until the application state exists.
    std::function<std::optional<Wanted>()> wanted;
    std::function<bool()> session_running;
    // The identifier of the frontmost application, or none.
    std::function<std::optional<std::string>()> frontmost;
    // The identifiers of the running applications.
    std::function<std::vector<std::string>()> running;
    std::function<bool()> input_in_use;
    // Tells the windows; a failure is the caller's to ignore.
    std::function<void(const CallDetected&)> emit;
    // Starts a session with the target and source languages and no preset,
    // or has it started elsewhere (then a failure there is reported with
    // report_failed_start).
    std::function<Status(const std::string& target, std::optional<std::string> source)> start_session;
};

// The platform's answers: the capture module's application queries and
// whether any input device is in use.
std::optional<std::string> platform_frontmost();
std::vector<std::string> platform_running();
bool platform_input_in_use();

// Logs an automatic start that failed.
void report_failed_start(std::string_view error);

class Loop {
public:
    Loop(Actions actions, std::shared_ptr<Clock> clock);

    // One pass after a sleep; returns the detection it reported, if any.
    std::optional<CallDetected> tick();
    // Sleeps and ticks until `stop` is requested.
    void run(std::stop_token stop);

private:
    Actions actions_;
    std::shared_ptr<Clock> clock_;
    Detector detector_;
};

// Starts the thread; when it cannot be started, logs the warning "call
// detection thread not started" and returns a handle without a thread.
std::jthread spawn(Actions actions, std::shared_ptr<Clock> clock = real_clock());

}  // namespace lorva::calldetect
