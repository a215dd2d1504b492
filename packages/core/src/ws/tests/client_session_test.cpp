// A running session: replay after reconnecting, backlog, idle limit,
// server frames and stopping.
#include <latch>

#include "client_fixture.hpp"

namespace lorva::ws::testing {
namespace {

// A compact trace of what a connection received: "hello", "pause",
// "resume", "langs:<target>", "features", "frame:<seq>", "segment_end".
std::vector<std::string> trace(const Received& received) {
    std::vector<std::string> out;
    for (const auto& bytes : received.binary) out.push_back(label(parse(bytes)));
    return out;
}

v1::ClientMessage langs(const char* target) { return control_of(v1::Langs{std::nullopt, target}); }

// Messages sent while disconnected enter the backlog as they are taken from
// the queue, during an attempt or a pause. Waiting for two more pauses after
// the last send makes sure they were.
void wait_two_pauses(const log::Capture& capture) {
    const auto before = count(capture, "ws waiting before reconnecting");
    ASSERT_TRUE(eventually([&] { return count(capture, "ws waiting before reconnecting") >= before + 2; }));
}

WsConfig steady_pauses(std::string url) {
    auto config = short_config(std::move(url));
    config.timings.backoff_initial = config.timings.backoff_max = 200ms;
    return config;
}

TEST(WsSession, AfterARestartHelloThenLatestControlsThenBacklogWithContinuousSeq) {
    log::Capture capture;
    const auto held = refused_port();
    const auto port = held.port();
    auto server = std::make_unique<ScriptedServer>(port);
    Client client(steady_pauses(server->url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.send(control_of(v1::Pause{}));
    client.send(langs("en"));
    client.send(control_of(v1::SetFeatures{true, false, true}));
    for (uint32_t seq = 0; seq < 3; ++seq) client.send(frame(seq));
    ASSERT_TRUE(eventually([&] { return server->received(0).binary.size() == 7; }));
    EXPECT_EQ(trace(server->received(0)),
              (std::vector<std::string>{"hello", "pause", "langs:en", "features", "frame:0", "frame:1", "frame:2"}));

    server.reset();  // killed mid-stream
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    for (uint32_t seq = 3; seq < 6; ++seq) client.send(frame(seq));
    client.send(control_of(v1::Resume{}));             // replaces the pause
    client.send(langs("de"));                           // replaces "en"
    client.send(control_of(v1::RequestSuggestion{}));   // lost while disconnected
    client.send({v1::SegmentEnd{2, 0, 120}});
    client.send({v1::LocalTranscript{2, "lost", 0, 10, true}});
    wait_two_pauses(capture);

    server = std::make_unique<ScriptedServer>(port);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    ASSERT_TRUE(eventually([&] { return server->received(0).binary.size() >= 8; }));
    EXPECT_EQ(trace(server->received(0)),
              (std::vector<std::string>{"hello", "resume", "langs:de", "features", "frame:3", "frame:4", "frame:5",
                                        "segment_end"}));
    auto hello = parse(server->received(0).binary[0]).hello();
    EXPECT_EQ(hello.meeting_id(), "m-1");
    EXPECT_EQ(hello.client_version(), "0.1.4");
}

TEST(WsSession, BacklogKeepsTheNewest1500) {
    const auto held = refused_port();
    const auto port = held.port();
    log::Capture capture;
    auto config = steady_pauses("ws://127.0.0.1:" + std::to_string(port) + "/s?token=t");
    ASSERT_EQ(config.timings.max_backlog, 1500u);
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    for (uint32_t seq = 0; seq <= 1500; ++seq) client.send_waiting(frame(seq));
    wait_two_pauses(capture);

    ScriptedServer server(port);
    ASSERT_TRUE(eventually([&] { return server.received(0).binary.size() >= 1501; }));
    auto got = trace(server.received(0));
    EXPECT_EQ(got.size(), 1501u);
    EXPECT_EQ(got[0], "hello");
    EXPECT_EQ(got[1], "frame:1");  // the oldest was dropped
    EXPECT_EQ(got[1500], "frame:1500");
}

TEST(WsSession, SilentServerIsDroppedEvenWhileTheClientSends) {
    log::Capture capture;
    ScriptedServer server;
    auto config = short_config(server.url());
    config.timings.idle_timeout = 200ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.send(frame(0));
    ASSERT_TRUE(eventually([&] { return count(capture, "ws: nothing heard from the server; reconnecting") >= 1; }));
    EXPECT_EQ(capture.find("ws: nothing heard from the server; reconnecting", "ws")[0].field("secs"), "0");
    EXPECT_TRUE(eventually([&] { return server.accepted() >= 2; }));  // and reconnects
}

TEST(WsSession, PingingServerIsKept) {
    log::Capture capture;
    ScriptedServer server;
    server.set_script([](int) { return ConnScript{.ping_every = 20ms}; });
    auto config = short_config(server.url());
    config.timings.idle_timeout = 1000ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // Three idle limits' worth of pings and nothing else.
    ASSERT_TRUE(eventually([&] { return server.pings_sent() >= 150; }));
    EXPECT_EQ(count(capture, "ws: nothing heard from the server; reconnecting"), 0u);
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(client.state(), ConnState::Connected);
}

TEST(WsSession, ServerFramesAreDeliveredAndUndecodableOnesSkipped) {
    log::Capture capture;
    ScriptedServer server;
    Client client(short_config(server.url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));

    server.send("\xff\xff\xff", true);
    server.send("text is ignored", false);
    ref::ServerMessage error;
    error.mutable_error()->set_code("quota_exceeded");
    error.mutable_error()->set_message("no minutes left");
    server.send(server_bytes(error));
    ref::ServerMessage transcript;
    transcript.mutable_transcript()->set_text("hello there");
    server.send(server_bytes(transcript));

    auto first = client.receive();
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<v1::Error>(first->msg));
    EXPECT_EQ(std::get<v1::Error>(first->msg).code, "quota_exceeded");
    auto second = client.receive();
    ASSERT_TRUE(second);
    ASSERT_TRUE(std::holds_alternative<v1::Transcript>(second->msg));
    EXPECT_EQ(std::get<v1::Transcript>(second->msg).text, "hello there");

    ASSERT_EQ(count(capture, "bad server frame"), 1u);
    EXPECT_TRUE(capture.find("bad server frame", "ws")[0].field("error"));
    auto server_error = capture.find("server error", "ws");
    ASSERT_EQ(server_error.size(), 1u);
    EXPECT_EQ(server_error[0].field("code"), "quota_exceeded");
    EXPECT_EQ(server_error[0].field("msg"), "no minutes left");
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(client.state(), ConnState::Connected);
}

TEST(WsSession, StopSendsWhatIsQueuedThenACloseFrameWithoutCode) {
    ScriptedServer server;
    Client client(short_config(server.url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    for (uint32_t seq = 0; seq < 50; ++seq) client.send(frame(seq));
    client.send({v1::SegmentEnd{2, 0, 1000}});
    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    ASSERT_TRUE(eventually([&] { return server.received(0).close_frame; }));
    auto got = trace(server.received(0));
    ASSERT_EQ(got.size(), 52u);
    EXPECT_EQ(got[50], "frame:49");
    EXPECT_EQ(got[51], "segment_end");
    EXPECT_FALSE(server.received(0).close_had_code);
}

TEST(WsSession, StopDoesNotHangOnAPeerThatNeverAnswersTheClose) {
    ScriptedServer server;
    server.set_script([](int) { return ConnScript{.stall = true}; });
    auto config = short_config(server.url());
    config.timings.send_timeout = 100ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.stop();
    EXPECT_TRUE(client.reaches(ConnState::Closed));
}

// Holds every worker of the client's run time until destroyed, so that what
// the test queues meanwhile is all there when the client looks next.
class HeldWorkers {
public:
    explicit HeldWorkers(rt::Runtime& runtime) {
        for (int i = 0; i < rt::Runtime::kWorkers; ++i)
            boost::asio::post(runtime.executor(), [gate = gate_] {
                gate->started.count_down();
                gate->release.wait();
            });
        gate_->started.wait();
    }
    ~HeldWorkers() { gate_->release.count_down(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

private:
    struct Gate {
        std::latch started{rt::Runtime::kWorkers};
        std::latch release{1};
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

v1::ClientMessage large_frame(uint32_t seq) {
    auto message = frame(seq);
    std::get<v1::AudioFrame>(message.msg).pcm.assign(64 * 1024, '\0');
    return message;
}

TEST(WsSession, StopOnAPeerThatNeverReadsCountsWhatItDropped) {
    log::Capture capture;
    ScriptedServer server;
    server.set_script([](int) { return ConnScript{.stall = true}; });
    auto config = short_config(server.url());
    config.timings.send_timeout = 500ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // The state is Connected a moment before the hello is out. A server
    // message that reached the reader shows the client in its live loop, so
    // that the stop finds it there however long the queueing below takes.
    ref::ServerMessage ready;
    ready.mutable_transcript()->set_text("ready");
    server.send(server_bytes(ready));
    ASSERT_TRUE(client.receive());
    // At the stop the client sends what is queued within the close deadline:
    // the small frames first, then the large ones, which together are far
    // more than the socket buffers of a peer that never reads can take.
    constexpr uint32_t kSmall = 32;
    {
        HeldWorkers held(client.runtime);
        for (uint32_t seq = 0; seq < kSmall; ++seq) client.send(frame(seq));
        for (uint32_t seq = kSmall; seq < kQueueCapacity; ++seq) client.send(large_frame(seq));
        client.stop();
    }
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    auto dropped = capture.find("ws stop: queued messages dropped", "ws");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, log::Level::Warn);
    const auto n = std::stoul(std::string(*dropped[0].field("count")));
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, kQueueCapacity - kSmall);  // every small frame was sent
}

// A stop between attempts sends nothing: what was kept and what is still
// queued are all dropped, and counted.
TEST(WsSession, AStopBetweenAttemptsCountsWhatItDropped) {
    log::Capture capture;
    const auto held = refused_port();
    Client client(steady_pauses("ws://127.0.0.1:" + std::to_string(held.port()) + "/s?token=t"));
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    constexpr uint32_t kFrames = 20;
    for (uint32_t seq = 0; seq < kFrames; ++seq) client.send(frame(seq));
    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    auto dropped = capture.find("ws stop: queued messages dropped", "ws");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].field("count"), std::to_string(kFrames));
}

// A stop while a new connection is being sent the backlog drops the
// connection and what is left of the backlog, and counts it.
TEST(WsSession, AStopWhileTheBacklogGoesOutCountsWhatItDropped) {
    log::Capture capture;
    const auto held = refused_port();
    const auto port = held.port();
    Client client(steady_pauses("ws://127.0.0.1:" + std::to_string(port) + "/s?token=t"));
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    // Far more than the socket buffers of a peer that never reads can take.
    constexpr uint32_t kFrames = 200;
    for (uint32_t seq = 0; seq < kFrames; ++seq) client.send_waiting(large_frame(seq));
    wait_two_pauses(capture);

    std::optional<ScriptedServer> server;
    {
        HeldWorkers held(client.runtime);  // no upgrade request before the script is set
        server.emplace(port);
        server->set_script([](int) { return ConnScript{.stall = true}; });
    }
    ASSERT_TRUE(eventually([&] { return server->accepted() >= 1; }));
    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    auto dropped = capture.find("ws stop: queued messages dropped", "ws");
    ASSERT_EQ(dropped.size(), 1u);
    const auto n = std::stoul(std::string(*dropped[0].field("count")));
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, kFrames);
}

TEST(WsSession, DroppingEveryOutboundSenderEndsTheClient) {
    ScriptedServer server;
    Client client(short_config(server.url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.send(frame(0));
    client.handle.outbound.reset();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    const std::vector<std::string> expected{"hello", "frame:0"};
    EXPECT_TRUE(eventually([&] { return trace(server.received(0)) == expected; }));
    EXPECT_EQ(trace(server.received(0)), expected);
    EXPECT_FALSE(server.received(0).close_frame);
}

}  // namespace
}  // namespace lorva::ws::testing
