// Streaming addresses: "ws://host[:port][/path][?query]" and the same with
// "wss://". Never log a parsed or raw address: its query holds the token.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva::ws {

struct WsUrl {
    bool tls = false;
    std::string host;         // without IPv6 brackets
    std::string port;         // "80" / "443" unless given
    std::string host_header;  // host, with ":port" when not the default
    std::string target;       // path and query, at least "/"
    bool host_is_address = false;
};

// Refuses other schemes, a missing host, a bad port, and whitespace or
// control characters anywhere (they would change the upgrade request).
Result<WsUrl> parse_ws_url(std::string_view text);

bool is_loopback(const boost::asio::ip::address& address);

}  // namespace lorva::ws
