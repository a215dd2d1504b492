/*
 * Turns the engine's events into what the rest of the app sees: window events, history rows,
 * telemetry and meeting counters. on_event enters through the App handle, and dispatch picks one
 * handler by the message's type. A handler first updates AppState, if there is one, and then emits
 * to the windows, so a missing state or a failed history write does not keep the event from them.
 * The stuck-call watchdog, the silence count and the latest levels live in the Bridge, each behind
 * its own mutex. Entering Connecting restarts the first two, and levels feed them only while the
 * session is live and not paused.
 */
#include "lorva/lib/bridge.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/lib/session.hpp"
#include "lorva/log.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/thread.hpp"

namespace lorva::lib {
namespace {

constexpr std::string_view kLog = "lib::bridge";

using nlohmann::ordered_json;

// A code listed here, when its error is not retryable, also changes the session state shown to the
// windows; see on_error.
constexpr std::array<std::string_view, 8> kFatalCodes{
    "audio_lost",       "meeting_ended",     "quota_exceeded",    "hello_expected",
    "meeting_mismatch", "byok_key_required", "permission_denied", "session_unauthorized",
};

// A number other than the mic's counts as the speaker in on_transcript, so an unknown channel is
// not refused.
bool is_mic(int32_t channel) { return channel == wire_channel(Channel::Mic); }

std::size_t watch_index(Channel channel) { return channel == Channel::Mic ? watchdog::kMic : watchdog::kSpeaker; }

// Rounds and clamps into uint32_t: 12.5 gives 13, -3 gives 0, and 1e10 gives UINT32_MAX. The
// clamps must come before the cast, which is undefined for a value out of range.
uint32_t whole_ms(double ms) {
    const double rounded = std::round(ms);  // halves away from zero
    // Written as a negation so that NaN, which fails every comparison, returns 0 here too;
    // `rounded <= 0.0` would let it through to the cast.
    if (!(rounded > 0.0)) return 0;
    return rounded >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(rounded);
}

}  // namespace

bool is_fatal_code(std::string_view code) { return std::ranges::find(kFatalCodes, code) != kFatalCodes.end(); }

// A null clock means the real one. Members are initialised in the order of their declaration, so
// clock_ must stay declared before watchdog_ and silence_, which read it.
Bridge::Bridge(App& app, std::shared_ptr<Clock> clock)
    : app_(app),
      app_handle_(app.handle()),
      clock_(clock ? std::move(clock) : real_clock()),
      watchdog_(clock_->monotonic()),
      silence_(clock_->monotonic()) {}

std::shared_ptr<AppState> Bridge::state() const { return app_.state(); }

// Restarts the silence count from now and leaves the watchdog as it is, unlike a new connection,
// which restarts both.
void Bridge::rearm_silence() {
    std::lock_guard lock(silence_mutex_);
    silence_.reset(clock_->monotonic());
}

void Bridge::emit(std::string_view event, const ordered_json& payload) {
    if (auto sent = app_.shell().emit_all(event, payload); !sent)
        log::warn(kLog, "emit failed", {{"error", sent.error()}});
}

// Gives the id of the meeting to write under, starting its history row at the first write rather
// than when the meeting begins. Returns nullopt when recording is off, no meeting is open or the
// row could not be started.
std::optional<std::string> Bridge::recorded_meeting(AppState& state) {
    if (!state.settings.with([](const settings::Settings& s) { return s.features.recording; })) return std::nullopt;
    return state.meeting.with([&](std::optional<ActiveMeeting>& meeting) -> std::optional<std::string> {
        if (!meeting) return std::nullopt;
        // The flag is tested and set within one `with` call, so two events cannot both start the
        // row. After a failed start it stays false, and the next write tries again.
        if (!meeting->recorded) {
            if (!start_history_row(state, *meeting)) return std::nullopt;
            meeting->recorded = true;
        }
        return meeting->id;
    });
}

// The write runs after the meeting has been let go, with its own copy of the id. A failure is
// logged and goes no further, so handlers carry on to the windows.
void Bridge::record(AppState& state, const std::function<Status(const std::string&)>& write) {
    auto meeting_id = recorded_meeting(state);
    if (!meeting_id) return;
    if (auto written = write(*meeting_id); !written) log::warn(kLog, "history write failed", {{"error", written.error()}});
}

void Bridge::on_event(Event event) {
    // Engine threads may report while the App goes; they then report to nobody.
    app_handle_->with([&](App&) { dispatch(event); });
}

void Bridge::dispatch(Event& event) {
    std::visit(
        [this](auto& message) {
            using T = std::decay_t<decltype(message)>;
            // The branches are chosen at compile time, and a type without one compiles to nothing.
            // A new Event alternative is therefore dropped silently until it gets a branch here.
            if constexpr (std::is_same_v<T, v1::Transcript>) on_transcript(message);
            else if constexpr (std::is_same_v<T, v1::Translation>) on_translation(message);
            else if constexpr (std::is_same_v<T, v1::Suggestion>) on_suggestion(message);
            else if constexpr (std::is_same_v<T, v1::Quota>) on_quota(message);
            else if constexpr (std::is_same_v<T, v1::Error>) on_error(message);
            else if constexpr (std::is_same_v<T, v1::Latency>) on_latency(message);
            else if constexpr (std::is_same_v<T, event::State>) on_state(message);
            else if constexpr (std::is_same_v<T, event::Level>) on_level(message);
            else if constexpr (std::is_same_v<T, event::LocalTranscribed>) on_local_transcribed(message);
            // A closed segment tells the windows nothing.
        },
        event);
}

void Bridge::on_transcript(const v1::Transcript& message) {
    const bool mic = is_mic(message.channel);
    {
        // Partial and empty transcripts count for the watchdog too. The lock ends with this block,
        // so it is not held during the history writes below.
        std::lock_guard lock(watchdog_mutex_);
        watchdog_.on_transcript(mic ? watchdog::kMic : watchdog::kSpeaker);
    }
    const std::string_view channel = mic ? "mic" : "speaker";
    if (auto state = this->state()) {
        // A final with no text takes the utterance back out of the history instead of storing a
        // blank row.
        if (message.is_final && message.text.empty())
            record(*state, [&](const std::string& id) { return state->history->withdraw_utterance(id, message.utterance_id); });
        if (!message.text.empty()) {
            // Returns a copy of the meeting for its first transcript with text, partial or final,
            // and nullopt after that. Testing and setting the flag in one call keeps two events
            // from both counting as first.
            auto first = state->meeting.with([](std::optional<ActiveMeeting>& meeting) -> std::optional<ActiveMeeting> {
                if (!meeting || meeting->first_transcript_sent) return std::nullopt;
                meeting->first_transcript_sent = true;
                return *meeting;
            });
            // The flag is already set at this point, so a meeting whose first text came without
            // telemetry does not report a later one instead.
            if (first && state->telemetry) telemetry::events::first_transcript(*state->telemetry, langs_of(*first));
        }
        // Partials are not stored; their text goes to the windows only.
        if (message.is_final && !message.text.empty()) {
            record(*state, [&](const std::string& id) {
                return state->history->record_transcript({.meeting_id = id,
                                                          .utterance_id = message.utterance_id,
                                                          .channel = channel,
                                                          .t_start_ms = static_cast<int64_t>(message.t_start),
                                                          .t_end_ms = static_cast<int64_t>(message.t_end),
                                                          .text = message.text,
                                                          .speaker = message.speaker});
            });
            // Kept apart from record, so utterances are counted even with recording off or after a
            // failed write.
            state->meeting.with([](std::optional<ActiveMeeting>& meeting) {
                if (meeting) ++meeting->utterances;
            });
        }
    }
    emit("transcript", {{"utteranceId", message.utterance_id},
                        {"channel", channel},
                        {"text", message.text},
                        {"lang", message.lang},
                        {"isFinal", message.is_final},
                        {"speaker", message.speaker}});
}

void Bridge::on_translation(const v1::Translation& message) {
    // Only the final text reaches the history, under the utterance's id; partials go straight to
    // the windows.
    if (auto state = this->state(); state && message.is_final)
        record(*state, [&](const std::string& id) {
            return state->history->record_translation(id, message.utterance_id, message.text);
        });
    emit("translation", {{"utteranceId", message.utterance_id}, {"text", message.text}, {"isFinal", message.is_final}});
}

void Bridge::on_suggestion(const v1::Suggestion& message) {
    if (auto state = this->state()) {
        // record is not used here because a chunk is gathered first, and there may be nothing to
        // write yet.
        if (auto meeting_id = recorded_meeting(*state)) {
            std::optional<std::string_view> utterance;
            // An empty utterance id counts as none for the history, while the windows below
            // receive it as it came and get null only when it is absent.
            if (message.utterance_id && !message.utterance_id->empty()) utterance = *message.utterance_id;
            // Each message carries one chunk. The history collects them under the suggestion's id,
            // and a row is written only once this returns the finished suggestion.
            auto finished = state->history->gather_suggestion(message.id, utterance, message.chunk_target,
                                                              message.chunk_native, message.done);
            if (finished) {
                if (auto stored = state->history->record_suggestion(*meeting_id, *finished); !stored)
                    log::warn(kLog, "history write failed", {{"error", stored.error()}});
            }
        }
        // Counts a suggestion once, at its last chunk, whether or not the meeting is recorded.
        if (message.done)
            state->meeting.with([](std::optional<ActiveMeeting>& meeting) {
                if (meeting) ++meeting->suggestions_shown;
            });
    }
    emit("suggestion", {{"id", message.id},
                        {"utteranceId", message.utterance_id ? ordered_json(*message.utterance_id) : ordered_json(nullptr)},
                        {"chunkTarget", message.chunk_target},
                        {"chunkNative", message.chunk_native},
                        {"done", message.done}});
}

void Bridge::on_quota(const v1::Quota& message) {
    const bool over = message.minutes_left <= 0;
    if (auto state = this->state()) {
        enum class Send { None, Warning, Exceeded };
        // Picks what to report while holding the meeting and sends it afterwards, at most one of
        // each kind per meeting. With `warn` set, 5 minutes left gives Warning, 4 gives None, 0
        // gives Exceeded and a further 0 gives None.
        const Send send = state->meeting.with([&](std::optional<ActiveMeeting>& meeting) {
            if (!meeting) return Send::None;
            if (message.warn && message.minutes_left > 0 && !meeting->quota_warning_sent) {
                meeting->quota_warning_sent = true;
                return Send::Warning;
            }
            if (over && !meeting->quota_exceeded_sent) {
                meeting->quota_exceeded_sent = true;
                return Send::Exceeded;
            }
            return Send::None;
        });
        if (state->telemetry && send == Send::Warning)
            telemetry::events::quota_warning(*state->telemetry, message.minutes_left);
        if (state->telemetry && send == Send::Exceeded) telemetry::events::quota_exceeded(*state->telemetry);
    }
    // The once-per-meeting flags limit telemetry only: the windows get each quota message, even
    // with no meeting open.
    emit("quota", {{"minutesLeft", message.minutes_left}, {"warn", message.warn}, {"over", over}});
}

void Bridge::on_error(const v1::Error& message) {
    log::warn(kLog, "session error shown to the user",
              {{"code", message.code}, {"retryable", message.retryable}, {"message", message.message}});
    // The state goes out before the error itself. A final "quota_exceeded" sends
    // "error:quota_exceeded"; the same code marked retryable leaves the shown state alone.
    if (!message.retryable && is_fatal_code(message.code)) emit_state(app_, "error:" + message.code);
    if (auto sent = emit_error(app_, {.code = message.code, .message = message.message, .retryable = message.retryable});
        !sent)
        log::warn(kLog, "emit failed", {{"error", sent.error()}});
}

void Bridge::on_latency(const v1::Latency& message) {
    uint32_t stt_ms = message.stt_ms;
    // Zero means the message brings no transcription time, so the oldest locally measured one is
    // used. With 120 and 95 waiting and 200 ms of translation, this reports 120 and a total of
    // 320, and leaves 95 for the next message.
    if (stt_ms == 0) {
        if (auto state = this->state())
            stt_ms = state->local_stt_ms.with([](std::deque<uint32_t>& times) {
                // The suffix matters: both returns must have the same type for the lambda's return
                // type to be deduced.
                if (times.empty()) return 0u;
                const uint32_t oldest = times.front();
                // Removed once used, so that one measurement is not reported for two messages.
                times.pop_front();
                return oldest;
            });
    }
    emit("latency", {{"totalMs", static_cast<uint32_t>(stt_ms + message.translate_ms)},
                     {"sttMs", stt_ms},
                     {"translateMs", message.translate_ms},
                     {"suggestMs", message.suggest_ttft_ms}});
}

void Bridge::on_state(event::State message) {
    if (message.state == SessionState::Connecting) {
        // One reading serves both, so the watchdog and the silence count start from the same
        // instant.
        const auto now = clock_->monotonic();
        {
            std::lock_guard lock(watchdog_mutex_);
            watchdog_.reset(now);
        }
        std::lock_guard lock(silence_mutex_);
        silence_.reset(now);
    }
    bool paused = false;
    if (auto state = this->state()) {
        // Stored before the windows are told, and read back by watching() to decide whether levels
        // count.
        state->session_state.set(message.state);
        paused = state->paused.get();
    }
    emit_state(app_, state_text(message.state, paused));
}

// Outside a live, unpaused session, levels must not count, or a pause could be taken for a stuck
// or silent call.
bool Bridge::watching(AppState& state) const {
    return state.session_state.get() == SessionState::Live && !state.paused.get();
}

void Bridge::check_watchdog(std::size_t channel, float level) {
    std::optional<watchdog::Alarm> alarm;
    {
        std::lock_guard lock(watchdog_mutex_);
        // The alarm is taken out under the lock and reported after it, so a slow emit does not
        // hold up on_transcript, which needs the same mutex.
        alarm = watchdog_.on_level(channel, clock_->monotonic(), level);
    }
    if (!alarm) return;
    log::warn(kLog, "watchdog: the call looks stuck", {{"code", alarm->code}});
    (void)emit_error(app_, {.code = std::string(alarm->code), .message = std::string(alarm->message), .retryable = true});
}

// Both channels feed the same count, unlike the watchdog, which is told which channel a level
// belongs to.
void Bridge::check_silence(float level) {
    bool fired = false;
    {
        std::lock_guard lock(silence_mutex_);
        fired = silence_.on_level(clock_->monotonic(), level);
    }
    if (!fired) return;
    log::info(kLog, "no sound on either channel; ending the call");
    // The engine lock may be held by the thread that reported this level.
    std::thread([app = app_.handle()] {
        // This thread is detached and may outlive the Bridge, so it captures the App's handle and
        // not `this`.
        set_current_thread_name("lorva-silent-call");
        end_silent_call(app);
    }).detach();
}

void Bridge::on_level(event::Level message) {
    const std::size_t channel = watch_index(message.channel);
    if (auto state = this->state(); state && watching(*state)) {
        check_watchdog(channel, message.level);
        check_silence(message.level);
    }
    std::array<float, 2> levels;
    {
        std::lock_guard lock(levels_mutex_);
        // An event carries one channel but the windows get both, the other at its last known
        // value: after speaker 0.2, a mic level of 0.5 sends 0.2 and 0.5. The copy lets the emit
        // run outside the lock.
        levels_[channel] = message.level;
        levels = levels_;
    }
    emit("levels", {{"speaker", levels[watchdog::kSpeaker]}, {"mic", levels[watchdog::kMic]}});
}

void Bridge::on_local_transcribed(const event::LocalTranscribed& message) {
    auto state = this->state();
    if (!state) return;
    // Appends at the back and drops the oldest at the limit, so the queue stays bounded even when
    // on_latency takes nothing from the front.
    state->local_stt_ms.with([&](std::deque<uint32_t>& times) {
        while (times.size() >= kRecentLocalSttTimes) times.pop_front();
        times.push_back(whole_ms(message.elapsed_ms));
    });
}

}  // namespace lorva::lib
