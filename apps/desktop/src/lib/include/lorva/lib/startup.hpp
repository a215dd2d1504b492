// Start-up and quit: the set-up that builds the shared state once the shell's
// loop is ready, the handling of the shell's run events, and the handler of
// capture-health events.
//
// Threads: setup_app, run_event_callback and show_main run on the main
// thread; capture_event_callback on whatever thread reports the event.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lorva/audio/capture_event.hpp"
#include "lorva/config.hpp"
#include "lorva/error.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/settings/store.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::lib {

// LORVA_API as it is set (also when empty), else the built-in address.
std::string api_base(const Config& config);

// Every trailing "/" removed, the first "http" (wherever it stands) replaced
// by "ws", "/ws" appended: "https://host/" → "wss://host/ws".
std::string streaming_url(std::string_view base);

// Builds every long-lived object, hands the state to `app` and records the
// launch. Only the window, tray and shortcut steps can fail it, and an
// exception from any step, which becomes "set-up failed: <what>". Never
// throws.
Status setup_app(App& app);

// Stops a running session before the application goes and finishes its
// meeting; then waits at most `bound` for the session work under way (the end
// requests of this and earlier meetings, a start, which the quit makes end
// what it began). The overlays, the paused flag and the windows' state are
// left as they are.
inline constexpr std::chrono::milliseconds kQuitSummaryWait{12'000};
void finish_before_quit(App& app, std::chrono::milliseconds bound = kQuitSummaryWait);

// On Exit: finishes what runs (finish_before_quit with `quit_wait`), then
// sends the usage events still queued. Other run events are the shell's.
void run_event_callback(App& app, shell::RunEvent event, std::chrono::milliseconds quit_wait = kQuitSummaryWait);

// "system audio capture event": Lost sets the state "error:audio_lost";
// both emit an "error" (code "audio_restarted" or "audio_lost").
void capture_event_callback(App& app, audio::CaptureEvent event);

// Launch at login as the shell offers it.
settings::LaunchAtLogin launch_at_login(shell::Shell& shell);

// Shows the main window and gives it the focus; window errors are ignored.
void show_main(App& app);

}  // namespace lorva::lib
