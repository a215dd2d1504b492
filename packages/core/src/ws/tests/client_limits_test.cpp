// Bounds of the streaming client: the size of a message, a full inbound
// queue against the stop, the queue during a connection attempt, and
// addresses that can never work.
#include "client_fixture.hpp"

namespace lorva::ws::testing {
namespace {

ref::ServerMessage transcript_of(std::string text) {
    ref::ServerMessage message;
    message.mutable_transcript()->set_text(std::move(text));
    return message;
}

ref::ServerMessage server_error(const char* code) {
    ref::ServerMessage message;
    message.mutable_error()->set_code(code);
    message.mutable_error()->set_message("from the server");
    return message;
}

std::string text_of(const std::optional<v1::ServerMessage>& message) {
    if (!message) return "(none)";
    if (const auto* t = std::get_if<v1::Transcript>(&message->msg)) return t->text;
    if (const auto* e = std::get_if<v1::Error>(&message->msg)) return "error:" + e->code;
    return "(other)";
}

// ---- message size -----------------------------------------------------------

TEST(WsInboundLimits, AMessageOverTheLimitEndsTheConnectionAndIsNeverDelivered) {
    struct Case {
        const char* what;
        std::size_t text_bytes;
        bool delivered;
    };
    for (auto c : {Case{"just under the limit", kMaxMessageBytes - 1024, true},
                   Case{"over the limit", kMaxMessageBytes + 1, false},
                   Case{"four times the limit", 4 * kMaxMessageBytes, false}}) {
        log::Capture capture;
        ScriptedServer server;
        Client client(short_config(server.url()));
        ASSERT_TRUE(client.reaches(ConnState::Connected)) << c.what;
        const std::string big(c.text_bytes, 'a');
        server.send(server_bytes(transcript_of(big)));
        if (c.delivered) {
            auto got = client.receive();
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(text_of(got), big) << c.what;
            EXPECT_EQ(count(capture, "ws read error"), 0u) << c.what;
            EXPECT_EQ(server.accepted(), 1) << c.what;
            continue;
        }
        ASSERT_TRUE(eventually([&] { return count(capture, "ws read error") >= 1; })) << c.what;
        ASSERT_TRUE(eventually([&] { return server.accepted() >= 2; })) << c.what;  // and reconnects
        server.send(server_bytes(transcript_of("small")));
        EXPECT_EQ(text_of(client.receive()), "small") << c.what;  // the big one never came
    }
}

// ---- a full inbound queue and the stop --------------------------------------

// Fills the client's inbound queue (nobody reads it) with transcripts
// "t0".."t<n-2>" and, last, a server Error, whose warning shows that the
// client has read it and is putting it into the queue.
void send_and_wait_until_read(ScriptedServer& server, const log::Capture& capture, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i) server.send(server_bytes(transcript_of("t" + std::to_string(i))));
    server.send(server_bytes(server_error("quota_exceeded")));
    ASSERT_TRUE(eventually([&] { return count(capture, "server error") == 1; }));
}

// What the reader finds once the client is gone: the queue's messages in
// order, then its end.
std::vector<std::string> drain(Client& client) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 2 * kQueueCapacity; ++i) {
        auto next = client.receive();
        if (!next) break;
        out.push_back(text_of(next));
    }
    return out;
}

std::vector<std::string> transcripts(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("t" + std::to_string(i));
    return out;
}

TEST(WsInboundLimits, StopEndsTheClientWhileAServerMessageWaitsForRoom) {
    log::Capture capture;
    ScriptedServer server;
    Client client(short_config(server.url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // One more than the queue holds: the client waits with the last one.
    send_and_wait_until_read(server, capture, kQueueCapacity + 1);

    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    EXPECT_TRUE(eventually([&] { return server.received(0).close_frame; }));  // a proper close
    auto expected = transcripts(kQueueCapacity);
    expected.push_back("error:quota_exceeded");  // the one that waited, then the end
    EXPECT_EQ(drain(client), expected);
}

TEST(WsInboundLimits, StopEndsTheClientWhileARefusalWaitsForRoom) {
    log::Capture capture;
    auto server = std::make_unique<ScriptedServer>();
    const auto port = server->port();
    Client client(short_config(server->url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // Exactly what the queue holds; the last one was read, so all are in it.
    send_and_wait_until_read(*server, capture, kQueueCapacity);
    server.reset();

    server = std::make_unique<ScriptedServer>(port);
    server->set_script([](int) { return ConnScript{.status = 401}; });
    ASSERT_TRUE(eventually([&] { return count(capture, "ws: the server refused the session for good") == 1; }));

    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    auto expected = transcripts(kQueueCapacity - 1);
    expected.push_back("error:quota_exceeded");
    expected.push_back("error:session_unauthorized");
    EXPECT_EQ(drain(client), expected);
    EXPECT_EQ(server->requests(), 1);
}

v1::ClientMessage large_frame(uint32_t seq) {
    auto message = frame(seq);
    std::get<v1::AudioFrame>(message.msg).pcm.assign(64 * 1024, '\0');
    return message;
}

TEST(WsInboundLimits, StopWhileTheBacklogGoesToAPeerThatNeverReadsEndsWithoutWaitingForTheSend) {
    log::Capture capture;
    const auto held = refused_port();
    const auto port = held.port();
    auto config = short_config("ws://127.0.0.1:" + std::to_string(port) + "/s?token=t");
    // Longer than any wait of the test: only the stop can end the sending.
    config.timings.send_timeout = 600s;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    // Far more than the socket buffers of a peer that never reads can take.
    for (uint32_t seq = 0; seq < 320; ++seq) client.send_waiting(large_frame(seq));
    const auto pauses = count(capture, "ws waiting before reconnecting");
    ASSERT_TRUE(eventually([&] { return count(capture, "ws waiting before reconnecting") >= pauses + 2; }));

    ScriptedServer server(port);
    server.set_script([](int) { return ConnScript{.stall = true}; });
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.stop();
    EXPECT_TRUE(client.reaches(ConnState::Closed));
    EXPECT_EQ(count(capture, "ws send timed out; reconnecting"), 0u);
    // The server may register the connection a moment after the client saw it.
    EXPECT_TRUE(eventually([&] { return server.accepted() >= 1; }));
    EXPECT_EQ(server.accepted(), 1);
}

// ---- the queue during a connection attempt ----------------------------------

// Listens but never accepts: TCP completes and the upgrade is never
// answered, so the client's first attempt lasts until the listener closes.
class HangingService {
public:
    HangingService() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/s?token=t"; }
    // Resets the connections still waiting to be accepted.
    void close() { acceptor_.close(); }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

WsConfig hanging_config(const HangingService& service) {
    auto config = short_config(service.url());
    config.timings.connect_timeout = 600s;  // the attempt ends when the test closes the listener
    return config;
}

TEST(WsConnectBacklog, FramesSentDuringAHangingAttemptAreKeptAndSentInOrder) {
    log::Capture capture;
    HangingService service;
    const auto port = service.port();
    Client client(hanging_config(service));
    ASSERT_EQ(client.state(), ConnState::Connecting);

    // Twice as many as the queue holds, at a steady pace, as capture does.
    constexpr uint32_t kFrames = 2 * kQueueCapacity;
    std::size_t refused = 0;
    for (uint32_t seq = 0; seq < kFrames; ++seq) {
        if (client.handle.outbound.try_send(frame(seq)) != rt::TrySend::Ok) ++refused;
        std::this_thread::sleep_for(4ms);
    }
    if (client.handle.outbound.try_send({v1::SegmentEnd{2, 0, kFrames * 20}}) != rt::TrySend::Ok) ++refused;
    EXPECT_EQ(refused, 0u);
    // All of it during the first attempt.
    EXPECT_EQ(client.state(), ConnState::Connecting);
    EXPECT_EQ(count(capture, "ws connect failed") + count(capture, "ws connect timed out"), 0u);

    service.close();
    ScriptedServer server(port);
    ASSERT_TRUE(eventually([&] { return server.received(0).binary.size() >= kFrames + 2; }));
    std::vector<std::string> expected{"hello"};
    for (uint32_t seq = 0; seq < kFrames; ++seq) expected.push_back("frame:" + std::to_string(seq));
    expected.push_back("segment_end");
    std::vector<std::string> got;
    for (const auto& bytes : server.received(0).binary) got.push_back(label(parse(bytes)));
    EXPECT_EQ(got, expected);
}

TEST(WsConnectBacklog, DroppingEveryOutboundSenderDuringAHangingAttemptEndsTheClient) {
    HangingService service;
    Client client(hanging_config(service));
    client.send(frame(0));
    client.handle.outbound.reset();
    EXPECT_TRUE(client.reaches(ConnState::Closed));
}

// ---- addresses that can never work ------------------------------------------

TEST(WsUnusableUrl, FailsTheSessionAtOnceWithOneErrorAndNoRetry) {
    struct Case {
        const char* url;
        const char* reason;
    };
    for (auto c : {Case{"ws://192.0.2.1:9/s?token=t", "plain ws:// is allowed only to loopback addresses"},
                   Case{"ws://127.0.0.1:9/s?token=a b", "the streaming address holds spaces or control characters"},
                   Case{"ws://127.0.0.1:9/s?token=a\r\nX-Injected: 1",
                        "the streaming address holds spaces or control characters"}}) {
        log::Capture capture;
        Client client(short_config(c.url));
        auto first = client.receive();
        ASSERT_TRUE(first) << c.url;
        const auto* error = std::get_if<v1::Error>(&first->msg);
        ASSERT_NE(error, nullptr) << c.url;
        EXPECT_EQ(*error, (v1::Error{std::string(kUnusableAddressCode), false, c.reason})) << c.url;
        EXPECT_TRUE(client.reaches(ConnState::Closed)) << c.url;
        EXPECT_EQ(client.receive(), std::nullopt) << c.url;  // nothing more, and the queue ended

        EXPECT_EQ(count(capture, "ws connect failed"), 1u) << c.url;
        EXPECT_EQ(count(capture, "ws waiting before reconnecting"), 0u) << c.url;
        auto gave_up = capture.find("ws: the streaming address can never work", "ws");
        ASSERT_EQ(gave_up.size(), 1u) << c.url;
        EXPECT_EQ(gave_up[0].level, log::Level::Warn);
        EXPECT_EQ(gave_up[0].field("code"), kUnusableAddressCode);
        for (const auto& record : capture.records())
            EXPECT_EQ(log::render(record).find("token="), std::string::npos) << record.message;
    }
}

}  // namespace
}  // namespace lorva::ws::testing
