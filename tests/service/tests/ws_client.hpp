// A raw WebSocket client for driving the test service's streaming endpoint,
// over plain TCP or TLS.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <optional>
#include <string>

#include "lorva_ref.pb.h"

namespace lorva::test_service::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

struct Received {
    beast::error_code ec;
    bool binary = false;
    std::string bytes;
};

class WsClient {
public:
    explicit WsClient(std::uint16_t port) : port_(port) {}

    // The upgrade; on a refusal `ec` is set and `response.result()` holds the status.
    beast::error_code connect(const std::string& target) {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
        if (ec) return ec;
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) ++pings;
        });
        ws_.handshake(response, "127.0.0.1:" + std::to_string(port_), target, ec);
        return ec;
    }

    void send(const lorva_ref::v1::ClientMessage& message) {
        std::string bytes;
        message.SerializeToString(&bytes);
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
    }

    Received read() {
        Received r;
        beast::flat_buffer buffer;
        ws_.read(buffer, r.ec);
        r.binary = ws_.got_binary();
        r.bytes = beast::buffers_to_string(buffer.data());
        return r;
    }

    // Reads until `count` pings arrived or something else came; returns
    // whether only pings came.
    bool read_pings(unsigned count) {
        beast::flat_buffer buffer;
        bool data = false;
        ws_.async_read(buffer, [&](beast::error_code, std::size_t) { data = true; });
        while (pings < count && !data) io_.run_one();
        bool only_pings = !data;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
        io_.run();
        return only_pings;
    }

    void close(const websocket::close_reason& reason) { ws_.close(reason); }
    websocket::stream<beast::tcp_stream>& ws() { return ws_; }

    http::response<http::string_body> response;
    unsigned pings = 0;

private:
    std::uint16_t port_;
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_{io_};
};

}  // namespace lorva::test_service::testing
