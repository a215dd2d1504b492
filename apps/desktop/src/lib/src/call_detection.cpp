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

// The detection thread may outlive the App (a set-up that a test abandons):
// it reaches the App only through its handle.
calldetect::Actions call_detection_actions(App& app) {
    auto handle = app.handle();
    return {
        .wanted = [handle]() -> std::optional<calldetect::Wanted> {
            std::optional<calldetect::Wanted> wanted;
            handle->with([&](App& live) {
                if (auto state = live.state())
                    wanted = state->settings.with([](const settings::Settings& s) {
                        return calldetect::Wanted{s.call_detection, s.languages.target, s.languages.source};
                    });
            });
            return wanted;
        },
        .session_running = [handle] {
            bool running = false;
            handle->with([&](App& live) {
                auto state = live.state();
                running = state && state->engine->is_running();
            });
            return running;
        },
        .frontmost = calldetect::platform_frontmost,
        .running = calldetect::platform_running,
        .input_in_use = calldetect::platform_input_in_use,
        .emit = [handle](const calldetect::CallDetected& detected) {
            handle->with([&](App& live) { (void)live.shell().emit_all("call_detected", calldetect::to_json(detected)); });
        },
        // A start shows the overlays, which waits for the main thread; the
        // main thread joins this thread at quit, so the start runs as a task.
        .start_session = [handle](const std::string& target, std::optional<std::string> source) -> Status {
            handle->with([&](App& app) {
                // Not under the handle: the quit must not wait for the start.
                app.shell().spawn_task([handle, target, source = std::move(source)]() mutable {
                    if (auto started = start_session_after_call(handle, target, std::move(source)); !started)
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

Status start_session_after_call(const std::shared_ptr<AppHandle>& app, const std::string& target,
                                std::optional<std::string> source) {
    return begin_session(app, SessionStart{target, std::move(source), std::nullopt});
}

}  // namespace lorva::lib
