// Connecting: back-off, refusals, time-outs, address rules and TLS.
#include "client_fixture.hpp"

namespace lorva::ws::testing {
namespace {

// Reads the back-off from the log, in order, instead of measuring time, so a slow machine cannot
// change the values. Each matching record must have an "ms" field, as it is dereferenced
// unchecked.
std::vector<std::string> pauses(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.find("ws waiting before reconnecting", "ws")) out.push_back(*record.field("ms"));
    return out;
}

// Follows from short_config: starting at 10 ms and doubling up to the 80 ms maximum gives 10, 20,
// 40, 80. The repeated 80s show that the cap holds.
const std::vector<std::string> kDoubling{"10", "20", "40", "80", "80", "80"};

TEST(WsConnect, RefusedPortIsRetriedAfterDoublingPauses) {
    log::Capture capture;
    const auto refused = refused_port();
    Client client(short_config("ws://127.0.0.1:" + std::to_string(refused.port()) + "/s?token=t"));
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= kDoubling.size(); }));
    auto seen = pauses(capture);
    // The client keeps retrying while the test reads the log, so there may be more than six
    // entries by now; only the first six are compared.
    seen.resize(kDoubling.size());
    EXPECT_EQ(seen, kDoubling);
    EXPECT_EQ(client.state(), ConnState::Reconnecting);
    auto failures = capture.find("ws connect failed", "ws");
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].level, log::Level::Warn);
    EXPECT_NE(failures[0].field("error")->find("TCP connect failed"), std::string::npos);

    // Stopping during a pause ends the client without a further attempt.
    client.stop();
    EXPECT_TRUE(client.reaches(ConnState::Closed));
    // The URL carries `token=t`, and no captured record, whatever its message, may show the query
    // parameter.
    for (const auto& record : capture.records())
        EXPECT_EQ(log::render(record).find("token="), std::string::npos) << record.message;
}

// Here the connection gets through the upgrade each time and is then dropped, yet the pauses must
// grow exactly as they do for a refused port.
TEST(WsConnect, PeerThatAcceptsAndDropsIsRetriedWithTheBackOff) {
    log::Capture capture;
    ScriptedServer server;
    server.set_script([](int) { return ConnScript{.drop_after_upgrade = true}; });
    Client client(short_config(server.url()));
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= kDoubling.size(); }));
    auto seen = pauses(capture);
    seen.resize(kDoubling.size());
    EXPECT_EQ(seen, kDoubling);  // the pause is not reset by an upgrade alone
    EXPECT_GE(server.accepted(), 5);
}

TEST(WsConnect, PauseStartsOverOnlyAfterAConnectionHeardFromTheServer) {
    log::Capture capture;
    const auto held = refused_port();
    const auto port = held.port();
    Client client(short_config("ws://127.0.0.1:" + std::to_string(port) + "/s?token=t"));
    // Four pauses are 10, 20, 40 and 80, so without a reset the next one would be 80 again. That
    // makes the "10" at the end proof of a reset.
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= 4; }));  // grown to the maximum

    // Held by pointer so that the test can destroy the server, and with it the connection, at a
    // moment of its choosing.
    auto server = std::make_unique<ScriptedServer>(port);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    ref::ServerMessage ready;
    ready.mutable_session_ready()->set_continuous_audio(true);
    server->send(server_bytes(ready));
    // Waits until the client has really delivered the message; otherwise the server could vanish
    // before anything was heard from it. With `stable_after` at 10 s, the message and not the
    // elapsed time is what resets the pause.
    ASSERT_TRUE(client.receive());
    // Taken while connected, so index `before` is the first pause after the drop.
    const auto before = pauses(capture).size();
    server.reset();
    ASSERT_TRUE(eventually([&] { return pauses(capture).size() > before; }));
    EXPECT_EQ(pauses(capture)[before], "10");
}

// Pings keep a connection from the idle limit but prove nothing about the
// service; staying up for `stable_after` does.
TEST(WsConnect, PauseStartsOverAfterAConnectionStayedUpButNotForPingsAlone) {
    struct Case {
        const char* what;
        std::chrono::milliseconds ping_every;
        Duration stable_after;
        const char* next_pause;
    };
    // The 150 ms wait below outlasts a `stable_after` of 50 ms, so the pause returns to 10. It
    // falls far short of 10000 ms, so the pause stays at 80, with or without pings.
    for (auto c : {Case{"silent, stayed up past stable_after", 0ms, 50ms, "10"},
                   Case{"silent, dropped before stable_after", 0ms, 10000ms, "80"},
                   Case{"pinged, dropped before stable_after", 5ms, 10000ms, "80"}}) {
        log::Capture capture;
        const auto held = refused_port();
        const auto port = held.port();
        auto config = short_config("ws://127.0.0.1:" + std::to_string(port) + "/s?token=t");
        config.timings.stable_after = c.stable_after;
        Client client(config);
        ASSERT_TRUE(eventually([&] { return pauses(capture).size() >= 4; })) << c.what;  // grown to the maximum

        auto server = std::make_unique<ScriptedServer>(port);
        server->set_script([&](int) { return ConnScript{.ping_every = c.ping_every}; });
        ASSERT_TRUE(client.reaches(ConnState::Connected)) << c.what;
        const auto before = pauses(capture).size();
        std::this_thread::sleep_for(150ms);
        // Makes sure the pinged case has really seen a fair number of pings before the connection
        // goes; otherwise it would only repeat the silent one.
        if (c.ping_every.count() > 0) {
            ASSERT_TRUE(eventually([&] { return server->pings_sent() >= 10; })) << c.what;
        }
        server.reset();
        ASSERT_TRUE(eventually([&] { return pauses(capture).size() > before; })) << c.what;
        EXPECT_EQ(pauses(capture)[before], c.next_pause) << c.what;
    }
}

// Statuses 401 and 410 are final: the client delivers one error message to the consumer, closes,
// and makes no second request.
TEST(WsConnect, RefusalsForGoodGiveOneErrorThenClosedWithoutReconnecting) {
    struct Case {
        unsigned status;
        const char* code;
        const char* message;
    };
    for (auto c : {Case{401, "session_unauthorized", "the server no longer accepts this session"},
                   Case{410, "meeting_ended", "this meeting has already ended"}}) {
        log::Capture capture;
        ScriptedServer server;
        server.set_script([&](int) { return ConnScript{.status = c.status}; });
        Client client(short_config(server.url()));
        auto first = client.receive();
        ASSERT_TRUE(first);
        const auto* error = std::get_if<v1::Error>(&first->msg);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(*error, (v1::Error{c.code, false, c.message}));
        EXPECT_TRUE(client.reaches(ConnState::Closed));
        EXPECT_EQ(client.receive(), std::nullopt);  // the queue closed with nothing more
        // Checked after the client has reached Closed, so a retry would already have shown up in
        // the count.
        EXPECT_EQ(server.requests(), 1);
        auto refused = capture.find("ws: the server refused the session for good", "ws");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].field("code"), c.code);
    }
}

TEST(WsConnect, OtherRefusalsAreRetried) {
    log::Capture capture;
    ScriptedServer server;
    // `n` counts connections from 0: 0 and 1 get 403, 2 gets 500, and 3 gets 101 and succeeds.
    // Hence exactly three failures are logged by the time the client is connected.
    server.set_script([](int n) { return ConnScript{.status = n < 2 ? 403u : (n < 3 ? 500u : 101u)}; });
    Client client(short_config(server.url()));
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    auto failures = capture.find("ws connect failed", "ws");
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_NE(failures[0].field("error")->find("403"), std::string::npos);
    EXPECT_NE(failures[2].field("error")->find("500"), std::string::npos);
}

TEST(WsConnect, UnansweredUpgradeOrTlsHandshakeTimesOut) {
    for (const char* scheme : {"ws", "wss"}) {
        log::Capture capture;
        // Listens but never accepts: TCP completes, then nothing is ever
        // answered, neither the upgrade nor the TLS client hello.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        auto config = short_config(std::string(scheme) + "://127.0.0.1:" +
                                   std::to_string(silent.local_endpoint().port()) + "/?token=t");
        config.timings.connect_timeout = 100ms;
        Client client(config);
        // Waiting for two time-outs shows that the client tries again after the first one.
        ASSERT_TRUE(eventually([&] { return count(capture, "ws connect timed out") >= 2; })) << scheme;
        // The limit is logged in whole seconds, so 100 ms appears as "0".
        EXPECT_EQ(capture.find("ws connect timed out", "ws")[0].field("secs"), "0") << scheme;
        // A timed-out attempt is logged as a time-out only, not as a failed connect as well.
        EXPECT_EQ(count(capture, "ws connect failed"), 0u) << scheme;
        EXPECT_EQ(client.state(), ConnState::Reconnecting) << scheme;
    }
}

TEST(WsConnect, AddressesOutsideTheRulesAreRefusedBeforeAnyTraffic) {
    struct Case {
        const char* url;
        const char* error;
    };
    for (auto c : {Case{"ws://192.0.2.1:9/?token=t", "only to loopback"},
                   Case{"ws://127.0.0.1:9/?token=a b", "spaces or control characters"},
                   Case{"https://127.0.0.1/?token=t", "not a ws:// or wss://"}}) {
        log::Capture capture;
        Client client(short_config(c.url));
        ASSERT_TRUE(eventually([&] { return count(capture, "ws connect failed") >= 1; }));
        EXPECT_NE(capture.find("ws connect failed", "ws")[0].field("error")->find(c.error), std::string::npos)
            << c.url;
    }
}

// Creates a test root and a server certificate for each test and deletes them afterwards. The
// certificate names only `DNS:localhost`, which both tests below depend on.
class WsTls : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("lorva-ws-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        auto made = test_support::make_test_certificates(dir_.string(), {{"localhost", "DNS:localhost"}});
        ASSERT_TRUE(made) << made.error();
        certs_ = *made;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    test_support::TestCertificates certs_;
};

TEST_F(WsTls, VerifiedConnectionToTheRightHostWorks) {
    ScriptedServer server(0, &certs_.servers.at(0));
    // The host must be "localhost" to match the certificate, and the test root must be passed as
    // the extra CA because the system roots do not include it.
    auto config = short_config(server.url("wss", "localhost"));
    config.extra_ca_file = certs_.ca_file;
    Client client(config);
    ASSERT_TRUE(client.reaches(ConnState::Connected));
    // Being connected does not mean the server has read anything yet, so wait for the first binary
    // message, which must be the hello.
    ASSERT_TRUE(eventually([&] { return !server.received(0).binary.empty(); }));
    EXPECT_EQ(parse(server.received(0).binary[0]).msg_case(), ref::ClientMessage::kHello);
}

TEST_F(WsTls, WrongHostNameOrUnknownRootIsRefused) {
    struct Case {
        const char* host;
        bool trust_test_ca;
    };
    // Each case breaks one condition only. The first trusts the root but connects to an address
    // the certificate does not name; the second uses the right name but does not know the root.
    for (auto c : {Case{"127.0.0.1", true}, Case{"localhost", false}}) {
        log::Capture capture;
        ScriptedServer server(0, &certs_.servers.at(0));
        auto config = short_config(server.url("wss", c.host));
        if (c.trust_test_ca) config.extra_ca_file = certs_.ca_file;
        Client client(config);
        // Two failures show that a certificate error is retried and not treated as final.
        ASSERT_TRUE(eventually([&] { return count(capture, "ws connect failed") >= 2; }));
        EXPECT_NE(capture.find("ws connect failed", "ws")[0].field("error")->find("certificate verify failed"),
                  std::string::npos)
            << c.host;
        // Despite at least two attempts, the server has counted no accepted connection, so the
        // client gave up during the TLS handshake, before any upgrade.
        EXPECT_EQ(server.accepted(), 0);
        EXPECT_NE(client.state(), ConnState::Connected);
    }
}

}  // namespace
}  // namespace lorva::ws::testing
