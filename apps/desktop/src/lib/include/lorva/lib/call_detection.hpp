// Call detection for the run of the application: its thread reads the
// settings and the engine through the application, asks the platform, tells
// the windows ("call_detected") and starts a session when the user chose
// "auto".
//
// Threads: spawn and stop run on the main thread (set-up and quit). The
// detection thread never waits for the main thread: the automatic start runs
// as a task of the shell and reaches the application through its handle,
// which it holds only for the steps that need the App.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lorva/calldetect/loop.hpp"
#include "lorva/clock.hpp"
#include "lorva/error.hpp"
#include "lorva/lib/app.hpp"

namespace lorva::lib {

// What the detection thread does with the application.
calldetect::Actions call_detection_actions(App& app);

// Starts the thread for the run; a thread started before is stopped first.
void spawn_call_detection(App& app, std::shared_ptr<Clock> clock = real_clock());

// Asks the thread to stop and waits for it (at most one tick in progress).
void stop_call_detection();

// The automatic start: a session with these languages and no preset, with
// the same effects and refusals as a start from the windows.
Status start_session_after_call(const std::shared_ptr<AppHandle>& app, const std::string& target,
                                std::optional<std::string> source);

}  // namespace lorva::lib
