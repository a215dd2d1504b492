#include "lorva/audio/capture_event.hpp"

#include <mutex>
#include <utility>

namespace lorva::audio {
namespace {

std::mutex handler_lock;
std::function<void(CaptureEvent)> handler;  // guarded by handler_lock

}  // namespace

std::string_view capture_event_name(CaptureEvent event) {
    return event == CaptureEvent::Restarted ? "Restarted" : "Lost";
}

void report_capture_event(CaptureEvent event) {
    std::lock_guard held(handler_lock);
    if (!handler) return;
    try {
        handler(event);
    } catch (...) {
        // A failing handler must not take the reporting capture thread down.
    }
}

void on_capture_event(std::function<void(CaptureEvent)> next) {
    std::function<void(CaptureEvent)> previous;
    {
        std::lock_guard held(handler_lock);
        previous = std::exchange(handler, std::move(next));
    }
    // Destroyed outside the lock: its captures may report nothing, but may be heavy.
}

}  // namespace lorva::audio
