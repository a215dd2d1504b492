// The client against the project's test service (a separate process on
// loopback), with short timings.
#include "client_fixture.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::ws::testing {
namespace {

namespace svc = lorva::test_service;

// Gives the length of each logged pause in order, as text. The field is dereferenced without a
// check, so a pause record without "ms" would be undefined behaviour here.
std::vector<std::string> pauses(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.find("ws waiting before reconnecting", "ws")) out.push_back(*record.field("ms"));
    return out;
}

// Call this only while the client cannot connect: a connected client logs no pauses, and the wait
// would run out. Two new records are asked for because a whole attempt lies between them, so what
// was queued before the call has been taken into the backlog by then. A failed ASSERT leaves only
// this helper; the calling test goes on.
void wait_two_pauses(const log::Capture& capture) {
    const auto before = count(capture, "ws waiting before reconnecting");
    ASSERT_TRUE(eventually([&] { return count(capture, "ws waiting before reconnecting") >= before + 2; }));
}

std::vector<std::string> trace(const svc::ReceivedConnection& connection) {
    std::vector<std::string> out;
    for (const auto& m : connection.messages) out.push_back(label(m));
    return out;
}

// Each pause doubles the one before, from 10 ms to 80; the next doubling would give 160 and is
// held at 80. The repeated 80s show that the cap stays.
const std::vector<std::string> kDoubling{"10", "20", "40", "80", "80", "80"};

// One service process serves the whole suite, which is why it is static. Tests may kill it or
// script it freely, since SetUp brings it back and clears it before each of them.
class WsAgainstService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<svc::TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override {
        service->restart();  // a test may have left it killed
        // Also empties the list of recorded connections, so a test can count from zero and find
        // its first connection at index 0.
        service->reset();
    }
    static std::string url() { return service->ws_url() + "?token=secret-token"; }
    // With the first pause equal to the longest, doubling has no effect and every pause lasts 200
    // ms.
    static WsConfig steady(std::string address) {
        auto config = short_config(std::move(address));
        config.timings.backoff_initial = config.timings.backoff_max = 200ms;
        return config;
    }
    static inline std::unique_ptr<svc::TestService> service;
};

TEST_F(WsAgainstService, RefusedPortGivesTheBackOffSequence) {
    log::Capture capture;
    service->kill();
    Client client(short_config(url()));
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= kDoubling.size(); }));
    auto seen = pauses(capture);
    // The client keeps retrying while the test looks, so more than six pauses may be logged; only
    // the first six are compared.
    seen.resize(kDoubling.size());
    EXPECT_EQ(seen, kDoubling);
    EXPECT_EQ(client.state(), ConnState::Reconnecting);
    client.stop();
    EXPECT_TRUE(client.reaches(ConnState::Closed));
}

// A connection that opens and is dropped at once must not start the back-off over, otherwise the
// pauses would read 10, 10, 10.
TEST_F(WsAgainstService, AcceptAndDropIsRetriedWithTheBackOff) {
    log::Capture capture;
    service->set_stream_default({.steps = {svc::step::drop()}});
    Client client(short_config(url()));
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= kDoubling.size(); }));
    auto seen = pauses(capture);
    seen.resize(kDoubling.size());
    EXPECT_EQ(seen, kDoubling);
    EXPECT_GE(service->stream_connections().size(), 5u);
}

TEST_F(WsAgainstService, RefusalsForGoodEndTheClientOthersAreRetried) {
    struct Case {
        unsigned status;
        const char* code;
        const char* message;
    };
    for (auto c : {Case{401, "session_unauthorized", "the server no longer accepts this session"},
                   Case{410, "meeting_ended", "this meeting has already ended"}}) {
        // Without this the second case would also count the connection of the first, and the check
        // for exactly one would fail.
        service->reset();
        service->script_stream({{.refuse_status = c.status}});
        Client client(short_config(url()));
        auto first = client.receive();
        ASSERT_TRUE(first);
        ASSERT_TRUE(std::holds_alternative<v1::Error>(first->msg));
        EXPECT_EQ(std::get<v1::Error>(first->msg), (v1::Error{c.code, false, c.message}));
        EXPECT_TRUE(client.reaches(ConnState::Closed));
        // An empty result means the queue has ended: the error was the last message, and no retry
        // follows.
        EXPECT_EQ(client.receive(), std::nullopt);
        EXPECT_EQ(service->stream_connections().size(), 1u);
    }
    service->reset();
    service->script_stream({{.refuse_status = 403}, {.refuse_status = 403}});
    Client client(short_config(url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // Two refused attempts and the one that succeeded; the service records refused ones too.
    EXPECT_EQ(service->stream_connections().size(), 3u);
}

TEST_F(WsAgainstService, KillAndRestartGivesHelloLatestControlsThenBacklogInOrder) {
    log::Capture capture;
    Client client(steady(url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    client.send(control_of(v1::Pause{}));
    client.send(control_of(v1::Langs{std::nullopt, "en"}));
    client.send(control_of(v1::SetFeatures{true, true, false}));
    for (uint32_t seq = 0; seq < 3; ++seq) client.send(frame(seq));
    // The hello, three controls and three frames.
    ASSERT_TRUE(service->wait_stream_messages(7));
    EXPECT_EQ(trace(service->stream_connections()[0]),
              (std::vector<std::string>{"hello", "pause", "langs:en", "features", "frame:0", "frame:1", "frame:2"}));
    EXPECT_EQ(service->stream_connections()[0].token, "secret-token");

    service->kill();
    // Sending before the client has noticed the loss could put frames into the dying connection
    // instead of the backlog.
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    for (uint32_t seq = 3; seq < 6; ++seq) client.send(frame(seq));
    client.send(control_of(v1::Resume{}));
    client.send(control_of(v1::Langs{std::nullopt, "de"}));
    // A request is neither replayed like the latest controls nor kept like the frames, so it is
    // absent from the trace below.
    client.send(control_of(v1::RequestSuggestion{}));
    client.send({v1::SegmentEnd{2, 0, 120}});
    wait_two_pauses(capture);

    service->restart();
    // The hello, three controls, three frames and the segment end. "features" was sent only before
    // the kill, so its arrival shows that the client remembers it.
    ASSERT_TRUE(service->wait_stream_messages(8));
    EXPECT_EQ(trace(service->stream_connections()[0]),
              (std::vector<std::string>{"hello", "resume", "langs:de", "features", "frame:3", "frame:4", "frame:5",
                                        "segment_end"}));
}

TEST_F(WsAgainstService, The1501stBackloggedMessageDropsTheOldest) {
    log::Capture capture;
    service->kill();
    Client client(steady(url()));
    ASSERT_TRUE(client.reaches(ConnState::Reconnecting));
    // Sequence numbers 0 to 1500 make 1501 frames, one more than the backlog keeps, so frame 0
    // goes.
    for (uint32_t seq = 0; seq <= 1500; ++seq) client.send_waiting(frame(seq));
    wait_two_pauses(capture);
    service->restart();
    ASSERT_TRUE(service->wait_stream_messages(1501, 30s));
    auto got = trace(service->stream_connections()[0]);
    // The hello does not count towards the backlog: 1 + 1500 messages, with the last frame at
    // index 1500.
    ASSERT_EQ(got.size(), 1501u);
    EXPECT_EQ(got[0], "hello");
    EXPECT_EQ(got[1], "frame:1");
    EXPECT_EQ(got[1500], "frame:1500");
}

TEST_F(WsAgainstService, SilentServerIsDroppedAtTheIdleLimit) {
    log::Capture capture;
    auto config = short_config(url());
    config.timings.idle_timeout = 200ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // The client's own sending must not count as hearing from the server.
    client.send(frame(0));
    ASSERT_TRUE(eventually([&] { return count(capture, "ws: nothing heard from the server; reconnecting") >= 1; }));
    EXPECT_TRUE(service->wait_stream_connections(2));
}

TEST_F(WsAgainstService, PingingServerIsKept) {
    log::Capture capture;
    service->set_stream_default({.ping_every = 20ms});
    auto config = short_config(url());
    config.timings.idle_timeout = 1000ms;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // Well past three idle limits, counted by the client's own pause records
    // of a second client on a refused port (no sleeping in the test itself).
    const auto other_port = refused_port();
    log::Capture clock_capture;
    Client clock(steady("ws://127.0.0.1:" + std::to_string(other_port.port()) + "/?token=t"));
    // Fifteen pauses of 200 ms lie between the first and the sixteenth record, which makes 3000
    // ms, three times the idle limit.
    ASSERT_TRUE(eventually([&] { return count(clock_capture, "ws waiting before reconnecting") >= 16; }));
    EXPECT_EQ(count(capture, "ws: nothing heard from the server; reconnecting"), 0u);
    EXPECT_EQ(service->stream_connections().size(), 1u);
    EXPECT_EQ(client.state(), ConnState::Connected);
}

TEST_F(WsAgainstService, UndecodableMessageIsSkipped) {
    log::Capture capture;
    ref::ServerMessage transcript;
    transcript.mutable_transcript()->set_text("hello");
    // The script waits for the hello, then sends bytes that do not decode, a text message and a
    // good transcript. The transcript arriving first shows that both others were passed over, and
    // only the undecodable one is logged as bad.
    service->script_stream({{.steps = {svc::step::wait_messages(1), svc::step::send_bytes("\xff\xff\xff"),
                                       svc::step::send_text("ignored"), svc::step::send(transcript)}}});
    Client client(short_config(url()));
    auto first = client.receive();
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<v1::Transcript>(first->msg));
    EXPECT_EQ(std::get<v1::Transcript>(first->msg).text, "hello");
    EXPECT_EQ(count(capture, "bad server frame"), 1u);
    EXPECT_EQ(client.state(), ConnState::Connected);
    EXPECT_EQ(service->stream_connections().size(), 1u);
}

TEST_F(WsAgainstService, StopWhileConnectedSendsQueuedMessagesThenACloseFrame) {
    Client client(short_config(url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    for (uint32_t seq = 0; seq < 20; ++seq) client.send(frame(seq));
    client.stop();
    ASSERT_TRUE(client.reaches(ConnState::Closed));
    // The service is another process and may see the end later than the client reports Closed, so
    // its record is read only after this wait.
    ASSERT_TRUE(service->wait_stream_ended(1));
    auto connection = service->stream_connections()[0];
    EXPECT_EQ(connection.end, "close");
    EXPECT_FALSE(connection.close_code);
    auto got = trace(connection);
    // The hello and twenty frames; nothing queued before the stop was lost.
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[20], "frame:19");
}

TEST_F(WsAgainstService, WssWithTheTestAuthorityWorksAndAWrongHostIsRefused) {
    {
        auto config = short_config(service->wss_url() + "?token=t");
        config.extra_ca_file = service->ca_file();
        Client client(config);
        ASSERT_TRUE(client.reaches(ConnState::Connected));
        ASSERT_TRUE(service->wait_stream_messages(1));
        EXPECT_TRUE(service->stream_connections()[0].tls);
    }
    service->reset();
    log::Capture capture;
    auto config = short_config(service->wss_wrong_host_url() + "?token=t");
    // The test authority is trusted here as well, so the failure comes from the host name and not
    // from an unknown issuer.
    config.extra_ca_file = service->ca_file();
    Client client(config);
    // A second failure shows that a bad certificate is retried and does not end the session for
    // good.
    ASSERT_TRUE(eventually([&] { return count(capture, "ws connect failed") >= 2; }));
    EXPECT_NE(capture.find("ws connect failed", "ws")[0].field("error")->find("certificate verify failed"),
              std::string::npos);
    // The TLS handshake fails before any upgrade request is sent, so the token never leaves the
    // client.
    EXPECT_TRUE(service->stream_connections().empty());
}

}  // namespace
}  // namespace lorva::ws::testing
