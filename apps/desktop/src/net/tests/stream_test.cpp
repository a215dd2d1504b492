#include "lorva/net/http.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace lorva::net;
using namespace std::chrono_literals;
using lorva::Status;
using lorva::net::testing::LoopbackServer;
using lorva::net::testing::ReceivedRequest;
using lorva::net::testing::Reply;

namespace {

// What the handlers saw, in order.
struct Seen {
    std::vector<StreamHead> heads;
    std::string body;
    std::size_t pieces = 0;
    std::size_t largest_piece = 0;
    bool piece_before_head = false;

    StreamHandlers handlers() {
        return {
            .on_head = [this](const StreamHead& head) -> Status {
                heads.push_back(head);
                return {};
            },
            .on_piece = [this](std::string_view piece) -> Status {
                if (heads.empty()) piece_before_head = true;
                body.append(piece);
                ++pieces;
                largest_piece = std::max(largest_piece, piece.size());
                return {};
            },
        };
    }
};

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
    return out;
}

// "/r<k>" redirects to "/r<k+1>" until k reaches `redirects`, which answers.
LoopbackServer::Handler chain(int redirects) {
    return [redirects](const ReceivedRequest& req) {
        const int k = std::stoi(req.target.substr(2));
        if (k < redirects) return Reply::redirect("/r" + std::to_string(k + 1));
        return Reply{.body = "end of the chain"};
    };
}

}  // namespace

TEST(HttpStream, HandsTheBodyOverInPiecesAfterTheHead) {
    const std::string body = pattern(300 * 1024);
    LoopbackServer server([&](const ReceivedRequest&) { return Reply{.body = body}; });
    const Client client(ClientSettings{});
    Seen seen;
    auto got = client.get_stream({.url = server.url() + "/file", .piece_bytes = 64 * 1024}, seen.handlers());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->content_length, body.size());
    ASSERT_EQ(seen.heads.size(), 1u);
    EXPECT_EQ(seen.heads[0].status, 200);
    EXPECT_EQ(seen.heads[0].content_length, body.size());
    EXPECT_FALSE(seen.piece_before_head);
    EXPECT_TRUE(seen.body == body);
    EXPECT_GT(seen.pieces, 1u);
    EXPECT_LE(seen.largest_piece, 64u * 1024u);

    // An error status is an answer like any other: its head and body.
    LoopbackServer missing([](const ReceivedRequest&) { return Reply{.status = 404, .body = "no such file"}; });
    Seen not_found;
    auto answer = client.get_stream({.url = missing.url() + "/gone"}, not_found.handlers());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 404);
    ASSERT_EQ(not_found.heads.size(), 1u);
    EXPECT_EQ(not_found.heads[0].status, 404);
    EXPECT_EQ(not_found.body, "no such file");
}

TEST(HttpStream, FollowsRedirectsAcrossPathsAndServers) {
    LoopbackServer target([](const ReceivedRequest&) { return Reply{.body = "the file"}; });
    LoopbackServer first([&](const ReceivedRequest& req) {
        if (req.target == "/start") return Reply::redirect("/next", 301);
        return Reply::redirect(target.url() + "/file?x=1", 307);
    });
    const Client client(ClientSettings{});
    Seen seen;
    auto got = client.get_stream({.url = first.url() + "/start"}, seen.handlers());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->url, target.url() + "/file?x=1");
    ASSERT_EQ(seen.heads.size(), 1u) << "only the final answer's head";
    EXPECT_EQ(seen.body, "the file");
    ASSERT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(first.requests()[1].target, "/next");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].method, "GET");
}

TEST(HttpStream, RedirectsStopAtTheLimitAndAtAnAddressNotAllowed) {
    const Client client(ClientSettings{});
    {
        LoopbackServer server(chain(kMaxRedirects));
        Seen seen;
        auto got = client.get_stream({.url = server.url() + "/r0"}, seen.handlers());
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(seen.body, "end of the chain");
    }
    {
        LoopbackServer server(chain(kMaxRedirects + 1));
        Seen seen;
        auto got = client.get_stream({.url = server.url() + "/r0"}, seen.handlers());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, StreamError::Kind::Request);
        EXPECT_EQ(got.error().text, "http: more than 5 redirects");
        EXPECT_TRUE(seen.heads.empty());
        EXPECT_EQ(server.requests().size(), std::size_t{kMaxRedirects + 1});
    }
    {
        // An https download may not be sent on to plain http elsewhere.
        LoopbackServer server([](const ReceivedRequest&) { return Reply::redirect("http://example.com/file"); });
        Seen seen;
        auto got = client.get_stream({.url = server.url() + "/file"}, seen.handlers());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, StreamError::Kind::Request);
        EXPECT_EQ(got.error().text, "unsupported address: plain http is allowed only to loopback addresses");
    }
}

TEST(HttpStream, ContentLengthOnlyWhenItIsAnUnsignedNumber) {
    const struct {
        std::string length_header;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"Content-Length: 12\r\n", 12},
        {"Content-Length: +12\r\n", 12},
        {"", std::nullopt},  // the closing ends the body
    };
    const Client client(ClientSettings{});
    for (const auto& c : cases) {
        LoopbackServer server([&](const ReceivedRequest&) {
            return Reply{.raw = "HTTP/1.1 200 OK\r\n" + c.length_header + "Connection: close\r\n\r\nhello world!"};
        });
        Seen seen;
        auto got = client.get_stream({.url = server.url() + "/f"}, seen.handlers());
        ASSERT_TRUE(got) << c.length_header << got.error().text;
        ASSERT_EQ(seen.heads.size(), 1u);
        EXPECT_EQ(seen.heads[0].content_length, c.expected) << c.length_header;
        EXPECT_EQ(seen.body, "hello world!") << c.length_header;
    }
}

// Failures on the way: before the head they belong to the request, after it
// to the body; a handler's own error comes back as it was given.
TEST(HttpStream, FailuresSayWhereTheyHappened) {
    using Kind = StreamError::Kind;
    const struct {
        const char* name;
        Reply reply;
        Kind kind;
        std::string text;  // a prefix when `exact` is false
        bool exact;
    } cases[] = {
        {"cut short", Reply::cut_short("only this", 1000), Kind::Read, "http: ", false},
        {"stall in the body", Reply{.body = pattern(1000), .stall_after = 100}, Kind::Read,
         "http: nothing received for 1 s", true},
        {"no answer", Reply{.hang = true}, Kind::Request, "http: nothing received for 1 s", true},
    };
    const Client client(ClientSettings{});
    for (const auto& c : cases) {
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        Seen seen;
        auto got = client.get_stream({.url = server.url() + "/f", .stall_timeout = 1s}, seen.handlers());
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, c.kind) << c.name;
        EXPECT_EQ(got.error().stalled, c.text.starts_with("http: nothing received")) << c.name;
        if (c.exact) EXPECT_EQ(got.error().text, c.text) << c.name;
        else EXPECT_TRUE(got.error().text.starts_with(c.text)) << c.name << ": " << got.error().text;
    }

    LoopbackServer server([](const ReceivedRequest&) { return Reply{.body = pattern(4096)}; });
    auto refused_head = client.get_stream(
        {.url = server.url() + "/f"},
        {.on_head = [](const StreamHead&) -> Status { return lorva::fail("not wanted"); },
         .on_piece = [](std::string_view) -> Status { ADD_FAILURE() << "a piece after a refused head"; return {}; }});
    ASSERT_FALSE(refused_head);
    EXPECT_EQ(refused_head.error().kind, Kind::Stopped);
    EXPECT_EQ(refused_head.error().text, "not wanted");

    auto refused_piece = client.get_stream(
        {.url = server.url() + "/f"},
        {.on_head = {}, .on_piece = [](std::string_view) -> Status { return lorva::fail("write: disk full"); }});
    ASSERT_FALSE(refused_piece);
    EXPECT_EQ(refused_piece.error().kind, Kind::Stopped);
    EXPECT_EQ(refused_piece.error().text, "write: disk full");
}
