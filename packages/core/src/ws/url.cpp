/*
 * Splits a streaming address into the parts that a connection and its upgrade request need, and
 * tells whether an IP address is loopback. parse_ws_url works on views into the caller's text, in
 * the order scheme, authority, host and port, then path and query. A failed check returns its
 * error at once, and the strings are copied into the result only after the last check.
 */
#include "url.hpp"

#include <charconv>

namespace lorva::ws {

namespace {

// Folds only text, so prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view text) {
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and be
    // refused as control characters.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return fail("the streaming address holds spaces or control characters");

    WsUrl url;
    std::string_view rest;
    if (starts_with_nocase(text, "wss://")) {
        url.tls = true;
        rest = text.substr(6);
    } else if (starts_with_nocase(text, "ws://")) {
        rest = text.substr(5);
    } else {
        return fail("the streaming address is not a ws:// or wss:// address");
    }

    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (auto fragment = tail.find('#'); fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    if (authority.find('@') != std::string_view::npos)
        return fail("the streaming address must not carry user information");

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("the streaming address has a bad host");
        // For "[::1]:9000" close is 4, so three characters from index 1 give "::1".
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return fail("the streaming address has a bad host");
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("the streaming address has no host");

    const std::string_view default_port = url.tls ? "443" : "80";
    if (port.empty()) {
        port = default_port;
    } else {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The end check refuses "8x"; 99999 parses but is over the limit.
        if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            return fail("the streaming address has a bad port");
    }

    url.host = std::string(host);
    url.port = std::string(port);
    boost::system::error_code ec;
    // With an error code a host name does not throw; it just leaves host_is_address false.
    boost::asio::ip::make_address(url.host, ec);
    url.host_is_address = !ec;
    // The brackets were stripped above, so a colon in the host shows that the header needs them
    // back.
    bool v6 = url.host.find(':') != std::string::npos;
    url.host_header = v6 ? "[" + url.host + "]" : url.host;
    if (port != default_port) url.host_header += ":" + url.port;
    url.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
    return url;
}

bool is_loopback(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().is_loopback();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

}  // namespace lorva::ws
