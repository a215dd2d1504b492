#include "lorva/test_support/scripted_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "lorva/thread.hpp"

namespace lorva::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct ScriptedServer::Impl {
    struct Conn {
        Received received;
        // Empty for a connection dropped after its upgrade and again once its coroutine ends;
        // ScriptedServer::send then writes nothing.
        std::function<void(std::shared_ptr<std::string>, bool, std::function<void()>)> send;  // io thread only
    };

    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::jthread thread;

    mutable std::mutex mutex;
    std::function<ConnScript(int)> script;
    int requests = 0;
    int pings = 0;
    // In upgrade order and never shrunk, so an index stays valid after its connection ends.
    // Refused requests get no entry: if request 0 is refused and request 1 upgraded, received(0)
    // describes request 1.
    std::vector<std::shared_ptr<Conn>> conns;

    // The script runs with the mutex held, so it must not call accessors such as requests() or
    // received(), which would lock the same mutex again. Indexes start at 0 and count refused
    // requests too.
    ConnScript next_script() {
        std::lock_guard lock(mutex);
        int index = requests++;
        return script ? script(index) : ConnScript{};
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            if (tls) {
                // The loop does not wait for the connection, so several can be served at once. The
                // handler discards exceptions, so a failing connection ends alone.
                asio::co_spawn(io, serve_tls(std::move(socket)), [](std::exception_ptr) {});
            } else {
                asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket))), [](std::exception_ptr) {});
            }
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket) {
        asio::ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve(std::move(stream));
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream stream) {
        error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ConnScript script = next_script();
        if (script.status != 101) {
            http::response<http::string_body> response{static_cast<http::status>(script.status), request.version()};
            response.set(http::field::connection, "close");
            response.body() = "refused";
            // Needs the body in place, because it derives Content-Length from it: 7 for "refused".
            response.prepare_payload();
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            beast::get_lowest_layer(stream).close();
            co_return;
        }

        websocket::stream<Stream> ws(std::move(stream));
        // The upgrade request was already consumed from the stream, so it is passed in rather than
        // read again.
        co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto conn = std::make_shared<Conn>();
        if (!script.drop_after_upgrade)
            conn->send = [&ws](std::shared_ptr<std::string> bytes, bool binary, std::function<void()> done) {
                ws.binary(binary);
                // The handler keeps a reference to bytes because the buffer must outlive the
                // asynchronous write. It calls done on failure as well, so the waiting caller is
                // released.
                ws.async_write(asio::buffer(*bytes), [bytes, done](error_code, std::size_t) { done(); });
            };
        {
            std::lock_guard lock(mutex);
            // Registered before the drop below, so accepted() counts dropped connections as well.
            conns.push_back(conn);
        }
        if (script.drop_after_upgrade) {
            // Closes the TCP socket under any TLS layer, so the client sees the connection end
            // without a close frame.
            beast::get_lowest_layer(ws).close();
            co_return;
        }
        // Shared with the pinger, which may still be waiting on its timer when this coroutine
        // returns and ws is gone.
        auto alive = std::make_shared<bool>(true);
        if (script.ping_every.count() > 0) asio::co_spawn(io, pinger(ws, script.ping_every, alive), [](std::exception_ptr) {});
        if (script.stall) {
            // Nothing is read while stalled, so the client's pings and close frames go unanswered,
            // since Beast handles those inside a read. Scripted pings and send() still work.
            asio::steady_timer forever(io, std::chrono::hours(1));
            co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        } else {
            for (;;) {
                beast::flat_buffer message;
                co_await ws.async_read(message, asio::redirect_error(asio::use_awaitable, ec));
                // Taken after the co_await, so the mutex is not held while the coroutine is
                // suspended.
                std::lock_guard lock(mutex);
                if (ec) {
                    // Only a completed close handshake counts; a connection cut without one leaves
                    // close_frame unset.
                    if (ec == websocket::error::closed) {
                        conn->received.close_frame = true;
                        conn->received.close_had_code = ws.reason().code != websocket::close_code::none;
                    }
                    break;
                }
                if (ws.got_binary()) conn->received.binary.push_back(beast::buffers_to_string(message.data()));
            }
        }
        *alive = false;
        // The function refers to ws, which dies with this coroutine.
        conn->send = nullptr;
    }

    template <class Ws>
    asio::awaitable<void> pinger(Ws& ws, std::chrono::milliseconds every, std::shared_ptr<bool> alive) {
        asio::steady_timer timer(io);
        for (;;) {
            timer.expires_after(every);
            error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // Checked before ws is touched, because the flag turns false when ws is about to go
            // away.
            if (ec || !*alive) co_return;
            co_await ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !*alive) co_return;
            std::lock_guard lock(mutex);
            ++pings;
        }
    }
};

ScriptedServer::ScriptedServer(std::uint16_t port, const CertFiles* tls) : impl_(std::make_unique<Impl>()) {
    if (tls) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(tls->cert_file);
        impl_->tls->use_private_key_file(tls->key_file, asio::ssl::context::pem);
    }
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    // Lets the server listen on a port that a test holds (ReservedPort).
    impl_->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Queued before the thread starts, since run() returns at once when the io_context has no
    // work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), [](std::exception_ptr) {});
    impl_->thread = spawn_named("lorva-test-ws", [this] { impl_->io.run(); });
}

ScriptedServer::~ScriptedServer() {
    impl_->io.stop();
    // Assigning an empty jthread joins the old one here, before the mutex and records that its
    // coroutines use are destroyed.
    impl_->thread = {};
}

std::uint16_t ScriptedServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ScriptedServer::url(const std::string& scheme, const std::string& host) const {
    return scheme + "://" + host + ":" + std::to_string(port()) + "/v1/stream?token=secret-token";
}

// Applies to requests read from now on, and numbering continues: after three requests the new
// script first sees index 3.
void ScriptedServer::set_script(std::function<ConnScript(int)> script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

int ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

int ScriptedServer::accepted() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->conns.size());
}

Received ScriptedServer::received(int connection) const {
    std::lock_guard lock(impl_->mutex);
    if (connection < 0 || connection >= static_cast<int>(impl_->conns.size())) return {};
    return impl_->conns[connection]->received;
}

int ScriptedServer::pings_sent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pings;
}

// Writes to the newest connection and blocks until the write finishes, after waiting about 30 s
// (15000 × 2 ms) for a first one. Calling it on the io thread would deadlock.
void ScriptedServer::send(const std::string& bytes, bool binary) {
    // The client may see its upgrade accepted a moment before the server
    // has registered the connection.
    for (int i = 0; i < 15000 && accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::promise<void> written;
    auto payload = std::make_shared<std::string>(bytes);
    asio::post(impl_->io, [&] {
        std::shared_ptr<Impl::Conn> conn;
        {
            std::lock_guard lock(impl_->mutex);
            if (!impl_->conns.empty()) conn = impl_->conns.back();
        }
        // The promise must be fulfilled on this path too, or the caller would wait forever.
        if (!conn || !conn->send) return written.set_value();
        conn->send(payload, binary, [&written] { written.set_value(); });
    });
    written.get_future().wait();
}

}  // namespace lorva::test_support
