// The engine's session control against a scripted server on loopback:
// starting, rolling back, stopping, controls, the server's switch to
// continuous audio, a refused session, and silence after Stopped.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <latch>

#include <unistd.h>

#include "session_url.hpp"
#include "engine_fixture.hpp"
#include "lorva/log.hpp"

namespace lorva::engine::testing {
namespace {

// A server, a listener and an engine with one fake source per channel. Members are built in this
// order and destroyed in reverse: the engine's configuration needs the server's port, so the
// server comes first, and the engine goes away before the server. `speaker` and `mic` are borrowed
// pointers to sources handed over to the engine, so they must not be used after the engine is
// gone.
struct Rig {
    ScriptedServer server;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<SourceJournal> journal = std::make_shared<SourceJournal>();
    Engine engine{config_for(server), short_timings()};
    FakeSource* speaker = nullptr;
    FakeSource* mic = nullptr;

    // With `mic_error` set, the mic's start is journalled and then fails with that text; the
    // speaker can still start.
    explicit Rig(std::optional<std::string> mic_error = std::nullopt) {
        engine.set_listener(listener);
        auto s = std::make_unique<FakeSource>(Channel::Speaker, journal);
        auto m = std::make_unique<FakeSource>(Channel::Mic, journal, FakeSource::Script{}, mic_error);
        // The raw pointers have to be taken before the moves below, which leave `s` and `m` empty.
        speaker = s.get();
        mic = m.get();
        engine.attach_source(Channel::Speaker, std::move(s));
        engine.attach_source(Channel::Mic, std::move(m));
    }
};

TEST(SessionUrl, TrailingSlashesGoThenTheTokenAsGiven) {
    EXPECT_EQ(session_url("wss://api.example/v1/stream///", "t0k"), "wss://api.example/v1/stream?token=t0k");
    // The token is appended without percent-encoding: `+` and `=` come out unchanged.
    EXPECT_EQ(session_url("wss://api.example/v1/stream", "a+b="), "wss://api.example/v1/stream?token=a+b=");
    EXPECT_EQ(session_url("", "x"), "?token=x");
}

TEST(Engine, StartTwiceRefusesTheSecondAndEmitsNothing) {
    Rig rig;
    ASSERT_TRUE(rig.engine.start_session("m-1", "tok"));
    auto second = rig.engine.start_session("m-2", "tok");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "session already running");
    EXPECT_EQ(states_of(*rig.listener).front(), SessionState::Connecting);
    // Counts Connecting alone instead of comparing the whole list, because the first session is
    // live and may report further states meanwhile. A second Connecting could only come from the
    // refused call.
    EXPECT_EQ(std::ranges::count(states_of(*rig.listener), SessionState::Connecting), 1);
    EXPECT_TRUE(rig.engine.is_running());
    rig.engine.stop_session();
    EXPECT_FALSE(rig.engine.is_running());
}

TEST(Engine, StopWithoutASessionStopsEverySourceAndReportsStopped) {
    Rig rig;
    rig.engine.stop_session();
    auto entries = rig.journal->entries();
    // The order in which the two sources are stopped is not part of the contract, so the entries
    // are sorted before comparing. Neither source was started; FakeSource::stop copes with that,
    // having no thread to join and no sink to drop.
    std::ranges::sort(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"Mic stop", "Speaker stop"}));
    EXPECT_EQ(states_of(*rig.listener), (std::vector<SessionState>{SessionState::Stopped}));
}

TEST(Engine, ASourceThatCannotStartRollsTheSessionBack) {
    Rig rig("permission: no microphone");
    auto started = rig.engine.start_session("m-1", "tok");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "permission: no microphone");
    EXPECT_FALSE(rig.engine.is_running());
    // `running()` means that the source holds a sink. It is false whether the speaker was never
    // started or was started and stopped again. Reading it through the borrowed pointer relies on
    // the engine keeping its sources after a failed start.
    EXPECT_FALSE(rig.speaker->running());
    // Whatever the order, a source started in this call was stopped again.
    auto entries = rig.journal->entries();
    // With the speaker first, the mic's failure undoes it: three entries. With the mic first, its
    // failure ends the start at once: one entry. In neither case is the mic stopped, since a
    // source whose start failed has nothing to undo.
    if (entries.front() == "Speaker start")
        EXPECT_EQ(entries, (std::vector<std::string>{"Speaker start", "Mic start", "Speaker stop"}));
    else
        EXPECT_EQ(entries, (std::vector<std::string>{"Mic start"}));
    // The failure is reported through the return value, so the listener sees no Stopped after the
    // Connecting.
    EXPECT_EQ(states_of(*rig.listener), (std::vector<SessionState>{SessionState::Connecting}));
}

TEST(Engine, ControlsReachTheServiceAndAreDroppedWithoutASession) {
    Rig rig;
    // None of these calls may be queued for a later session. If one were, the count of eight
    // messages below would be exceeded or the hello would not match.
    rig.engine.pause();
    rig.engine.resume();
    rig.engine.request_suggestion("hint");
    rig.engine.regenerate("s-1", 2);
    rig.engine.set_features(true, true, true);
    rig.engine.set_language(std::nullopt, "de");  // no session: only the configuration

    ASSERT_TRUE(rig.engine.start_session("m-7", "tok"));
    // Waits for the hello, the first message of the connection, so that the controls below are
    // sent over a session already under way.
    ASSERT_TRUE(eventually([&] { return received_messages(rig.server).size() >= 1; }));
    rig.engine.set_features(true, false, true);
    rig.engine.pause();
    rig.engine.resume();
    rig.engine.request_suggestion("why?");
    rig.engine.request_suggestion(std::nullopt);
    rig.engine.regenerate("s-9", 3);
    rig.engine.set_language("fr", "es");
    ASSERT_TRUE(eventually([&] { return received_messages(rig.server).size() >= 8; }));
    auto messages = received_messages(rig.server);
    // One hello plus seven controls: features, pause, resume, two suggestion requests, regenerate
    // and language. No source pushes audio here, so nothing else is mixed in.
    ASSERT_EQ(messages.size(), 8u);
    ASSERT_TRUE(messages[0].has_hello());
    EXPECT_EQ(messages[0].hello().meeting_id(), "m-7");
    // The language call made before the session replaced both values of the configuration: `en`
    // became no source at all and `ru` became `de`.
    EXPECT_FALSE(messages[0].hello().langs().has_source());
    EXPECT_EQ(messages[0].hello().langs().target(), "de");
    const auto& f = messages[1].control().set_features();
    EXPECT_TRUE(f.translation());
    EXPECT_FALSE(f.prompter());
    // The third argument of set_features was true, yet with the prompter off this flag is expected
    // to arrive as false.
    EXPECT_FALSE(f.prompter_manual());
    EXPECT_TRUE(messages[2].control().pause());
    EXPECT_TRUE(messages[3].control().resume());
    EXPECT_EQ(messages[4].control().request_suggestion().hint(), "why?");
    EXPECT_FALSE(messages[4].control().request_suggestion().has_spare());
    // A missing hint must leave the field unset, which is different from sending an empty string.
    EXPECT_FALSE(messages[5].control().request_suggestion().has_hint());
    EXPECT_EQ(messages[6].control().regenerate().suggestion_id(), "s-9");
    EXPECT_EQ(messages[6].control().regenerate().mode(), 3);
    EXPECT_EQ(messages[7].control().langs().source(), "fr");
    EXPECT_EQ(messages[7].control().langs().target(), "es");
    rig.engine.stop_session();
}

TEST(Engine, SessionReadySwitchesBothPipelinesToContinuousAudioAndBack) {
    log::Capture capture;
    Rig rig;
    ASSERT_TRUE(rig.engine.start_session("m-1", "tok"));
    ASSERT_TRUE(eventually([&] { return rig.server.accepted() == 1; }));
    // Sends the switch and returns once the engine has logged it, so audio pushed afterwards meets
    // the new mode. Looking at the last record matters on the second call, when the record of the
    // first switch is still in the capture.
    auto ready = [&](bool continuous) {
        ref::ServerMessage m;
        m.mutable_session_ready()->set_continuous_audio(continuous);
        rig.server.send(m.SerializeAsString());
        return eventually([&] {
            auto records = capture.find("server session ready", "engine");
            return !records.empty() && records.back().field("continuous") == (continuous ? "true" : "false");
        });
    };
    ASSERT_TRUE(ready(true));
    // 320 samples at 16000 Hz are 20 ms, which makes one frame, stamped 5000.
    rig.mic->push(AudioChunk{std::vector<float>(320, 0.001f), 5000, 16000, 1, Channel::Mic});
    // 640 samples are 40 ms and make two frames of 20 ms, stamped 7000 and 7020 and numbered 0 and
    // 1. Sequence numbers run per channel, so the mic's frame is also number 0.
    rig.speaker->push(AudioChunk{std::vector<float>(640, 0.001f), 7000, 16000, 1, Channel::Speaker});
    ASSERT_TRUE(ready(false));
    // 256 ms of pure silence, following on from the mic's first 20 ms. With continuous audio off
    // it must add no frame to the three expected below.
    rig.mic->push(AudioChunk{std::vector<float>(4096, 0.0f), 5020, 16000, 1, Channel::Mic});
    rig.engine.stop_session();

    std::vector<std::tuple<int, uint32_t, uint64_t>> frames;
    auto frames_received = [&] {
        // Each poll decodes everything received so far, so the list is rebuilt to avoid counting a
        // frame twice.
        frames.clear();
        for (auto& m : received_messages(rig.server))
            if (m.has_audio()) frames.emplace_back(m.audio().channel(), m.audio().seq(), m.audio().t_ms());
        return frames.size() >= 3;
    };
    ASSERT_TRUE(eventually(frames_received));
    // The two channels may interleave in any order on the wire. Sorting puts channel 1, the
    // speaker, before channel 2, the mic, and then goes by sequence number.
    std::ranges::sort(frames);
    EXPECT_EQ(frames, (std::vector<std::tuple<int, uint32_t, uint64_t>>{{1, 0, 7000}, {1, 1, 7020}, {2, 0, 5000}}));
    EXPECT_TRUE(rig.listener->of<v1::Transcript>().empty());
}

TEST(Engine, ARefusedSessionReportsStoppedButStaysRunningUntilStopped) {
    struct Case {
        unsigned status;
        const char* code;
        const char* message;
    };
    // The client's Error and its Closed are ready at about the same time
    // (often both before the listener task starts), so each refusal is run
    // often enough to meet the orders in which they can be taken.
    constexpr int kRuns = 20;
    for (auto c : {Case{401, "session_unauthorized", "the server no longer accepts this session"},
                   Case{410, "meeting_ended", "this meeting has already ended"}}) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("status " + std::to_string(c.status) + ", run " + std::to_string(run));
            Rig rig;
            rig.server.set_script([&](int) { return ws::testing::ConnScript{c.status}; });
            ASSERT_TRUE(rig.engine.start_session("m-1", "tok"));
            // Waits for Connecting and the client's Stopped. An Error delivered after that Stopped
            // would fail the check of index 1 below.
            ASSERT_TRUE(eventually([&] { return states_of(*rig.listener).size() == 2; }));
            EXPECT_EQ(states_of(*rig.listener),
                      (std::vector<SessionState>{SessionState::Connecting, SessionState::Stopped}));
            EXPECT_TRUE(rig.engine.is_running());
            rig.engine.stop_session();
            EXPECT_FALSE(rig.engine.is_running());
            EXPECT_EQ(states_of(*rig.listener).back(), SessionState::Stopped);
            EXPECT_EQ(states_of(*rig.listener).size(), 3u);

            // Connecting, the refusal's one Error, the client's Stopped, then
            // the Stopped of stop_session, and nothing else.
            auto events = rig.listener->events();
            ASSERT_EQ(events.size(), 4u);
            // Gives nullopt for an event that is not a state, so a wrong event at that index fails
            // the comparison instead of dereferencing null.
            auto state_at = [&](std::size_t i) {
                auto* s = std::get_if<event::State>(&events[i]);
                return s ? std::optional<SessionState>(s->state) : std::nullopt;
            };
            EXPECT_EQ(state_at(0), SessionState::Connecting);
            auto* error = std::get_if<v1::Error>(&events[1]);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(*error, (v1::Error{c.code, false, c.message}));
            EXPECT_EQ(state_at(2), SessionState::Stopped);
            EXPECT_EQ(state_at(3), SessionState::Stopped);
        }
    }
}

// Holds the delivery of the first transcript until released.
class HoldingListener final : public EventListener {
public:
    void on_event(Event event) override {
        // `exchange` returns the old value, so only the first transcript enters the branch; other
        // events don't touch the flag. Later transcripts must pass by, because a latch may not be
        // counted down below zero.
        if (std::holds_alternative<v1::Transcript>(event) && !held_.exchange(true)) {
            entered_.count_down();
            release_.wait();
        }
        // The lock is taken only after the wait, so a held delivery does not block `events()` or a
        // delivery from another thread. The held transcript is therefore recorded when it is
        // released, not when it arrives.
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::latch entered_{1};
    std::latch release_{1};

private:
    std::atomic<bool> held_{false};
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

TEST(Engine, NoEventOfAStoppedSessionFollowsItsStopped) {
    ScriptedServer server;
    auto listener = std::make_shared<HoldingListener>();
    Engine engine(config_for(server), short_timings());
    engine.set_listener(listener);
    ASSERT_TRUE(engine.start_session("m-1", "tok"));
    ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
    for (const char* text : {"first", "second", "third"}) {
        ref::ServerMessage m;
        m.mutable_transcript()->set_text(text);
        server.send(m.SerializeAsString());
    }
    listener->entered_.wait();  // the first transcript is being delivered
    // The stop runs on its own thread because it may have to wait for the held delivery, which
    // only this thread can release. Calling it here directly could deadlock.
    std::jthread stopper([&] { engine.stop_session(); });
    std::this_thread::sleep_for(50ms);  // give the stop a chance to overtake the delivery
    listener->release_.count_down();
    // Joined by hand so that stop_session has returned before the events are read.
    stopper.join();
    std::this_thread::sleep_for(100ms);  // room for a stray late event

    auto events = listener->events();
    ASSERT_FALSE(events.empty());
    auto* last = std::get_if<event::State>(&events.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->state, SessionState::Stopped);
    // The delivery under way finished before the Stopped; whatever the
    // timing, nothing came after it and it came once.
    std::size_t stopped = 0, transcripts_before = 0;
    for (auto& e : events) {
        if (auto* s = std::get_if<event::State>(&e)) stopped += s->state == SessionState::Stopped;
        if (std::holds_alternative<v1::Transcript>(e)) ++transcripts_before;
    }
    EXPECT_EQ(stopped, 1u);
    // Only the first transcript is certain to be recorded. The second and third may be delivered
    // before the Stopped or dropped, depending on timing.
    EXPECT_GE(transcripts_before, 1u);
}

// The engine hands its timings to the streaming client whole: the pause
// after a drop starts over only once a connection stayed up `stable_after`.
TEST(Engine, TheStreamingClientGetsTheEnginesTimingsWhole) {
    struct Case {
        const char* what;
        ws::Duration stable_after;
        const char* next_pause;
    };
    // The expected pauses are the ends of the range in short_timings: 10 ms when the backoff
    // starts over, 80 ms when it stays at its maximum.
    for (auto c : {Case{"stayed up past stable_after", 50ms, "10"},
                   Case{"dropped before stable_after", 10000ms, "80"}}) {
        log::Capture capture;
        auto pauses = [&] {
            std::vector<std::string> out;
            for (const auto& r : capture.find("ws waiting before reconnecting", "ws")) out.push_back(*r.field("ms"));
            return out;
        };
        // Fixes the port before any server listens on it, so the first attempts are refused and
        // the backoff grows. A server then appears at the same address.
        const auto held = ws::testing::refused_port();
        const auto port = held.port();
        EngineConfig config;
        config.ws_url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/stream";
        StreamTimings timings = short_timings();
        timings.stable_after = c.stable_after;
        auto listener = std::make_shared<RecordingListener>();
        Engine engine(config, timings);
        engine.set_listener(listener);
        ASSERT_TRUE(engine.start_session("m-1", "tok"));
        // Four pauses are enough to get from 10 ms to the 80 ms limit, as in 10, 20, 40, 80.
        ASSERT_TRUE(eventually([&] { return pauses().size() >= 4; })) << c.what;  // grown to the maximum

        auto server = std::make_unique<ScriptedServer>(port);
        ASSERT_TRUE(eventually([&] { return server->accepted() == 1; })) << c.what;
        // Taken while the connection is up, so it is also the index of the first pause after the
        // drop.
        const auto before = pauses().size();
        // 150 ms lies between the two values of `stable_after`: longer than 50 ms, far shorter
        // than 10000 ms. The same uptime thus counts as stable in one case only.
        std::this_thread::sleep_for(150ms);
        server.reset();
        ASSERT_TRUE(eventually([&] { return pauses().size() > before; })) << c.what;
        EXPECT_EQ(pauses()[before], c.next_pause) << c.what;
        engine.stop_session();
    }
}

// The authority in the engine's config is the one the streaming client
// trusts besides the system's.
TEST(Engine, TheStreamingClientTrustsTheAuthorityOfTheConfig) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("lorva-engine-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto made = test_support::make_test_certificates(dir.string(), {{"localhost", "DNS:localhost"}});
    ASSERT_TRUE(made) << made.error();
    const auto& certs = *made;
    for (bool trusted : {true, false}) {
        log::Capture capture;
        ScriptedServer server(0, &certs.servers.at(0));
        EngineConfig config;
        config.ws_url = "wss://localhost:" + std::to_string(server.port()) + "/v1/stream";
        if (trusted) config.extra_ca_file = certs.ca_file;
        Engine engine(config, short_timings());
        ASSERT_TRUE(engine.start_session("m-1", "tok"));
        if (trusted) {
            // A received message shows that the handshake completed and the hello went through,
            // which is more than an open connection.
            ASSERT_TRUE(eventually([&] { return !server.received(0).binary.empty(); }));
        } else {
            ASSERT_TRUE(eventually([&] { return !capture.find("ws connect failed", "ws").empty(); }));
            // Checks the reason as well, so a connection that failed for some other cause does not
            // pass as a rejected certificate.
            EXPECT_NE(capture.find("ws connect failed", "ws")[0].field("error")->find("certificate verify failed"),
                      std::string::npos);
            EXPECT_EQ(server.accepted(), 0);
        }
        engine.stop_session();
    }
    std::filesystem::remove_all(dir);
}

// The ONNX Runtime library in the engine's config is the one each channel's
// detector is loaded from (in a child: the runtime is set up once per process).
TEST(Engine, TheChannelsLoadTheOnnxRuntimeOfTheConfig) {
    // The child exits with 0 only if the session started despite the missing library and exactly
    // two fallback warnings name the configured path, one for each channel. A channel that ignored
    // the configuration would leave `named` at 1 and the exit code at 1. The checks go through the
    // exit code because gtest expectations failing in the child would not reach the parent.
    EXPECT_EXIT(
        {
            log::Capture capture;
            ScriptedServer server;
            EngineConfig config = config_for(server);
            config.onnxruntime = "/nonexistent/libonnxruntime.so.1";
            Engine engine(config, short_timings());
            auto journal = std::make_shared<SourceJournal>();
            engine.attach_source(Channel::Mic, std::make_unique<FakeSource>(Channel::Mic, journal));
            engine.attach_source(Channel::Speaker, std::make_unique<FakeSource>(Channel::Speaker, journal));
            const bool started = static_cast<bool>(engine.start_session("m-1", "tok"));
            engine.stop_session();
            std::size_t named = 0;
            for (const auto& w : capture.find("silero unavailable, falling back to energy VAD", "engine::vad"))
                if (w.field("error").value_or("").find("/nonexistent/libonnxruntime.so.1") != std::string::npos) ++named;
            std::exit(started && named == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lorva::engine::testing
