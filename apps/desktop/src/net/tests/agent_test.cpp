// One agent from many threads: connections kept alive and reused, never one
// connection cache used by two transfers at once; and the bounds on answers.
#include "lorva/net/http.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace lorva::net;
using namespace std::chrono_literals;
using lorva::net::testing::Connections;
using lorva::net::testing::LoopbackServer;
using lorva::net::testing::ReceivedRequest;
using lorva::net::testing::Reply;

namespace {

Reply echo_target(const ReceivedRequest& r) { return Reply{.body = "answer to " + r.target}; }

TEST(SharedAgent, SequentialRequestsReuseOneConnection) {
    LoopbackServer server(echo_target, std::nullopt, Connections::KeepAlive);
    Client client(ClientSettings{});
    for (int i = 0; i < 100; ++i) {
        auto res = client.send({.url = server.url() + "/n" + std::to_string(i)});
        ASSERT_TRUE(res) << res.error();
        ASSERT_EQ(res->body, "answer to /n" + std::to_string(i));
    }
    EXPECT_EQ(server.requests().size(), 100u);
    EXPECT_EQ(server.connections(), 1u);

    // A copy is the same agent; a fresh connection is not kept.
    Client copy = client;
    ASSERT_TRUE(copy.send({.url = server.url() + "/copy"}));
    EXPECT_EQ(server.connections(), 1u);
    Request fresh{.url = server.url() + "/fresh"};
    fresh.fresh_connection = true;
    ASSERT_TRUE(client.send(fresh));
    ASSERT_TRUE(client.send({.url = server.url() + "/after"}));
    EXPECT_EQ(server.connections(), 2u);
}

TEST(SharedAgent, EveryAgentKeepsItsOwnConnections) {
    LoopbackServer server(echo_target, std::nullopt, Connections::KeepAlive);
    Client a(ClientSettings{});
    Client b(ClientSettings{});
    ASSERT_TRUE(a.send({.url = server.url() + "/a"}));
    ASSERT_TRUE(b.send({.url = server.url() + "/b"}));
    ASSERT_TRUE(a.send({.url = server.url() + "/a"}));
    ASSERT_TRUE(b.send({.url = server.url() + "/b"}));
    EXPECT_EQ(server.connections(), 2u);
}

// Many threads on one agent at once, each request on a connection no other
// transfer uses meanwhile. Run under ThreadSanitizer as well.
TEST(SharedAgent, ConcurrentRequestsOnOneAgent) {
    LoopbackServer server(echo_target, std::nullopt, Connections::KeepAlive);
    const Client client(ClientSettings{});
    constexpr int kThreads = 8;
    constexpr int kEach = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                Request req{.url = server.url() + target};
                req.timeout = 30s;
                auto res = client.send(req);
                if (!res || res->status != 200 || res->body != "answer to " + target) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.requests().size(), std::size_t{kThreads * kEach});
    // Connections are kept: at most one per transfer handle that ever ran at
    // once, and the idle pool keeps eight.
    EXPECT_LE(server.connections(), std::size_t{kThreads * 2});

    // Afterwards one thread alone still rides a kept connection.
    const auto before = server.connections();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.send({.url = server.url() + "/alone"}));
    EXPECT_EQ(server.connections(), before);
}

// A body that keeps coming, one byte every 50 ms: the read limit alone never
// ends it; the lowest speed does.
TEST(HttpBounds, TrickledBodyEndsBelowTheLowestSpeed) {
    LoopbackServer server([](const ReceivedRequest&) {
        return Reply{.body = std::string(2000, 'x'), .byte_gap = 50ms};
    });
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/trickle"};
    req.timeout = 0ms;
    req.read_timeout = 1s;
    req.min_bytes_per_second = 100;
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "http: slower than 100 bytes/s for the read time-out");

    // The same body at speed arrives whole.
    LoopbackServer fast([](const ReceivedRequest&) { return Reply{.body = std::string(2000, 'x')}; });
    req.url = fast.url() + "/fast";
    auto whole = client.send(req);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->body.size(), 2000u);
}

// An announced body past the cap is refused before any of it is read (the
// server would take 100 s to send it); one within it comes whole.
TEST(HttpBounds, AnnouncedBodyPastTheCapIsRefusedAtOnce) {
    LoopbackServer server([](const ReceivedRequest& r) {
        if (r.target == "/huge") return Reply{.body = std::string(2000, 'x'), .byte_gap = 50ms, .content_length = 5u << 20};
        return Reply{.body = std::string(4u << 20, 'y')};
    });
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/huge"};
    req.timeout = 10s;
    req.max_body_bytes = 4u << 20;
    auto refused = client.send(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "http: response body too large");

    req.url = server.url() + "/exact";
    auto exact = client.send(req);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->body.size(), 4u << 20);
}

// A caller that needs only the status reads any size of answer.
TEST(HttpBounds, ADiscardedBodyHasNoCap) {
    LoopbackServer server([](const ReceivedRequest&) { return Reply{.status = 202, .body = std::string(3000, 'z')}; });
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/status-only"};
    req.max_body_bytes = 1000;
    req.discard_body = true;
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 202);
    EXPECT_TRUE(res->body.empty());
}

}  // namespace
