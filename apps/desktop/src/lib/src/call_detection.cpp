#include "lorva/lib/call_detection.hpp"

#include <mutex>
#include <thread>

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/session.hpp"

namespace lorva::lib {
namespace {

std::mutex thread_lock;
std::jthread thread;  // guarded by thread_lock

}  // namespace

calldetect::Actions call_detection_actions(App& app) {
    return {
        .wanted = [&app]() -> std::optional<calldetect::Wanted> {
            auto state = app.state();
            if (!state) return std::nullopt;
            return state->settings.with([](const settings::Settings& s) {
                return calldetect::Wanted{s.call_detection, s.languages.target, s.languages.source};
            });
        },
        .session_running = [&app] {
            auto state = app.state();
            return state && state->engine->is_running();
        },
        .frontmost = calldetect::platform_frontmost,
        .running = calldetect::platform_running,
        .input_in_use = calldetect::platform_input_in_use,
        .emit = [&app](const calldetect::CallDetected& detected) {
            (void)app.shell().emit_all("call_detected", calldetect::to_json(detected));
        },
        // A start shows the overlays, which waits for the main thread; the
        // main thread joins this thread at quit, so the start runs as a task.
        .start_session = [&app](const std::string& target, std::optional<std::string> source) -> Status {
            app.shell().spawn_task([handle = app.handle(), target, source = std::move(source)]() mutable {
                handle->with([&](App& live) {
                    if (auto started = start_session_after_call(live, target, std::move(source)); !started)
                        calldetect::report_failed_start(started.error());
                });
            });
            return {};
        },
    };
}

void spawn_call_detection(App& app, std::shared_ptr<Clock> clock) {
    stop_call_detection();
    auto started = calldetect::spawn(call_detection_actions(app), std::move(clock));
    std::lock_guard held(thread_lock);
    thread = std::move(started);
}

void stop_call_detection() {
    std::jthread stopping;
    {
        std::lock_guard held(thread_lock);
        stopping = std::move(thread);
    }
    // Joined here, outside the lock.
}

Status start_session_after_call(App& app, const std::string& target, std::optional<std::string> source) {
    return begin_session(app, SessionStart{target, std::move(source), std::nullopt});
}

}  // namespace lorva::lib
