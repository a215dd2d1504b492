/*
 * Runs parse_ws_url and is_loopback over literal addresses. Accepted addresses are compared field
 * by field, and the address text is attached to each failure so that its row can be found. Refused
 * ones only need a result that tests false, so the wording of the error is left open.
 */
#include "url.hpp"

#include <gtest/gtest.h>

namespace lorva::ws {
namespace {

TEST(WsUrl, ParsesSchemesHostsPortsAndTargets) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        const char* port;
        const char* host_header;
        const char* target;
    };
    // The third row covers three rules at once: the scheme matches in any case, an explicit 443 is
    // left out of host_header, and a query without a path gets "/" in front.
    const Case cases[] = {
        {"ws://127.0.0.1:8080/v1/stream?token=abc", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/v1/stream?token=abc"},
        {"wss://api.example.com/v1/stream?token=a", true, "api.example.com", "443", "api.example.com", "/v1/stream?token=a"},
        {"WSS://api.example.com:443?token=a", true, "api.example.com", "443", "api.example.com", "/?token=a"},
        {"ws://[::1]:9000/s", false, "::1", "9000", "[::1]:9000", "/s"},
        {"ws://localhost", false, "localhost", "80", "localhost", "/"},
    };
    for (const auto& c : cases) {
        auto url = parse_ws_url(c.text);
        // Ends the test here on a refusal, because the checks below dereference the result.
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->tls, c.tls) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->host_header, c.host_header) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
    }
}

TEST(WsUrl, RefusesWhatWouldChangeTheRequestOrIsNotAWebSocketAddress) {
    // "8x" begins with a valid number, so it is refused only if the whole port text must be used
    // up.
    for (const char* text : {"http://example.com/", "ws://", "ws://host:0/", "ws://host:99999/", "ws://host:8x/",
                             "ws://user@host/", "ws://host/?token=a b", "ws://host/?token=a\r\nX: y",
                             "ws://[::1/"}) {
        EXPECT_FALSE(parse_ws_url(text)) << text;
    }
}

TEST(WsUrl, LoopbackAddresses) {
    namespace ip = boost::asio::ip;
    EXPECT_TRUE(is_loopback(ip::make_address("127.0.0.1")));
    EXPECT_TRUE(is_loopback(ip::make_address("127.9.9.9")));
    EXPECT_TRUE(is_loopback(ip::make_address("::1")));
    EXPECT_TRUE(is_loopback(ip::make_address("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_loopback(ip::make_address("10.0.0.1")));
    EXPECT_FALSE(is_loopback(ip::make_address("::ffff:10.0.0.1")));
    EXPECT_FALSE(is_loopback(ip::make_address("2001:db8::1")));
}

}  // namespace
}  // namespace lorva::ws
