/*
 * Connects the platform queries, the detector and the application's actions into one polling pass,
 * repeated on a named thread. A pass reads the settings first, queries the platform only if
 * detection is wanted, and emits before it tries an automatic start.
 */
#include "lorva/calldetect/loop.hpp"

#include <system_error>

#include "lorva/log.hpp"
#include "lorva/thread.hpp"

namespace lorva::calldetect {
namespace {
constexpr std::string_view kLog = "calldetect";
}  // namespace

// detector_ copies the callback out of actions_, which works because actions_ is declared, and so
// initialised, before it.
Loop::Loop(Actions actions, std::shared_ptr<Clock> clock)
    : actions_(std::move(actions)), clock_(std::move(clock)), detector_(actions_.input_in_use) {}

std::optional<CallDetected> Loop::tick() {
    auto wanted = actions_.wanted();
    // Without settings the detector is not called, so its first tick, the one that learns what
    // runs, waits for them.
    if (!wanted) return std::nullopt;
    // Off, or a session: no query, and the baseline stays as it was.
    if (wanted->mode == settings::CallDetection::Off || actions_.session_running()) return std::nullopt;

    auto frontmost = actions_.frontmost();
    auto running = actions_.running();
    auto detected = detector_.tick(clock_->monotonic(), frontmost, running);
    if (!detected) return std::nullopt;

    log::info(kLog, "call detected",
              {{"app", detected->app},
               {"bundle_id", detected->bundle_id},
               {"mode", settings::log_name(wanted->mode)}});
    actions_.emit(*detected);
    if (wanted->mode == settings::CallDetection::Auto) {
        // An empty source means no source language and is passed on as none.
        auto source = wanted->source.empty() ? std::nullopt : std::optional<std::string>(wanted->source);
        if (auto started = actions_.start_session(wanted->target, std::move(source)); !started)
            report_failed_start(started.error());
    }
    return detected;
}

void report_failed_start(std::string_view error) {
    log::warn(kLog, "auto start after call detection failed", {{"error", error}});
}

// The sleep comes first, so the first pass happens one interval after the start.
void Loop::run(std::stop_token stop) {
    while (clock_->sleep_for(kEvery, stop)) tick();
}

std::jthread spawn(Actions actions, std::shared_ptr<Clock> clock) {
    try {
        // The loop moves into the thread's callable, which then owns it; run changes the detector,
        // hence mutable.
        return spawn_named(std::string(kThreadName),
                           [loop = Loop(std::move(actions), std::move(clock))](std::stop_token stop) mutable {
                               loop.run(std::move(stop));
                           });
    } catch (const std::system_error& e) {
        log::warn(kLog, "call detection thread not started", {{"error", std::string(e.what())}});
        return {};
    }
}

}  // namespace lorva::calldetect
