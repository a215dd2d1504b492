#include "lorva/net/http.hpp"
#include "lorva/net/service.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace lorva::net;
using lorva::Config;
using lorva::net::testing::LoopbackServer;
using lorva::net::testing::Reply;

TEST(CheckUrl, AllowsHttpsAnywhereAndPlainHttpOnlyToLoopback) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://api.example.com/me", true},
        {"https://127.0.0.1:8443/", true},
        {"http://127.0.0.1:8080/capture/", true},
        {"http://127.3.4.5/", true},
        {"http://localhost:9/x", true},
        {"http://LOCALHOST/", true},
        {"http://[::1]:80/", true},
        {"http://api.example.com/", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_url(c.url).has_value(), c.ok) << c.url;
    EXPECT_EQ(check_url("http://example.com/").error(),
              "unsupported address: plain http is allowed only to loopback addresses");
}

TEST(RedactedUrl, DropsUserInformationQueryAndFragment) {
    EXPECT_EQ(redacted_url("https://user:secret@host.example/a/b?token=abc#frag"), "https://host.example/a/b");
    EXPECT_EQ(redacted_url("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080/x");
}

TEST(ServiceBase, EnvironmentOverridesTheBuiltInAddress) {
    EXPECT_EQ(service_base(Config{}), builtin_service_base());
    EXPECT_FALSE(builtin_service_base().ends_with("/"));
    const Config config{.api = "http://127.0.0.1:9999///"};
    EXPECT_EQ(service_base(config), "http://127.0.0.1:9999");
    EXPECT_NE(builtin_service_base(), service_base(config));
}

TEST(ClientSettings, TheExtraAuthorityFileIsTrimmedAndABlankOneIsNone) {
    struct Case {
        std::optional<std::string> variable;
        std::string extra_ca_file;
    };
    for (const auto& c :
         {Case{std::nullopt, ""}, Case{"", ""}, Case{" \t ", ""}, Case{" /tmp/ca.pem\t", "/tmp/ca.pem"}}) {
        auto settings = ClientSettings::from(Config{.extra_ca_file = c.variable});
        EXPECT_EQ(settings.extra_ca_file, c.extra_ca_file) << c.variable.value_or("(unset)");
        EXPECT_EQ(settings.user_agent, "lorva-desktop");
    }
}

TEST(Client, PostsBodyAndHeadersAndReturnsTheAnswer) {
    LoopbackServer server([](const auto& req) {
        Reply r;
        r.status = req.method == "POST" ? 201 : 200;
        r.body = "echo:" + req.body;
        r.headers.push_back({"X-Answer", "yes"});
        return r;
    });
    Client client(ClientSettings{});
    Request req{.method = "POST", .url = server.url() + "/capture/?q=1"};
    req.headers.push_back({"Content-Type", "application/json"});
    req.headers.push_back({"Authorization", "Bearer abc"});
    req.body = R"({"a":1})";
    auto res = client.send(req);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"(echo:{"a":1})");
    EXPECT_EQ(res->header("x-answer"), "yes");
    EXPECT_EQ(res->header("X-ANSWER"), "yes");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/capture/?q=1");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].header("authorization"), "Bearer abc");
    EXPECT_FALSE(got[0].header("expect"));
}

TEST(Client, MethodsWithAndWithoutBodies) {
    LoopbackServer server;
    Client client(ClientSettings{});
    for (const char* method : {"GET", "DELETE", "PUT", "PATCH", "POST"}) {
        Request req{.method = method, .url = server.url() + "/x"};
        if (std::string(method) == "PUT") req.body = "b";
        ASSERT_TRUE(client.send(req)) << method;
    }
    auto got = server.requests();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[1].method, "DELETE");
    EXPECT_EQ(got[2].method, "PUT");
    EXPECT_EQ(got[2].body, "b");
    EXPECT_EQ(got[3].method, "PATCH");
    EXPECT_EQ(got[4].method, "POST");
}

TEST(Client, DoesNotFollowRedirectsAndReturnsErrorStatuses) {
    LoopbackServer server([](const auto& req) {
        Reply r;
        if (req.target == "/moved") {
            r.status = 302;
            r.headers.push_back({"Location", "/elsewhere"});
        } else {
            r.status = 500;
        }
        return r;
    });
    Client client(ClientSettings{});
    auto moved = client.send({.url = server.url() + "/moved"});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->header("location"), "/elsewhere");
    auto failed = client.send({.url = server.url() + "/boom"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Client, RefusesBeforeConnectingWhenTheAddressIsNotAllowed) {
    Client client(ClientSettings{});
    auto res = client.send({.url = "http://example.invalid/"});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "unsupported address: plain http is allowed only to loopback addresses");
}

TEST(Client, RefusesHeadersThatWouldInjectAnotherHeader) {
    LoopbackServer server;
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/"};
    req.headers.push_back({"X-A", "1\r\nX-B: 2"});
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "http: invalid header");
    EXPECT_TRUE(server.requests().empty());
}

TEST(Client, GivesUpAtTheTimeout) {
    LoopbackServer server([](const auto&) { return Reply{.hang = true}; });
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/slow"};
    req.timeout = std::chrono::milliseconds(200);
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().starts_with("http: ")) << res.error();
}

// The stall limits, with no overall time-out: a hanging answer hits the
// read limit; a peer that never takes the body hits the write limit.
TEST(Client, GivesUpWhenTheExchangeStalls) {
    LoopbackServer server([](const auto&) { return Reply{.hang = true}; });
    Client client(ClientSettings{});
    Request read{.url = server.url() + "/slow"};
    read.timeout = std::chrono::milliseconds(0);
    read.read_timeout = std::chrono::milliseconds(300);
    auto unanswered = client.send(read);
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), "http: no answer within the read time-out");

    // A listener that never accepts: the kernel takes the first few MiB,
    // then the body stops moving.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Request write{.method = "POST", .url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/upload"};
    write.body = std::string(std::size_t{64} << 20, 'x');
    write.timeout = std::chrono::milliseconds(0);
    write.write_timeout = std::chrono::milliseconds(300);
    auto unsent = client.send(write);
    ::close(fd);
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error(), "http: sending stalled past the write time-out");
}

TEST(Client, LimitsTheBodySize) {
    LoopbackServer server([](const auto&) { return Reply{.body = std::string(4096, 'x')}; });
    Client client(ClientSettings{});
    Request req{.url = server.url() + "/big"};
    req.max_body_bytes = 1000;
    auto res = client.send(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(), "http: response body too large");
}

TEST(Client, ConnectionRefusedIsAnErrorValue) {
    int port;
    {
        LoopbackServer gone;
        port = gone.port();
    }
    Client client(ClientSettings{});
    auto res = client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().starts_with("http: ")) << res.error();
}
