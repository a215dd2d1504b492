// The life of a session: starting one (meeting at the service, speech route,
// engine, history row, the meeting in progress), pausing, resuming and
// stopping it, and finishing the meeting (closing usage event, end row, the
// end request with its summary on a thread of its own).
//
// Threads: begin_session blocks on the service and on a model load; call it
// from a command task or another worker thread, never from the main thread.
// stop_session waits for the engine to stop (with on-device recognition,
// until the queued speech is recognised): call it off the main thread as
// well. The others only queue engine controls and may run anywhere. None is
// called from an engine listener, nor while the caller holds the application
// handle: the engine reports a start's and a stop's states to the bridge on
// the calling thread, and the bridge takes the handle. Each AppState lock is
// taken for one read or write, except the loaded-model lock, which is held
// for the whole of apply_stt_route (the engine lock is taken inside it).
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/telemetry/events.hpp"

namespace lorva::lib {

class App;
class AppHandle;
struct ActiveMeeting;
struct AppState;

// What a page (or call detection) asks for when it starts a session.
struct SessionStart {
    std::string target_lang;
    std::optional<std::string> source_lang;  // absent: detected by the service
    std::optional<std::string> preset_id;
};

// Fails with "already running", "busy: sound test in progress", the service's
// text when the meeting cannot be created, or the engine's text when it cannot
// start; in the last case the state the windows showed before is emitted again.
// Once the quit has begun it fails with "the application is quitting", and a
// start that the quit overtakes ends what it began (the meeting at the service,
// the engine session). The quit waits for it within its bound. A start that a
// stop overtakes while the service creates its meeting fails with
// kStartStopped once the service answers, and ends that meeting without
// starting the engine. Starts wait for one another; the overlays are shown
// through a post to the main thread, never waited for.
Status begin_session(const std::shared_ptr<AppHandle>& app, SessionStart request);

// Marks a start under way stopped, stops the engine (also without a
// session), hides the overlays (posted to the main thread), finishes the
// meeting without waiting for its summary and emits "stopped". Waits for a
// start only while that start starts the engine, never while it waits for
// the service.
void stop_session(const std::shared_ptr<AppHandle>& app);
void pause_session(App& app);
void resume_session(App& app);

// "paused" while a running session is paused, else the last engine state.
std::string engine_state(AppState& state);

// Fails with "no session is running". An empty source counts as absent.
Status set_session_languages(AppState& state, std::string target_lang, std::optional<std::string> source_lang);

// "shorter" 1, "longer" 2, any other mode 3.
void regenerate(AppState& state, std::string suggestion_id, std::string_view mode);

// Which recognizer the next session uses: loads, keeps or drops the
// on-device model for `mode` ("cloud", "local", anything else automatic).
void apply_stt_route(AppState& state, std::string_view mode, const std::optional<std::filesystem::path>& model);

// Becomes ready once the end request of a finished meeting has been answered
// (or has failed); also when its sender is gone.
using MeetingDone = std::future<void>;

// Ends the meeting in progress: usage event, end row, then the end request
// and its summary on a thread of its own (AppState::start_end_thread). Nothing
// when no meeting runs. The end request counts as session work (SessionWork)
// until it is answered, or until its thread fails to start (logged; the
// receiver is then ready at once).
std::optional<MeetingDone> finish_meeting(App& app);
std::optional<MeetingDone> finish_meeting(AppState& state, std::shared_ptr<AppHandle> app);

// The meeting's languages and preset use, as its usage events carry them.
telemetry::events::MeetingLangs langs_of(const ActiveMeeting& meeting);

// Creates the meeting's history row; false (logged) when the history refuses.
bool start_history_row(AppState& state, const ActiveMeeting& meeting);

}  // namespace lorva::lib
