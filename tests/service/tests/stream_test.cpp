// The streaming endpoint, driven by a raw WebSocket client: scripted server
// messages arrive, client messages are recorded in order, faults behave as
// scripted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "lorva/test_service/fixture.hpp"
#include "ws_client.hpp"

namespace lorva::test_service {
namespace {

using testing::WsClient;
namespace v1 = lorva_ref::v1;

// Drives a real test service over loopback and compares what the client sees with what the service
// recorded. A stream test usually queues a script, connects, exchanges protobuf messages, then
// waits on the service before reading its records, since client and service progress
// independently. StreamTest shares one service between its tests and resets it before each, while
// the DevModeTest cases start their own with dev mode on. Small helpers build the usual messages
// and probe whether a port can be bound. In these tests connect returns an error code, so a false
// result means success.
v1::ClientMessage hello(const std::string& meeting_id) {
    v1::ClientMessage m;
    auto* h = m.mutable_hello();
    h->set_meeting_id(meeting_id);
    h->set_client_version("0.1.4");
    h->mutable_features();
    h->mutable_langs()->set_target("de");
    return m;
}

// Only the text varies; the other fields are fixed, with the same utterance id that the
// translation in the first test uses.
v1::ServerMessage transcript(const std::string& text) {
    v1::ServerMessage m;
    auto* t = m.mutable_transcript();
    t->set_utterance_id("u1");
    t->set_channel(1);
    t->set_text(text);
    t->set_is_final(true);
    t->set_t_end(1200);
    return m;
}

// 0 when a socket with SO_REUSEADDR, as most servers set it, could bind the
// loopback port; else the errno.
int bind_error(std::uint16_t port) {
    // If no socket can be made, fd is -1 and bind fails as well, so the result is still an error
    // and not 0.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The errno is saved here because the close that follows may overwrite it.
    int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Starting the service once per suite saves a start per test. The reset in SetUp is what keeps
// scripts and records of one test out of the next.
class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }
    static inline std::unique_ptr<TestService> service;
};

// Covers both directions on one connection. The script's wait counts are totals since the
// connection began: wait_messages(3) is met by hello, audio and pause together, not by three
// further messages.
TEST_F(StreamTest, ScriptedMessagesArriveAndClientMessagesAreRecordedInOrder) {
    v1::ServerMessage translation;
    translation.mutable_translation()->set_utterance_id("u1");
    translation.mutable_translation()->set_text("Hallo");
    service->script_stream({{.steps = {step::wait_messages(1), step::send(transcript("hello")),
                                       step::send(translation), step::wait_messages(3), step::close(1000, "bye")}}});

    WsClient client(service->port());
    // The token holds a literal plus and an escaped slash, so the record can show that only
    // percent escapes are decoded.
    ASSERT_FALSE(client.connect("/ws?token=tok+en%2F1"));
    client.send(hello("m-1"));
    auto first = client.read();
    ASSERT_FALSE(first.ec);
    EXPECT_TRUE(first.binary);
    v1::ServerMessage got;
    ASSERT_TRUE(got.ParseFromString(first.bytes));
    EXPECT_EQ(got.transcript().text(), "hello");
    auto second = client.read();
    // Parsing clears the message first, so got can be reused and holds nothing of the transcript.
    ASSERT_TRUE(got.ParseFromString(second.bytes));
    EXPECT_EQ(got.translation().text(), "Hallo");

    v1::ClientMessage audio;
    audio.mutable_audio()->set_channel(2);
    audio.mutable_audio()->set_seq(7);
    audio.mutable_audio()->set_pcm(std::string(640, '\x01'));
    audio.mutable_audio()->set_t_ms(140);
    client.send(audio);
    v1::ClientMessage pause;
    pause.mutable_control()->set_pause(true);
    client.send(pause);
    // Beast reports a finished close handshake as the error "closed"; the code the server sent is
    // then found in reason().
    auto closing = client.read();
    EXPECT_EQ(closing.ec, boost::beast::websocket::error::closed);
    EXPECT_EQ(client.ws().reason().code, 1000);

    // Seeing the close on the client does not prove that the service has completed its record, so
    // wait before reading it.
    ASSERT_TRUE(service->wait_stream_ended(1));
    auto connections = service->stream_connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_EQ(c.token, "tok+en/1");  // raw token: "+" stays
    // "closed" marks an end by the script's close step; a close frame from the client is recorded
    // as "close".
    EXPECT_EQ(c.end, "closed");
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_TRUE(c.messages[0].has_hello());
    EXPECT_EQ(c.messages[0].hello().meeting_id(), "m-1");
    EXPECT_EQ(c.messages[1].audio().seq(), 7u);
    EXPECT_EQ(c.messages[1].audio().pcm().size(), 640u);
    EXPECT_TRUE(c.messages[2].control().pause());
    // The JSON view names the fields.
    EXPECT_EQ(c.json["messages"][0]["json"]["hello"]["langs"]["target"], "de");
    EXPECT_EQ(c.json["messages"][2]["json"]["control"]["pause"], true);
}

// Runs with a close code and without one, on connections that have no script.
TEST_F(StreamTest, ClientCloseFramesAreRecordedWithAndWithoutCode) {
    for (bool with_code : {true, false}) {
        // Each pass starts with empty records, so the count of 1 and index 0 below mean this
        // pass's connection.
        service->reset();
        WsClient client(service->port());
        ASSERT_FALSE(client.connect("/ws?token=t"));
        client.send(hello("m"));
        ASSERT_TRUE(service->wait_stream_messages(1));
        // A default close_reason sends a close frame without a payload, which must be recorded as
        // no code at all rather than as zero.
        client.close(with_code ? boost::beast::websocket::close_reason(1001) : boost::beast::websocket::close_reason());
        ASSERT_TRUE(service->wait_stream_ended(1));
        auto c = service->stream_connections().at(0);
        EXPECT_EQ(c.end, "close");
        EXPECT_EQ(c.close_code.has_value(), with_code);
        if (with_code) {
            EXPECT_EQ(*c.close_code, 1001u);
        }
    }
}

TEST_F(StreamTest, RefusedUpgradesAnswerTheScriptedStatus) {
    for (unsigned status : {401u, 410u, 403u, 500u}) {
        // Queued anew in each pass, so the next connection gets this status.
        service->script_stream({{.refuse_status = status}});
        WsClient client(service->port());
        auto ec = client.connect("/ws?token=t");
        EXPECT_TRUE(ec) << status;
        EXPECT_EQ(client.response.result_int(), status);
    }
    // Queuing a script does not clear the records, so all four refusals are still there, in order:
    // index 2 is the 403.
    auto connections = service->stream_connections();
    ASSERT_EQ(connections.size(), 4u);
    EXPECT_EQ(connections[2].refused_status, 403u);
    EXPECT_EQ(connections[2].end, "refused");
}

// With no script in place the service itself refuses: 401 for a missing token on the right path,
// 404 for another path even with a token.
TEST_F(StreamTest, MissingTokenOrWrongPathIsRefused) {
    WsClient no_token(service->port());
    EXPECT_TRUE(no_token.connect("/ws"));
    EXPECT_EQ(no_token.response.result_int(), 401u);
    WsClient wrong_path(service->port());
    EXPECT_TRUE(wrong_path.connect("/other?token=t"));
    EXPECT_EQ(wrong_path.response.result_int(), 404u);
}

TEST_F(StreamTest, DropEndsTheConnectionWithoutACloseFrame) {
    // Waiting for the hello first lets the upgrade and the send succeed, so that the failure shows
    // up in the read.
    service->script_stream({{.steps = {step::wait_messages(1), step::drop()}}});
    WsClient client(service->port());
    ASSERT_FALSE(client.connect("/ws?token=t"));
    client.send(hello("m"));
    auto r = client.read();
    EXPECT_TRUE(r.ec);
    // Beast gives "closed" only after a close handshake, so another error shows that the
    // connection ended without one.
    EXPECT_NE(r.ec, boost::beast::websocket::error::closed);
    ASSERT_TRUE(service->wait_stream_ended(1));
    EXPECT_EQ(service->stream_connections().at(0).end, "dropped");
}

TEST_F(StreamTest, SilentServerSendsNothingUntilKicked) {
    WsClient client(service->port());
    ASSERT_FALSE(client.connect("/ws?token=t"));
    client.send(hello("m"));
    // Makes sure that the service has the connection and its hello before the kick, which then
    // reports one connection ended.
    ASSERT_TRUE(service->wait_stream_messages(1));
    EXPECT_EQ(service->kick_stream(), 1u);
    auto r = client.read();  // the first thing the client sees is the end
    EXPECT_TRUE(r.ec);
    EXPECT_TRUE(r.bytes.empty());
}

TEST_F(StreamTest, PingOnlyServerSendsPingsAndNoData) {
    // Pings every 5 ms and no steps, so the client has only control frames to see.
    service->script_stream({{.ping_every = std::chrono::milliseconds(5)}});
    WsClient client(service->port());
    ASSERT_FALSE(client.connect("/ws?token=t"));
    EXPECT_TRUE(client.read_pings(3));
    EXPECT_GE(client.pings, 3u);
}

TEST_F(StreamTest, UndecodableMessageIsSentAsScripted) {
    const std::string garbage("\x0a\x05\x61\x62", 4);  // a length beyond the end
    service->script_stream(
        {{.steps = {step::send_bytes(garbage), step::send_text("text frame"), step::send(transcript("after"))}}});
    WsClient client(service->port());
    ASSERT_FALSE(client.connect("/ws?token=t"));
    // The read succeeds because WebSocket does not look inside the payload; only the protobuf
    // parse below fails.
    auto bad = client.read();
    ASSERT_FALSE(bad.ec);
    EXPECT_EQ(bad.bytes, garbage);
    v1::ServerMessage m;
    EXPECT_FALSE(m.ParseFromString(bad.bytes));
    auto text = client.read();
    EXPECT_FALSE(text.binary);
    EXPECT_EQ(text.bytes, "text frame");
    // A valid message after the bad one and the text frame shows that neither ended the
    // connection.
    auto good = client.read();
    ASSERT_TRUE(m.ParseFromString(good.bytes));
    EXPECT_EQ(m.transcript().text(), "after");
}

TEST_F(StreamTest, SlowUpgradeAndScriptsApplyToConnectionsInOrder) {
    StreamScript slow{.accept_delay = std::chrono::milliseconds(200)};
    // One entry per connection: the first is refused, the second is delayed, and the third finds
    // no entry left.
    service->script_stream({{.refuse_status = 401}, slow});
    WsClient refused(service->port());
    EXPECT_TRUE(refused.connect("/ws?token=t"));
    // Taken after the refused attempt, so only the delayed upgrade is timed. The check is a lower
    // bound, and a slow machine cannot break it.
    auto before = std::chrono::steady_clock::now();
    WsClient accepted(service->port());
    EXPECT_FALSE(accepted.connect("/ws?token=t"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    WsClient defaulted(service->port());  // beyond the script: the default accepts
    EXPECT_FALSE(defaulted.connect("/ws?token=t"));
}

// The second connection uses another token, so a single record with "t2" proves that the first
// one's record is gone.
TEST_F(StreamTest, RestartKeepsThePortAndForgetsTheRecords) {
    WsClient before(service->port());
    ASSERT_FALSE(before.connect("/ws?token=t"));
    auto port = service->port();
    service->restart();
    EXPECT_EQ(service->port(), port);
    EXPECT_TRUE(before.read().ec);  // the old connection died with the process
    WsClient after(service->port());
    ASSERT_FALSE(after.connect("/ws?token=t2"));
    after.send(hello("m2"));
    ASSERT_TRUE(service->wait_stream_messages(1));
    auto connections = service->stream_connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].token, "t2");
}

TEST_F(StreamTest, WhileKilledItsPortsRefuseConnectionsAndNoOtherProgramCanTakeThem) {
    // Copied before the kill, to be compared with the ports after the restart.
    const std::uint16_t ports[] = {service->port(), service->tls_port(), service->tls_wrong_host_port()};
    service->kill();
    for (auto port : ports) {
        WsClient probe(port);
        // The plain client serves for the TLS ports too, since the refusal comes at the TCP
        // connect, before any TLS would start.
        EXPECT_EQ(probe.connect("/ws?token=t"), boost::asio::error::connection_refused) << port;
        // Refused connections together with a failing bind mean that the port is still held by a
        // socket that does not listen.
        EXPECT_EQ(bind_error(port), EADDRINUSE) << port;
    }
    service->restart();
    EXPECT_EQ(service->port(), ports[0]);
    EXPECT_EQ(service->tls_port(), ports[1]);
    EXPECT_EQ(service->tls_wrong_host_port(), ports[2]);
    WsClient after(service->port());
    EXPECT_FALSE(after.connect("/ws?token=t"));
}

}  // namespace
}  // namespace lorva::test_service

namespace lorva::test_service {
namespace {

namespace v1 = lorva_ref::v1;

// Walks through a whole meeting: create it, stream audio with the token it returned, collect the
// answers, then end it and check the bill.
TEST(DevModeTest, AudioIsAnsweredWithTranscriptsTranslationsAndSuggestions) {
    TestService service(ServiceOptions{.dev = true});
    auto session = service.create_session();
    auto meeting = service.request("POST", "/meetings", R"({"platform_hint":"linux","target_lang":"de"})",
                                   {{"Authorization", "Bearer " + session.access}, {"Content-Type", "application/json"}});
    ASSERT_EQ(meeting.status, 200u);
    testing::WsClient client(service.port());
    ASSERT_FALSE(client.connect("/ws?token=" + meeting.json()["ws_token"].get<std::string>()));

    // This local variable hides the helper function of the same name for the rest of the test.
    v1::ClientMessage hello;
    hello.mutable_hello()->set_meeting_id(meeting.json()["meeting_id"]);
    hello.mutable_hello()->mutable_langs()->set_target("de");
    client.send(hello);
    v1::ServerMessage m;
    ASSERT_TRUE(m.ParseFromString(client.read().bytes));
    // Empty bytes would also parse, as an empty message, so this check is the one that proves the
    // answer came.
    EXPECT_TRUE(m.has_session_ready());

    // 150 frames at 20 ms steps: the last starts at 149 * 20 = 2980 ms and the audio ends at 3000
    // ms, the t_end expected below.
    for (std::uint32_t seq = 0; seq < 150; ++seq) {
        v1::ClientMessage frame;
        frame.mutable_audio()->set_channel(1);
        frame.mutable_audio()->set_seq(seq);
        frame.mutable_audio()->set_pcm(std::string(640, '\0'));
        frame.mutable_audio()->set_t_ms(seq * 20);
        client.send(frame);
    }
    bool final_transcript = false, translation = false, suggestion_done = false;
    // The three answers may come in any order and mixed with others, such as transcripts that are
    // not final. A read error ends the test instead of looping on.
    while (!(final_transcript && translation && suggestion_done)) {
        auto r = client.read();
        ASSERT_FALSE(r.ec);
        ASSERT_TRUE(m.ParseFromString(r.bytes));
        if (m.has_transcript() && m.transcript().is_final()) {
            final_transcript = true;
            EXPECT_EQ(m.transcript().t_end(), 3000u);
        }
        // The prefix carries the target language set in the hello. The flag follows the latest
        // translation, so one without the prefix would set it back to false.
        if (m.has_translation()) translation = m.translation().text().starts_with("[de] ");
        if (m.has_suggestion() && m.suggestion().done()) suggestion_done = true;
    }

    auto end = service.request("POST", "/meetings/" + meeting.json()["meeting_id"].get<std::string>() + "/end",
                               R"({"duration_sec":95})",
                               {{"Authorization", "Bearer " + session.access}, {"Content-Type", "application/json"}});
    // 95 seconds are one full minute and 35 seconds; the started minute is billed too, which makes
    // 2.
    EXPECT_EQ(end.json()["minutes_billed"], 2);
    EXPECT_FALSE(end.json()["summary"].get<std::string>().empty());
}

TEST(DevModeTest, EmailCodeIsPrintedToTheOutput) {
    TestService service(ServiceOptions{.dev = true});
    auto sent = service.request("POST", "/auth/magic", R"({"email":"ann@example.com"})",
                                {{"Content-Type", "application/json"}});
    ASSERT_EQ(sent.status, 200u);
    auto code = service.email_code("ann@example.com");
    ASSERT_TRUE(code);
    const std::string prefix = "lorva-test-service: e-mail code for ann@example.com: ";
    std::optional<std::string> printed;
    // Skips unrelated output lines. If the output ends without a match, printed stays empty and
    // the final comparison fails, because code is known to hold a value.
    while (auto line = service.output_line())
        if (line->starts_with(prefix)) {
            printed = line->substr(prefix.size());
            break;
        }
    EXPECT_EQ(printed, code);
}

}  // namespace
}  // namespace lorva::test_service
