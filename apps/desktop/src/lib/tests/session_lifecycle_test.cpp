// Starting, steering and ending sessions against the test service and the
// test environment's sound server: refusals and failed starts, the speech
// route, the commands around a running session, and the end of a meeting
// (usage event, end row, end request with its done signal).
#include "lorva/lib/session.hpp"

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lorva/lib/bridge.hpp"
#include "lorva/lib/startup.hpp"
#include "lorva/log.hpp"
#include "lorva/models/models.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva/stt_route/stt_route.hpp"
#include "tiny_model.hpp"
#include "session_env.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::SessionRun;
using testing::usage_event_names;

// Runs the session commands on a headless application and checks four things for each: the reply,
// the state left behind, the events sent to the page and what the test service received. Most
// tests share the suite's one service, so those that loop over cases against it reset it before
// each case. The speech route, model and held-engine tests use an application with an unused local
// address instead, and call the route function or the engine directly. Where usage events are
// counted, the application is quit first, so that those still queued have been sent.
class SessionLifecycle : public testing::SoundServiceSuite {};

// The cases fail at different depths. A refusing service or a missing sign-in stops the start
// before the engine is touched, so no state event appears. Without a sound server the meeting has
// been created and the engine is connecting, so the start has to undo more.
TEST_F(SessionLifecycle, FailedStartsChangeNothingAndRestoreTheState) {
    struct Case {
        std::string name;
        std::function<void(AppState&)> arrange;
        std::string error;  // empty: any text
        bool connecting;    // the engine got as far as "connecting"
    };
    const Case cases[] = {
        {"service refuses",
         [](AppState&) { service->override_route({.method = "POST", .path = "/meetings", .status = 500, .body = "{}"}); },
         "", false},
        {"signed out",
         [](AppState& state) {
             // The new client has a store without tokens, so the start finds nobody signed in. It
             // belongs to this case's run and goes away with it.
             state.api = std::make_shared<api::ApiClient>(service->http_url(), api::testing::store_with(std::nullopt));
         },
         "", false},
        {"no sound server", [](AppState&) {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service outlives each case, while the application is built anew. Without the reset,
        // what one case arranged or recorded could decide the next.
        service->reset();
        {
            SessionRun run(*service);
            auto& state = run->state();
            c.arrange(state);
            // Holds the override for exactly one call. It stays empty in the first two cases,
            // which therefore fail with a sound server present, and it is released before the
            // checks so that the later commands and the quit run in the normal environment.
            std::optional<pulse::testing::ServerOverride> no_server;
            if (c.connecting) no_server.emplace(pulse::testing::kNoServer);
            auto started = run->call("start_session", {{"targetLang", "de"}});
            no_server.reset();
            ASSERT_FALSE(started);
            EXPECT_FALSE(started.error().empty());
            EXPECT_FALSE(state.meeting.get().has_value());
            EXPECT_FALSE(state.engine->is_running());
            EXPECT_EQ(*run->call("engine_state"), "idle");
            const auto states = run.states();
            // The order matters: the page saw "connecting" and must be brought back to "idle", or
            // it would go on showing a session that never came up.
            if (c.connecting) EXPECT_EQ(states, (std::vector<std::string>{"connecting", "idle"}));
            else EXPECT_TRUE(states.empty());
            run->quit();
        }
        // Read after the quit, so a wrongly queued "session_started" would have arrived by now and
        // be counted.
        auto names = usage_event_names(*service);
        EXPECT_EQ(std::ranges::count(names, "session_started"), 0);
    }
}

// The second start must be refused before it creates a meeting at the service, and the record of
// the first must stay as it was.
TEST_F(SessionLifecycle, RefusedWhileRunning) {
    SessionRun run(*service);
    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}, {"presetId", "unknown-preset"}}));
    auto again = run->call("start_session", {{"targetLang", "de"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "already running");
    auto meeting = run->state().meeting.get();
    ASSERT_TRUE(meeting);
    // An unknown preset id does not fail the start: the meeting counts as using a preset but has
    // no name for it. The source language left out of the call becomes "auto".
    EXPECT_TRUE(meeting->preset_used);
    EXPECT_EQ(meeting->preset_name, "");
    EXPECT_EQ(meeting->source_lang, "auto");
    EXPECT_TRUE(meeting->recorded);
    EXPECT_EQ(service->meetings().size(), 1u);
    ASSERT_TRUE(run->call("stop_session"));
}

// A double click on start: one meeting, the other start refused.
TEST_F(SessionLifecycle, TwoStartsAtOnceMakeOneMeeting) {
    // The slow answer keeps the first start waiting for its meeting while the second arrives,
    // which is the moment when no session runs yet but one is on its way.
    service->override_route({.method = "POST", .path = "/meetings", .delay = std::chrono::milliseconds(300)});
    SessionRun run(*service);
    auto first = run->shell().invoke("start_session", {{"targetLang", "de"}});
    auto second = run->shell().invoke("start_session", {{"targetLang", "de"}});
    auto a = first.get();
    auto b = second.get();
    // Exactly one succeeds, but which one is not fixed, so the next check takes the error from
    // whichever failed.
    ASSERT_NE(a.has_value(), b.has_value());
    EXPECT_EQ((a ? b : a).error(), "already running");
    EXPECT_EQ(service->meetings().size(), 1u);
    ASSERT_TRUE(run->call("stop_session"));
}

// The route for each mode and set of model files on disk: the records it
// writes tell which model it tried (the files are not real models, so
// loading them fails and the cloud is used).
TEST_F(SessionLifecycle, SpeechRouteTable) {
    struct Case {
        std::string mode;
        std::vector<std::pair<std::string_view, std::intmax_t>> files;  // model id, bytes short of its size
        std::optional<std::string> loaded_before;
        std::optional<std::string> tried;      // the model id it tried to load
        std::optional<std::string> cloud_reason;  // the "speech recognition: cloud" record
    };
    // With both files present the small model is tried, though the large one is listed first. One
    // byte short, the small file does not count as present, which gives "no_model". In "auto" and
    // "cloud" a complete file is not even tried. The last row differs from the one above it in
    // having no model loaded before, and then the cloud is used without a record.
    const Case cases[] = {
        {"local", {{"large-v3-turbo-q5_0", 0}}, std::nullopt, "large-v3-turbo-q5_0", std::nullopt},
        {"local", {{"large-v3-turbo-q5_0", 0}, {"small-q5_1", 0}}, std::nullopt, "small-q5_1", std::nullopt},
        {"local", {{"small-q5_1", 1}}, "/old/model.bin", std::nullopt, "no_model"},
        {"auto", {{"small-q5_1", 0}}, "/old/model.bin", std::nullopt, "not_apple_silicon"},
        {"cloud", {{"small-q5_1", 0}}, "/old/model.bin", std::nullopt, "forced"},
        {"cloud", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.files.size()));
        testing::TempHome home;
        testing::AppRun run(home.config("http://127.0.0.1:9"));
        auto& state = run.state();
        for (auto [id, short_by] : c.files) {
            const auto* model = models::find(id);
            const auto path = models::path_for(state.data_dir, *model);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path).close();
            // Gives the file its length without writing a model's worth of data. The file has to
            // exist first, hence the empty one made just before.
            std::filesystem::resize_file(path, model->size_bytes - short_by);
        }
        // Sets only the remembered path; nothing is loaded from it. It makes the route see a
        // change from a local model to the cloud.
        state.local_model.set(c.loaded_before);
        std::optional<std::filesystem::path> present;
        if (const auto* model = stt_route::first_present_model(state.data_dir))
            present = models::path_for(state.data_dir, *model);
        log::Capture logs;
        apply_stt_route(state, c.mode, present);
        auto tried = logs.find("local model did not load; using the cloud");
        if (c.tried) {
            ASSERT_EQ(tried.size(), 1u);
            EXPECT_EQ(tried[0].field("model"), models::path_for(state.data_dir, *models::find(*c.tried)).string());
        } else {
            EXPECT_TRUE(tried.empty());
        }
        auto cloud = logs.find("speech recognition: cloud");
        if (c.cloud_reason) {
            ASSERT_EQ(cloud.size(), 1u);
            EXPECT_EQ(cloud[0].field("reason"), *c.cloud_reason);
            EXPECT_EQ(cloud[0].field("mode"), c.mode);
        } else {
            EXPECT_TRUE(cloud.empty());
        }
        // Holds for every row: a failed load and a choice of the cloud both leave no model
        // remembered.
        EXPECT_EQ(state.local_model.get(), std::nullopt);
    }
}

// A real (tiny) model: loaded once for two starts, dropped for the cloud.
TEST_F(SessionLifecycle, TheSameModelIsLoadedOnce) {
    testing::TempHome home;
    testing::AppRun run(home.config("http://127.0.0.1:9"));
    auto& state = run.state();
    const auto model = home.path() / "tiny.bin";
    ASSERT_TRUE(lorva::testing::write_tiny_whisper_model(model));

    struct Step {
        std::string mode;
        std::vector<std::string> records;
        std::optional<std::string> loaded;
    };
    // The steps build on one another through the remembered model. The second finds the same path
    // already loaded and logs nothing, and the third forgets it.
    const Step steps[] = {
        {"local", {"whisper model loaded", "speech recognition: on this device"}, model.string()},
        {"local", {}, model.string()},
        {"auto", {"speech recognition: cloud"}, std::nullopt},
    };
    for (const auto& step : steps) {
        log::Capture logs;
        apply_stt_route(state, step.mode, model);
        std::vector<std::string> records;
        // Other parts may log during the call, so only the records of the route's own target are
        // compared.
        for (const auto& r : logs.records())
            if (r.target == "lib::session") records.push_back(r.message);
        EXPECT_EQ(records, step.records) << step.mode;
        EXPECT_EQ(state.local_model.get(), step.loaded) << step.mode;
    }
}

// A stop holds the engine for as long as queued recognitions take; asking
// whether a session runs must not wait for it.
TEST_F(SessionLifecycle, IsRunningAnswersWhileAStopHoldsTheEngine) {
    testing::TempHome home;
    testing::AppRun run(home.config("http://127.0.0.1:9"));
    auto& engine = *run.state().engine;
    // Blocks the stopping thread inside the engine's state event until the test lets go. It can
    // serve one such event: a second would throw, because a promise can be set only once.
    struct HeldStop final : EventListener {
        std::promise<void> entered;
        std::promise<void> release;
        void on_event(Event event) override {
            if (std::holds_alternative<event::State>(event)) {
                entered.set_value();
                release.get_future().wait();
            }
        }
    };
    auto held = std::make_shared<HeldStop>();
    engine.set_listener(held);
    std::thread stopping([&] { engine.stop_session(); });
    held->entered.get_future().wait();
    auto answer = std::async(std::launch::async, [&] { return engine.is_running(); });
    // The result is noted before the stop is released, since afterwards even a blocked call would
    // return. Checking it only after the join lets a failing test end instead of leaving the
    // thread waiting.
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    held->release.set_value();
    stopping.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer.get());
    // The used-up listener must not receive the state events of the application's own shutdown.
    engine.set_listener(run.state().bridge);
}

TEST_F(SessionLifecycle, CommandsAroundARunningSession) {
    SessionRun run(*service);
    auto& state = run->state();
    // Without a session.
    EXPECT_EQ(run->call("set_session_languages", {{"targetLang", "de"}}).error(), "no session is running");
    // Stopping without a session succeeds and still moves the state from "idle" to "stopped".
    ASSERT_TRUE(run->call("stop_session"));
    EXPECT_EQ(run.states().back(), "stopped");
    EXPECT_EQ(*run->call("engine_state"), "stopped");

    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}, {"sourceLang", "en"}}));
    // Makes sure the stream is carrying messages before the commands that send controls over it.
    ASSERT_TRUE(service->wait_stream_messages(1));
    ASSERT_TRUE(run->call("pause_session"));
    EXPECT_EQ(*run->call("engine_state"), "paused");
    ASSERT_TRUE(run->call("resume_session"));
    ASSERT_TRUE(run->call("set_session_languages", {{"targetLang", "fr"}, {"sourceLang", ""}}));
    // The mode is accepted in either case, while the third call, without a mode, is refused and
    // sends nothing. That leaves five controls: pause, resume, languages and two regenerations.
    ASSERT_TRUE(run->call("regenerate", {{"id", "s1"}, {"mode", "SHORTER"}}));
    ASSERT_TRUE(run->call("regenerate", {{"id", "s2"}, {"mode", "longer"}}));
    EXPECT_FALSE(run->call("regenerate", {{"id", "s2"}}));
    // history_set_accepted counts for the meeting in progress.
    const auto id = state.meeting.get()->id;
    ASSERT_TRUE(state.history->record_suggestion(id, {.text_target = "t", .text_native = "n"}));
    auto record = state.history->get(id);
    ASSERT_TRUE(record && *record);
    ASSERT_TRUE(run->call("history_set_accepted", {{"id", (*record)->suggestions[0].id}, {"accepted", true}}));
    EXPECT_EQ(state.meeting.get()->suggestions_accepted, 1u);

    // The controls after the feature switches of the start.
    std::vector<lorva_ref::v1::Control> controls;
    // Polls for up to about ten seconds. The list is rebuilt each time because the connection
    // holds all its messages from the start, and adding to the old list would count controls
    // twice.
    for (int polls = 0; polls < 500 && controls.size() < 5; ++polls) {
        if (polls > 0) std::this_thread::sleep_for(20ms);
        controls.clear();
        const auto connection = service->stream_connections()[0];
        for (const auto& m : connection.messages)
            if (m.has_control() && !m.control().has_set_features()) controls.push_back(m.control());
    }
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_TRUE(controls[0].pause());
    EXPECT_TRUE(controls[1].resume());
    EXPECT_EQ(controls[2].langs().target(), "fr");
    // The empty source language is left out of the control rather than sent as an empty text.
    EXPECT_FALSE(controls[2].langs().has_source());
    EXPECT_EQ(controls[3].regenerate().suggestion_id(), "s1");
    EXPECT_EQ(controls[3].regenerate().mode(), 3);
    EXPECT_EQ(controls[4].regenerate().mode(), 2);

    ASSERT_TRUE(run->call("stop_session"));
    EXPECT_EQ(run.states().back(), "stopped");
    EXPECT_FALSE(state.engine->is_running());
    EXPECT_EQ(*run->call("engine_state"), "stopped");
    run->quit();
    auto names = usage_event_names(*service);
    EXPECT_EQ(std::ranges::count(names, "first_session_started"), 1);
    EXPECT_EQ(std::ranges::count(names, "session_started"), 1);
    EXPECT_EQ(std::ranges::count(names, "session_ended"), 1);
    // The count raised by history_set_accepted travels with the meeting into its closing event.
    EXPECT_EQ(testing::usage_event(*service, "session_ended")["properties"]["suggestions_accepted"], 1);
}

// A meeting in progress whose end request answers after `delay` with `status`.
struct EndCase {
    std::string name;
    // Empty for the request that hangs; the test picks its checks by this.
    std::optional<unsigned> status;
    std::chrono::milliseconds delay;
};

// Ending a meeting clears it from the state at once, while the request goes on behind the returned
// signal. Neither outcome may produce a summary.
TEST_F(SessionLifecycle, EndRequestsThatFailOrHang) {
    const EndCase cases[] = {
        {"fails", 500, 0ms},
        {"hangs", std::nullopt, 60'000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        SessionRun run(*service);
        auto& state = run->state();
        const std::string id = "m-" + c.name;
        service->override_route({.method = "POST", .path = "/meetings/" + id + "/end", .status = c.status,
                                 .body = R"({"error":"no"})", .delay = c.delay});
        // The meeting is put in place directly, so that no engine or stream takes part in its end.
        state.meeting.set(ActiveMeeting{.id = id, .target_lang = "de", .started = std::chrono::steady_clock::now()});
        auto done = finish_meeting(run->app());
        ASSERT_TRUE(done);
        EXPECT_FALSE(state.meeting.get().has_value());
        if (c.status) {
            // The done signal comes on the failure too.
            EXPECT_EQ(done->wait_for(10s), std::future_status::ready);
        } else {
            // The first request must be under way before the second meeting is set. Both use the
            // same id, so the end request made while quitting hangs as well.
            ASSERT_TRUE(service->wait_requests("/meetings/" + id + "/end", 1));
            state.meeting.set(ActiveMeeting{.id = id, .target_lang = "de", .started = std::chrono::steady_clock::now()});
            // Quitting waits for the end requests only as long as its bound.
            finish_before_quit(run->app(), 200ms);
            // The run's own quit would otherwise wait longer for the requests that are still
            // hanging.
            run->set_quit_wait(200ms);
            EXPECT_FALSE(state.meeting.get().has_value());
            // Still pending after the bounded wait, which shows that quitting gave up on the
            // request and did not see it finish.
            EXPECT_EQ(done->wait_for(0ms), std::future_status::timeout);
        }
        EXPECT_TRUE(run.payloads("summary").empty());
    }
}

}  // namespace
}  // namespace lorva::lib
