// One agent from many threads: connections kept alive and reused, never one
// connection cache used by two transfers at once.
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

}  // namespace
