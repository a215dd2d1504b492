// The application's engine listener: every engine event becomes an event to
// the windows, and on the way the meeting in progress is counted, written to
// the history (when recording is on), reported in usage events and watched
// for silence.
//
// Threads: on_event runs on whichever thread the engine reports from,
// possibly several at once (the caller of start/stop_session under the engine
// lock, "lorva-core" workers, capture and recognition threads). It never
// calls an engine operation; a silent call is ended on a thread of its own.
// Its locks (watchdog, silence, levels, and the AppState ones) are taken one
// at a time, except that the meeting lock is held while the history creates a
// meeting row late.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "lorva/calldetect/silence_watch.hpp"
#include "lorva/clock.hpp"
#include "lorva/core/events.hpp"
#include "lorva/error.hpp"
#include "lorva/history/history.hpp"
#include "lorva/watchdog/watchdog.hpp"

namespace lorva::lib {

class App;
class AppHandle;
struct AppState;

class Bridge final : public EventListener {
public:
    // `clock` times the watches (the real clock when null). Events that
    // arrive once `app` is gone are dropped.
    explicit Bridge(App& app, std::shared_ptr<Clock> clock = nullptr);

    void on_event(Event event) override;

    // A resumed session starts its silence afresh: the pause is not silence.
    void rearm_silence();

private:
    // Runs `write` with the meeting id when recording is on and a meeting
    // runs, creating its history row first when it has none yet.
    void record(AppState& state, const std::function<Status(const std::string& meeting_id)>& write);

    // The meeting id when recording is on, a meeting runs and its row exists
    // (created here when it did not).
    std::optional<std::string> recorded_meeting(AppState& state);

    void dispatch(Event& event);
    void on_transcript(const v1::Transcript& message);
    void on_translation(const v1::Translation& message);
    void on_suggestion(const v1::Suggestion& message);
    void on_quota(const v1::Quota& message);
    void on_error(const v1::Error& message);
    void on_latency(const v1::Latency& message);
    void on_state(event::State message);
    void on_level(event::Level message);
    void on_local_transcribed(const event::LocalTranscribed& message);

    // Whether the watches listen: the session is live and not paused.
    bool watching(AppState& state) const;
    void check_watchdog(std::size_t channel, float level);
    void check_silence(float level);
    void emit(std::string_view event, const nlohmann::ordered_json& payload);
    std::shared_ptr<AppState> state() const;

    App& app_;  // used only while app_handle_ holds it
    std::shared_ptr<AppHandle> app_handle_;
    std::shared_ptr<Clock> clock_;
    std::mutex levels_mutex_;
    std::array<float, 2> levels_{};  // speaker, mic
    std::mutex watchdog_mutex_;
    watchdog::Watchdog watchdog_;
    std::mutex silence_mutex_;
    calldetect::SilenceWatch silence_;
};

// The fatal service codes: a session that reports one of them as not
// retryable is over, and the windows show "error:" with the code.
bool is_fatal_code(std::string_view code);

// The "lorva-silent-call" thread's body: tells the user, stops the session
// as "stop_session" does, and emits "stopped".
void end_silent_call(const std::shared_ptr<AppHandle>& app);

}  // namespace lorva::lib
