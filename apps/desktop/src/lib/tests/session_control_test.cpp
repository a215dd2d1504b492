// Session control while other work is under way, against the test service
// and the sound server: Stop, pause, links and the sound settings with every
// worker of the command pool waiting for the service, Stop during a start
// that the service holds, the quit during an automatic start that the
// service holds, right after a start's last check and right after a stop,
// an end-of-meeting thread that cannot start, the sound test during a start,
// and the engine's events of a start and a stop never reported under the
// application handle.
#include <atomic>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lorva/audio/sound_test.hpp"
#include "lorva/lib/bridge.hpp"
#include "lorva/lib/call_detection.hpp"
#include "lorva/lib/session.hpp"
#include "lorva/log.hpp"
#include "lorva/test_support/stand_in.hpp"
#include "session_env.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::SessionRun;
using Answer = std::future<Result<nlohmann::ordered_json>>;
using shell::HeadlessShell;

// Whether `answer` came before the shell's wait ran out.
template <class T>
bool came(std::future<T>& answer) {
    return answer.wait_for(HeadlessShell::kWaitTimeout) == std::future_status::ready;
}

class SessionControl : public testing::SoundServiceSuite {
protected:
    void TearDown() override {
        // Nothing the service holds may keep a worker of the pool past the test.
        service->release_held();
        SoundServiceSuite::TearDown();
    }

    // Each of the pool's four workers runs a page's call that the service holds.
    static std::vector<Answer> fill_pool(SessionRun& run) {
        service->override_route({.method = "GET", .path = "/me", .held = true});
        service->override_route({.method = "GET", .path = "/presets", .held = true});
        std::vector<Answer> calls;
        for (const char* command : {"get_me", "presets_list", "get_me", "presets_list"})
            calls.push_back(run->shell().invoke(command, json::object()));
        EXPECT_TRUE(service->wait_requests("/me", 2));
        EXPECT_TRUE(service->wait_requests("/presets", 2));
        return calls;
    }

    // The one meeting the service made.
    static std::string only_meeting() {
        const auto meetings = service->meetings();
        EXPECT_EQ(meetings.size(), 1u);
        return meetings.empty() ? std::string() : meetings[0]["id"].get<std::string>();
    }
};

TEST_F(SessionControl, StopAndPauseAnsweredWithThePoolFull) {
    SessionRun run(*service);
    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}}));
    auto held = fill_pool(run);

    // Both answer while the service still holds every worker of the pool.
    ASSERT_TRUE(run->call("pause_session"));
    EXPECT_EQ(*run->call("engine_state"), "paused");
    ASSERT_TRUE(run->call("stop_session"));
    EXPECT_EQ(run.states().back(), "stopped");
    EXPECT_FALSE(run->state().engine->is_running());
    EXPECT_FALSE(run->state().meeting.get().has_value());

    service->release_held();
    for (auto& call : held) EXPECT_TRUE(call.get());
}

TEST_F(SessionControl, LinksAndSoundSettingsOpenWithThePoolFull) {
    test_support::StandIns programs(test_support::StandIns::OnPath::First);
    programs.keeps_running("gnome-control-center");
    SessionRun run(*service);
    auto held = fill_pool(run);

    auto link = run->shell().invoke("open_external", {{"url", "https://lorva.me/help"}});
    auto settings = run->shell().invoke("open_permission_settings", {{"kind", "microphone"}});
    ASSERT_TRUE(came(link));
    ASSERT_TRUE(came(settings));
    EXPECT_TRUE(link.get());
    EXPECT_EQ(run->shell().opened_urls(), std::vector<std::string>{"https://lorva.me/help"});
    EXPECT_TRUE(settings.get());
    EXPECT_EQ(programs.args_of("gnome-control-center"), "sound\n");

    service->release_held();
    for (auto& call : held) EXPECT_TRUE(call.get());
}

TEST_F(SessionControl, StopDuringAStartTheServiceHoldsAnswersAtOnce) {
    service->override_route({.method = "POST", .path = "/meetings", .times = 1, .held = true});
    SessionRun run(*service);
    auto start = run->shell().invoke("start_session", {{"targetLang", "de"}});
    ASSERT_TRUE(service->wait_requests("/meetings", 1));

    auto stop = run->shell().invoke("stop_session", json::object());
    ASSERT_TRUE(came(stop));
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(run.states().back(), "stopped");

    // Once the service answers, the start ends the meeting it made and
    // captures nothing.
    service->release_held();
    auto started = start.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kStartStopped);
    const auto id = only_meeting();
    ASSERT_TRUE(service->wait_requests("/meetings/" + id + "/end", 1));
    EXPECT_TRUE(service->meetings()[0]["ended"].get<bool>());
    EXPECT_FALSE(run->state().engine->is_running());
    EXPECT_FALSE(run->state().meeting.get().has_value());
    EXPECT_TRUE(service->stream_connections().empty());
    for (const auto& state : run.states()) EXPECT_NE(state, "connecting");
    EXPECT_FALSE(run->shell().window("overlay")->visible);

    // The next start is a start like any other.
    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}}));
    EXPECT_TRUE(run->state().engine->is_running());
    ASSERT_TRUE(run->call("stop_session"));
}

TEST_F(SessionControl, QuitDuringAnAutomaticStartEndsWhatItBegan) {
    service->override_route({.method = "POST", .path = "/meetings", .held = true});
    SessionRun run(*service);
    auto state = run->app().state();
    ASSERT_TRUE(call_detection_actions(run->app()).start_session("de", std::nullopt));
    ASSERT_TRUE(service->wait_requests("/meetings", 1));

    // Neither the quit nor the App's end waits for the start the service holds.
    run->set_quit_wait(200ms);
    run->quit();
    run->end_app();

    service->release_held();
    const auto id = only_meeting();
    ASSERT_TRUE(service->wait_requests("/meetings/" + id + "/end", 1));
    EXPECT_TRUE(service->meetings()[0]["ended"].get<bool>());
    EXPECT_FALSE(state->engine->is_running());
    EXPECT_FALSE(state->meeting.get().has_value());
}

TEST_F(SessionControl, QuitRightAfterAStartsLastCheckDoesNotWaitForTheStart) {
    service->override_route({.method = "POST", .path = "/meetings", .times = 1, .held = true});
    SessionRun run(*service);
    auto app = run->app().handle();
    auto start = std::async(std::launch::async, [app] { return begin_session(app, {.target_lang = "de"}); });
    ASSERT_TRUE(service->wait_requests("/meetings", 1));

    // The main thread is busy and the quit's finishing waits behind it: the
    // start passes its last check before the quit begins.
    struct Gate {
        std::promise<void> promise;
        std::shared_future<void> opened = promise.get_future().share();
        bool open = false;
        void let_through() {
            if (!std::exchange(open, true)) promise.set_value();
        }
        ~Gate() { let_through(); }
    } gate;
    run->shell().post_main([opened = gate.opened] { opened.wait(); });
    run->shell().exit(0);
    service->release_held();

    ASSERT_TRUE(came(start));
    EXPECT_TRUE(start.get());

    // The quit then finishes the session the start began.
    gate.let_through();
    run->quit();
    const auto id = only_meeting();
    ASSERT_TRUE(service->wait_requests("/meetings/" + id + "/end", 1));
    EXPECT_FALSE(run->state().engine->is_running());
    EXPECT_FALSE(run->state().meeting.get().has_value());
    EXPECT_FALSE(run->shell().window("overlay")->visible);
}

TEST_F(SessionControl, AnEndThreadThatDoesNotStartLeavesNoEndCounted) {
    for (const bool by_quit : {false, true}) {
        SCOPED_TRACE(by_quit ? "quit" : "stop");
        log::Capture capture;
        SessionRun run(*service);
        ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}}));
        auto state = run->app().state();
        state->start_end_thread = [](std::function<void()>) -> Status { return fail("Resource temporarily unavailable"); };
        if (by_quit) run->quit();
        else ASSERT_TRUE(run->call("stop_session"));

        // Nothing is left for a quit to wait for.
        EXPECT_TRUE(state->session_work->wait_idle(std::chrono::steady_clock::now()));
        EXPECT_FALSE(state->meeting.get().has_value());
        const auto warned = capture.find("end meeting failed (server bills on WS close)");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(log::render(warned[0]).find("the end-of-meeting thread did not start: Resource temporarily unavailable"),
                  std::string::npos)
            << log::render(warned[0]);
    }
}

TEST_F(SessionControl, StopThenQuitKeepsTheSummary) {
    SessionRun run(*service);
    ASSERT_TRUE(run->call("start_session", {{"targetLang", "de"}}));
    const auto id = run->state().meeting.get()->id;
    auto history = run->state().history;
    // The end request of the stop is still out when the quit begins.
    service->override_route({.method = "POST", .path = "/meetings/" + id + "/end", .delay = 500ms});
    ASSERT_TRUE(run->call("stop_session"));
    run->quit();

    const auto summaries = run.payloads("summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["meetingId"], id);
    auto record = history->get(id);
    ASSERT_TRUE(record && *record);
    EXPECT_FALSE((*record)->brief.summary.empty());
}

TEST_F(SessionControl, SoundTestRefusedDuringAStart) {
    service->override_route({.method = "POST", .path = "/meetings", .held = true});
    SessionRun run(*service);
    auto start = run->shell().invoke("start_session", {{"targetLang", "de"}});
    ASSERT_TRUE(service->wait_requests("/meetings", 1));

    auto refused = run->call("audio_test_start");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "busy: stop the session before running the sound test");
    EXPECT_FALSE(audio::sound_test::running());

    service->release_held();
    ASSERT_TRUE(start.get());
    ASSERT_TRUE(run->call("stop_session"));
}

// Counts the engine events that arrive on a thread inside the application
// handle, and passes every event on to the bridge.
struct HandleProbe final : EventListener {
    explicit HandleProbe(std::shared_ptr<Bridge> bridge) : bridge(std::move(bridge)) {}
    void on_event(Event event) override {
        if (std::holds_alternative<event::State>(event)) {
            ++states;
            if (AppHandle::held_here()) ++under_handle;
        }
        bridge->on_event(std::move(event));
    }
    std::shared_ptr<Bridge> bridge;
    std::atomic<int> states{0};
    std::atomic<int> under_handle{0};
};

TEST_F(SessionControl, EngineEventsOfAnAutomaticStartAndASilentCallComeOutsideTheHandle) {
    SessionRun run(*service);
    auto& state = run->state();
    auto clock = std::make_shared<ManualClock>();
    auto probe = std::make_shared<HandleProbe>(std::make_shared<Bridge>(run->app(), clock));
    state.bridge = probe->bridge;
    state.engine->set_listener(probe);

    // The start reports "connecting" on its own thread.
    ASSERT_TRUE(call_detection_actions(run->app()).start_session("de", std::nullopt));
    ASSERT_TRUE(service->wait_stream_connections(1));
    ASSERT_TRUE(run->call("stop_session"));

    // Five quiet minutes of a live call end it on a thread of its own, whose
    // engine stop reports "stopped" before the stop emits it once more.
    probe->bridge->on_event(event::State{SessionState::Live});
    const auto states = run.states().size();
    for (auto passed = 0s; passed <= 300s; passed += 1s) {
        clock->advance(1s);
        probe->bridge->on_event(event::Level{.level = 0.0f, .channel = Channel::Speaker});
    }
    run->shell().wait_events("state", states + 2);
    EXPECT_EQ(run.payloads("error").back()["code"], "call_silent");
    EXPECT_GE(probe->states.load(), 3);
    EXPECT_EQ(probe->under_handle.load(), 0);
}

}  // namespace
}  // namespace lorva::lib
