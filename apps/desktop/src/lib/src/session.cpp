#include "lorva/lib/session.hpp"

#include <mutex>
#include <utility>

#include "lorva/audio/sound_test.hpp"
#include "lorva/history/records.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/bridge.hpp"
#include "lorva/lib/dispatcher.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/lib/features.hpp"
#include "lorva/log.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/overlay/windows.hpp"
#include "lorva/settings/store.hpp"
#include "lorva/stt_route/stt_route.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/thread.hpp"
#include "lorva/utf8.hpp"

namespace lorva::lib {
namespace {

constexpr std::string_view kLog = "lib::session";

// The service's own address is only worth taking when it names a streaming
// endpoint elsewhere than this computer's loopback; otherwise the engine
// keeps the address derived from the service base at start-up.
bool usable_ws_url(std::string_view url) {
    return url.size() >= 2 && url.starts_with("ws") && url.find("127.0.0.1") == std::string_view::npos;
}

void load_local_stt(AppState& state, std::string_view mode, const std::string& path,
                    std::optional<std::string>& loaded) {
    const auto began = std::chrono::steady_clock::now();
    auto recognizer = LocalStt::load(path);
    if (!recognizer) {
        state.engine->set_local_stt(nullptr);
        loaded.reset();
        log::warn(kLog, "local model did not load; using the cloud", {{"error", recognizer.error()}, {"model", path}});
        return;
    }
    state.engine->set_local_stt(std::make_shared<LocalStt>(std::move(*recognizer)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    log::info(kLog, "whisper model loaded", {{"ms", static_cast<int64_t>(ms.count())}});
    log::info(kLog, "speech recognition: on this device", {{"mode", mode}, {"model", path}});
    loaded = path;
}

// An end request counted as session work: the count drops when the last
// holder lets go, on whichever path the request ends, also when its thread
// never starts.
class CountedEnd {
public:
    explicit CountedEnd(std::shared_ptr<SessionWork> work) : work_(std::move(work)) { work_->begin_end(); }
    ~CountedEnd() { work_->end_end(); }
    CountedEnd(const CountedEnd&) = delete;
    CountedEnd& operator=(const CountedEnd&) = delete;

private:
    std::shared_ptr<SessionWork> work_;
};

// The body of the end-of-meeting thread.
void fetch_summary(AppHandle& app, api::ApiClient& api, history::History& history, const std::string& meeting_id,
                   uint64_t duration, bool send_transcript) {
    set_current_thread_name("lorva-summary");
    nlohmann::json transcript;
    if (send_transcript) {
        transcript = nlohmann::json::array();
        if (auto lines = history.transcript(meeting_id))
            for (const auto& line : *lines) transcript.push_back(nlohmann::json(history::to_json(line)));
    }
    auto ended = api.end_meeting(meeting_id, duration, transcript);
    if (!ended) {
        log::warn(kLog, "end meeting failed (server bills on WS close)", {{"error", ended.error().text}});
        return;
    }
    log::info(kLog, "meeting ended",
              {{"meeting", meeting_id}, {"secs", duration}, {"minutes_billed", ended->minutes_billed},
               {"summary", !ended->summary.empty()}});
    if (ended->summary.empty()) return;
    if (auto stored = history.set_summary(meeting_id, ended->summary); !stored)
        log::warn(kLog, "history: summary not stored", {{"error", stored.error()}});
    app.with([&](App& live) {
        (void)live.shell().emit_all("summary", {{"meetingId", meeting_id}, {"summary", ended->summary}});
    });
}

// The state of the application behind `app`; null once it is gone.
std::shared_ptr<AppState> state_of(AppHandle& app) {
    std::shared_ptr<AppState> state;
    app.with([&](App& live) { state = live.state(); });
    return state;
}

}  // namespace

telemetry::events::MeetingLangs langs_of(const ActiveMeeting& meeting) {
    return {.target_lang = meeting.target_lang, .source_lang = meeting.source_lang, .preset_used = meeting.preset_used};
}

bool start_history_row(AppState& state, const ActiveMeeting& meeting) {
    // both arms views: a "" arm would make the result a temporary string
    const std::string_view source = meeting.source_lang == "auto" ? std::string_view() : meeting.source_lang;
    if (auto row = state.history->start_meeting(meeting.id, source, meeting.target_lang, meeting.preset_name); !row) {
        log::warn(kLog, "history: meeting not recorded", {{"error", row.error()}});
        return false;
    }
    return true;
}

// The handle is taken only for the steps that need the App, never across a
// call to the service or the engine: the quit must not wait for those, and
// the engine reports the start's states to the bridge on this thread. Nor
// does a start wait for the main thread: the quit's finishing runs there and
// waits for the start.
Status begin_session(const std::shared_ptr<AppHandle>& app, SessionStart request) {
    auto state = state_of(*app);
    if (!state) return fail(std::string(kStateNotManaged));
    std::lock_guard order(state->start_order);
    // A start during a long stop waits for it.
    std::unique_lock control(state->session_control);
    auto& engine = *state->engine;
    if (engine.is_running()) return fail("already running");
    auto& work = *state->session_work;
    if (auto counted = work.begin_start([]() -> Status {
            if (audio::sound_test::running()) return fail("busy: sound test in progress");
            return {};
        });
        !counted)
        return counted;
    struct Uncount {
        SessionWork& work;
        ~Uncount() { work.end_start(); }
    } uncount{work};

    // Not held across the service's answer: a stop meanwhile answers at once
    // and marks this start stopped.
    control.unlock();
    auto created = state->api->create_meeting(request.preset_id, request.source_lang, request.target_lang);
    if (!created) return fail(created.error().text);

    engine.set_language(request.source_lang, request.target_lang);
    if (usable_ws_url(created->ws_url)) engine.set_ws_url(created->ws_url);
    state->paused.set(false);

    const auto mode = state->settings.with([](const settings::Settings& s) { return s.ai.stt_mode; });
    std::optional<std::filesystem::path> model;
    if (const auto* present = stt_route::first_present_model(state->data_dir))
        model = models::path_for(state->data_dir, *present);
    apply_stt_route(*state, mode, model);

    control.lock();
    // Overtaken by the quit or a stop: the meeting the service made is ended
    // here, outside the lock, and nothing is captured.
    if (work.quitting() || work.start_stopped()) {
        const auto why = work.quitting() ? kQuitting : kStartStopped;
        control.unlock();
        if (auto ended = state->api->end_meeting(created->meeting_id, 0, nullptr); !ended)
            log::warn(kLog, "end meeting failed (server bills on WS close)", {{"error", ended.error().text}});
        return fail(std::string(why));
    }

    // What the windows showed before the engine reported "connecting".
    const auto before = state->session_state.get();
    if (auto started = engine.start_session(created->meeting_id, created->ws_token); !started) {
        state->session_state.set(before);
        app->with([&](App& live) { emit_state(live, state_text(before, false)); });
        return started;
    }

    std::string preset_name;
    if (request.preset_id) preset_name = state->preset_names.name_of(*request.preset_id).value_or("");

    ActiveMeeting meeting{
        .id = created->meeting_id,
        .source_lang = request.source_lang.value_or("auto"),
        .target_lang = request.target_lang,
        .preset_name = std::move(preset_name),
        .started = std::chrono::steady_clock::now(),
        .preset_used = request.preset_id.has_value(),
    };
    if (state->settings.with([](const settings::Settings& s) { return s.features.recording; }))
        meeting.recorded = start_history_row(*state, meeting);
    const auto langs = langs_of(meeting);
    state->meeting.set(std::move(meeting));

    if (state->telemetry) {
        if (settings::claim_once(state->data_dir.value_or(std::filesystem::path()), "firstSessionReported"))
            telemetry::events::first_session_started(*state->telemetry, langs);
        telemetry::events::session_started(*state->telemetry, langs);
    }

    const auto features = state->settings.with([](const settings::Settings& s) { return s.features; });
    engine.set_features(features.translation, features.prompter, features.prompter_auto);
    // A quit that began before the meeting was set did not see it: it ends
    // here as the quit ends one. One that began after finishes it itself.
    if (work.quitting()) {
        engine.stop_session();
        (void)finish_meeting(*state, app);
        return fail(std::string(kQuitting));
    }
    // Posted, in the order of the stops' window steps (posted under the same
    // lock): the overlays follow the engine as it is when the main thread
    // gets there.
    app->with([&](App& live) {
        live.shell().post_main([app] { app->with([](App& now) { show_overlays_for_features(now); }); });
    });
    return {};
}

void apply_stt_route(AppState& state, std::string_view mode, const std::optional<std::filesystem::path>& model) {
    const auto route = stt_route::status(mode, model.has_value());
    std::optional<std::string> wanted;
    // A path that is not valid UTF-8 is compared and remembered with
    // replacement characters.
    if (route.effective == "local" && model) wanted = utf8::lossy(model->native());

    state.local_model.with([&](std::optional<std::string>& loaded) {
        if (loaded && !wanted) {
            state.engine->set_local_stt(nullptr);
            loaded.reset();
            log::info(kLog, "speech recognition: cloud", {{"mode", mode}, {"reason", stt_route::to_text(route.reason)}});
        } else if (wanted && wanted != loaded) {
            load_local_stt(state, mode, *wanted, loaded);
        }
    });
}

namespace {

// What a stop and the end of a silent call share: the engine stops, the
// overlays go back to pass-through and hide, and the meeting is finished
// without waiting for its summary. The handle is not held across the engine
// stop, which reports to the bridge on this thread.
void end_session(const std::shared_ptr<AppHandle>& app) {
    auto state = state_of(*app);
    if (!state) {
        app->with([](App& live) { emit_state(live, "stopped"); });
        return;
    }
    std::lock_guard control(state->session_control);
    state->session_work->stop_start();
    state->engine->stop_session();
    state->paused.set(false);
    // Posted, not waited for, as a start shows them: a start waiting for this
    // lock must not wait for the main thread through it.
    app->with([&](App& live) {
        live.shell().post_main([app] {
            app->with([](App& now) {
                (void)overlay::set_interactive(now.shell(), false);
                overlay::hide_all(now.shell());
            });
        });
    });
    (void)finish_meeting(*state, app);
    app->with([](App& live) { emit_state(live, "stopped"); });
}

}  // namespace

void stop_session(const std::shared_ptr<AppHandle>& app) { end_session(app); }

void end_silent_call(const std::shared_ptr<AppHandle>& app) {
    app->with([](App& live) {
        (void)emit_error(live, {.code = "call_silent",
                                .message = "Nothing was heard on either channel for five minutes; the call was ended.",
                                .retryable = false});
    });
    end_session(app);
}

void pause_session(App& app) {
    if (auto state = app.state()) {
        state->engine->pause();
        state->paused.set(true);
    }
    emit_state(app, "paused");
}

void resume_session(App& app) {
    if (auto state = app.state()) {
        state->engine->resume();
        state->paused.set(false);
        if (state->bridge) state->bridge->rearm_silence();
    }
    emit_state(app, "listening");
}

std::string engine_state(AppState& state) {
    if (state.engine->is_running() && state.paused.get()) return "paused";
    return std::string(state_text(state.session_state.get(), false));
}

Status set_session_languages(AppState& state, std::string target_lang, std::optional<std::string> source_lang) {
    if (!state.engine->is_running()) return fail("no session is running");
    if (source_lang && source_lang->empty()) source_lang.reset();
    state.engine->set_language(std::move(source_lang), std::move(target_lang));
    return {};
}

void regenerate(AppState& state, std::string suggestion_id, std::string_view mode) {
    const int32_t number = mode == "shorter" ? 1 : mode == "longer" ? 2 : 3;
    state.engine->regenerate(std::move(suggestion_id), number);
}

std::optional<MeetingDone> finish_meeting(App& app) {
    auto state = app.state();
    if (!state) return std::nullopt;
    return finish_meeting(*state, app.handle());
}

std::optional<MeetingDone> finish_meeting(AppState& state, std::shared_ptr<AppHandle> app) {
    // Counted before the meeting is taken: see SessionWork.
    auto counted = std::make_shared<CountedEnd>(state.session_work);
    auto taken = state.meeting.with([](std::optional<ActiveMeeting>& m) { return std::exchange(m, std::nullopt); });
    if (!taken) return std::nullopt;
    const ActiveMeeting& meeting = *taken;
    const auto duration = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - meeting.started).count());

    if (state.telemetry)
        telemetry::events::session_ended(*state.telemetry, langs_of(meeting),
                                         {.duration_sec = static_cast<int64_t>(duration),
                                          .utterances = meeting.utterances,
                                          .suggestions_shown = meeting.suggestions_shown,
                                          .suggestions_accepted = meeting.suggestions_accepted});
    bool send_transcript = false;
    if (meeting.recorded) {
        state.history->clear_pending();
        if (auto ended = state.history->record_end(meeting.id, static_cast<int64_t>(duration)); !ended)
            log::warn(kLog, "history: meeting end not recorded", {{"error", ended.error()}});
        send_transcript =
            state.settings.with([](const settings::Settings& s) { return s.privacy.send_transcript_for_summary; });
    }

    // The done signal is sent before the count drops; a job that never runs
    // drops both, and its receiver is then ready as well.
    auto done = std::make_shared<std::promise<void>>();
    MeetingDone receiver = done->get_future();
    auto job = [app = std::move(app), api = state.api, history = state.history, counted = std::move(counted),
                id = meeting.id, duration, send_transcript, done]() mutable {
        fetch_summary(*app, *api, *history, id, duration, send_transcript);
        done->set_value();
        counted.reset();
    };
    if (auto started = state.start_end_thread(std::move(job)); !started)
        log::warn(kLog, "end meeting failed (server bills on WS close)",
                  {{"error", "the end-of-meeting thread did not start: " + started.error()}});
    return receiver;
}

}  // namespace lorva::lib
