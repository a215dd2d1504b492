/*
 * Serves HTTP and WebSocket on three loopback ports, all as coroutines on one io_context that
 * share one State. accept_loop() starts a coroutine per connection, and serve_http() reads
 * requests in turn and passes each to dispatch() or, for the long poll, to wait_route(). An
 * upgrade request moves the socket into run_stream(), which records the attempt, takes a script
 * and either refuses or starts a StreamSession. There a reader and a writer coroutine work side by
 * side and meet through ended_ and a timer used as a signal. State needs no locks because a
 * coroutine gives way only at co_await.
 */
#include "server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <iostream>

#include "dev_mode.hpp"
#include "routes.hpp"
#include "util.hpp"

namespace lorva::test_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Applied to each request's parser. A larger body makes the read fail, and serve_http() then ends
// the connection without an answer.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;  // uploads of 20 MiB and more fit

// Makes co_await store a failure in ec instead of throwing it out of the coroutine. ec has to live
// until the operation completes, so callers keep it as a local and test it afterwards.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Suspends the calling coroutine alone; other connections go on running on the same thread. The
// timer's error is dropped, so a cancelled wait simply returns early.
asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, ms);
    error_code ec;
    co_await timer.async_wait(with(ec));
}

// Copies a Beast request into the plain Request that the routes and the request log use. Header
// names that repeat stay separate entries.
Request to_request(const http::request<http::string_body>& req, bool tls) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    auto q = r.target.find('?');
    // "/me?x=1" gives path "/me" and query "x=1". Without a '?', q is npos, so substr takes the
    // whole target and query stays empty.
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = req.body();
    r.tls = tls;
    return r;
}

// Waits until a condition on the recorded state holds: the long poll behind
// the fixture's wait helpers, so that tests never sleep.
asio::awaitable<Response> wait_route(State& state, const Request& request) {
    // A body that is not JSON counts as an empty object; `what` is then empty and the answer is
    // 400.
    auto body = json_body(request).value_or(nlohmann::json::object());
    std::string what = body.value("what", "");
    std::size_t count = body.value("count", 1u);
    std::string path = body.value("path", "");
    auto deadline = Clock::now() + std::chrono::milliseconds(body.value("timeout_ms", 10000));
    // Counts afresh on each call, as other coroutines change the state between polls. nullopt
    // means that `what` names no known condition.
    auto current = [&]() -> std::optional<std::size_t> {
        if (what == "stream_connections") return state.connections.size();
        if (what == "stream_messages") {
            std::size_t n = 0;
            for (const auto& c : state.connections) n += c->messages.size();
            return n;
        }
        if (what == "stream_ended") {
            std::size_t n = 0;
            // A connection counts once, whether it was refused or was opened and ended later.
            for (const auto& c : state.connections) n += !c->end.empty() || c->refused_status ? 1 : 0;
            return n;
        }
        if (what == "requests") {
            std::size_t n = 0;
            // An empty path counts every recorded request. The comparison is with the path alone,
            // without the query.
            for (const auto& r : state.requests) n += path.empty() || r.path == path ? 1 : 0;
            return n;
        }
        return std::nullopt;
    };
    // Whether current() has a value depends only on `what`, so after this test the dereferences
    // below cannot meet nullopt.
    if (!current()) co_return error_reply(400, "unknown wait");
    while (*current() < count && Clock::now() < deadline) co_await sleep_for(std::chrono::milliseconds(5));
    // Counted again after the loop, so the reply carries the real number in both cases: waiting
    // for 3 with 2 seen at the deadline gives 408 and {"count": 2}.
    auto n = *current();
    co_return json_reply(n >= count ? 200 : 408, {{"count", n}});
}

// One WebSocket connection. read_loop() is the only reader and run() with its helpers the only
// writer, which keeps to Beast's rule of at most one read and one write in progress. It must be
// owned by a shared_ptr, because run() calls shared_from_this().
template <class Stream>
class StreamSession : public Connection, public std::enable_shared_from_this<StreamSession<Stream>> {
public:
    // wake_ takes its executor from ws_, so ws_ has to stay declared before wake_: members are
    // initialised in declaration order.
    StreamSession(State& state, Stream stream, std::shared_ptr<StreamConnection> record)
        : state_(state), ws_(std::move(stream)), record_(std::move(record)), wake_(ws_.get_executor()) {}

    // Sets the end before closing, because the close makes the pending read fail and read_loop()
    // keeps an end that is already set. Otherwise the record would say "error".
    void drop() override {
        if (record_->end.empty()) record_->end = "dropped";
        error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

    // Performs the handshake, starts the reader, plays the script and returns only after the
    // reader has finished.
    asio::awaitable<void> run(http::request<http::string_body> upgrade, StreamScript script) {
        // Ten seconds for the handshake, then no idle timeout and no automatic pings, so that a
        // silent script really stays silent on the wire.
        ws_.set_option(websocket::stream_base::timeout{
            std::chrono::seconds(10), websocket::stream_base::none(), false});
        // A larger message makes the read fail, which read_loop() records as "error".
        ws_.read_message_max(16 * 1024 * 1024);
        auto record = record_;
        // Captures the record and not the session: ws_ owns this callback, so a shared_ptr to the
        // session in it would keep the session alive for good.
        ws_.control_callback([record](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) ++record->pings_from_client;
        });
        error_code ec;
        co_await ws_.async_accept(upgrade, with(ec));
        // After a failed handshake the session never becomes open or live and no reader starts, so
        // there is nothing to wait for.
        if (ec) {
            record_->end = "error";
            co_return;
        }
        record_->open = true;
        state_.live.push_back(this->shared_from_this());
        auto self = this->shared_from_this();
        // The reader holds its own share of the session, so the members it uses stay valid until
        // it returns.
        asio::co_spawn(ws_.get_executor(), [self]() { return self->read_loop(); }, asio::detached);
        // A script with steps or pings takes precedence over the development stream, even in dev
        // mode.
        if (state_.options.dev && script.steps.empty() && script.ping_every.count() == 0)
            co_await run_dev();
        else
            co_await run_script(script);
        // Keep the connection until the reader has seen its end.
        while (!ended_) co_await wait_wake();
    }

private:
    // The timer never expires by itself; read_loop() signals by cancelling it. A cancel with
    // nobody waiting is lost, so each loop tests ended_ right before it waits. One waiter at a
    // time: setting the expiry again would wake an earlier one.
    asio::awaitable<void> wait_wake() {
        wake_.expires_at(asio::steady_timer::time_point::max());
        error_code ec;
        co_await wake_.async_wait(with(ec));
    }

    asio::awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        for (;;) {
            error_code ec;
            co_await ws_.async_read(buffer, with(ec));
            if (ec) {
                // An end set by drop() or by a scripted close stays. The client's reply to our
                // Close frame, for instance, does not turn "closed" into "close".
                if (record_->end.empty()) {
                    if (ec == websocket::error::closed) {
                        record_->end = "close";
                        auto reason = ws_.reason();
                        // A Close frame without a code leaves close_code unset rather than 0.
                        if (reason.code != websocket::close_code::none) record_->close_code = reason.code;
                        record_->close_reason = std::string(reason.reason.c_str());
                    } else if (ec == http::error::end_of_stream || ec == asio::error::eof ||
                               ec == asio::error::connection_reset) {
                        record_->end = "eof";
                    } else {
                        record_->end = "error";
                    }
                }
                break;
            }
            auto bytes = beast::buffers_to_string(buffer.data());
            // async_read appends to the buffer, so without this the next message would begin with
            // the bytes of this one.
            buffer.consume(buffer.size());
            // Only binary messages go to `messages`, so text messages do not count for a
            // wait_messages step.
            if (ws_.got_binary()) {
                record_->messages.push_back(std::move(bytes));
                if (state_.options.dev) dev_.on_client_message(record_->messages.back());
            } else {
                record_->texts.push_back(std::move(bytes));
            }
            // Signals after the message is recorded, so that a waiting script step finds the new
            // count.
            wake_.cancel();
        }
        record_->open = false;
        // Set before the cancel, so that the woken writer sees it and stops.
        ended_ = true;
        wake_.cancel();
    }

    // The bytes are not copied here; the caller keeps them alive until this returns. False means
    // the write failed and the caller should stop sending.
    asio::awaitable<bool> send(std::string_view bytes, bool binary) {
        error_code ec;
        ws_.binary(binary);
        co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), with(ec));
        co_return !ec;
    }

    // Plays the steps in order, then holds the connection until it ends. Returning early is fine:
    // run() still waits for the reader.
    asio::awaitable<void> run_script(const StreamScript& script) {
        for (const auto& step : script.steps) {
            if (ended_) co_return;
            error_code ec;
            switch (step.kind) {
                case StreamStep::Kind::send_binary:
                case StreamStep::Kind::send_text:
                    if (!co_await send(step.payload, step.kind == StreamStep::Kind::send_binary)) co_return;
                    break;
                case StreamStep::Kind::ping:
                    // A WebSocket control frame carries at most 125 bytes of payload.
                    co_await ws_.async_ping(websocket::ping_data(step.payload.substr(0, 125).c_str()), with(ec));
                    if (ec) co_return;
                    break;
                case StreamStep::Kind::wait_ms:
                    co_await sleep_for(std::chrono::milliseconds(step.amount));
                    break;
                // The amount is the total since the connection opened, not since this step: a wait
                // for 2 followed by a wait for 3 needs one more message.
                case StreamStep::Kind::wait_messages:
                    while (!ended_ && record_->messages.size() < step.amount) co_await wait_wake();
                    break;
                case StreamStep::Kind::close:
                    // Set before the close handshake, during which the reader may already meet the
                    // end of the stream.
                    record_->end = "closed";
                    // An amount of 0 stands for 1000, the normal closure code.
                    co_await ws_.async_close(
                        websocket::close_reason(static_cast<websocket::close_code>(step.amount ? step.amount : 1000),
                                                step.payload),
                        with(ec));
                    co_return;
                case StreamStep::Kind::drop:
                    drop();
                    co_return;
            }
        }
        while (!ended_) {
            if (script.ping_every.count() == 0) {
                co_await wait_wake();
                continue;
            }
            // This sleep is not cut short by wake_, so an end is noticed up to one ping_every
            // later; hence the second test of ended_.
            co_await sleep_for(script.ping_every);
            if (ended_) break;
            error_code ec;
            co_await ws_.async_ping({}, with(ec));
            if (ec) break;
        }
    }

    // The development stream: answers audio with plausible results.
    asio::awaitable<void> run_dev() {
        while (!ended_) {
            for (auto& message : dev_.take_outgoing())
                if (!co_await send(message, true)) co_return;
            if (ended_) break;
            co_await wait_wake();
        }
    }

    State& state_;
    websocket::stream<Stream> ws_;
    // Shared with State::connections, so the record can still be read after the session is gone.
    std::shared_ptr<StreamConnection> record_;
    asio::steady_timer wake_;
    // Set by read_loop() alone, when it will read no more.
    bool ended_ = false;
    DevStream dev_;
};

template <class Stream>
asio::awaitable<void> run_stream(State& state, Stream stream, http::request<http::string_body> upgrade, bool tls) {
    // The record joins the list before any delay or refusal, so a wait for "stream_connections"
    // also sees attempts that never open. Ids start at 1.
    auto record = std::make_shared<StreamConnection>();
    record->id = static_cast<int>(state.connections.size()) + 1;
    record->target = std::string(upgrade.target());
    record->tls = tls;
    Request r = to_request(upgrade, tls);
    // Not form style, so a "+" in the token stays a "+".
    record->token = r.param("token", false).value_or("");
    state.connections.push_back(record);

    StreamScript script = state.stream_default;
    if (!state.stream_queue.empty()) {
        // Taken and popped before the first co_await, so two attempts at once cannot get the same
        // script. A refused attempt uses up its entry too.
        script = std::move(state.stream_queue.front());
        state.stream_queue.pop_front();
    }
    if (script.accept_delay.count() > 0) co_await sleep_for(script.accept_delay);

    // The script's refusal comes first, then the path, then the token: a scripted 503 on an
    // unknown path answers 503, not 404.
    unsigned refuse = script.refuse_status;
    std::string refuse_body = script.refuse_body;
    if (!refuse && r.path != "/ws") refuse = 404;
    if (!refuse && record->token.empty()) {
        refuse = 401;
        refuse_body = "missing session token";
    }
    if (refuse) {
        record->refused_status = refuse;
        record->end = "refused";
        http::response<http::string_body> res{static_cast<http::status>(refuse), upgrade.version()};
        res.set(http::field::content_type, "text/plain");
        res.body() = refuse_body;
        res.keep_alive(false);
        res.prepare_payload();
        error_code ec;
        co_await http::async_write(stream, res, with(ec));
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
    }
    auto session = std::make_shared<StreamSession<Stream>>(state, std::move(stream), record);
    co_await session->run(std::move(upgrade), std::move(script));
}

// Serves one connection until the client closes it, an operation fails or keep-alive ends. The
// buffer outlives each round because a read may already have taken in part of the next request.
template <class Stream>
asio::awaitable<void> serve_http(State& state, Stream stream, bool tls) {
    beast::flat_buffer buffer;
    for (;;) {
        error_code ec;
        // A parser handles one message, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        co_await http::async_read_header(stream, buffer, parser, with(ec));
        if (ec) break;
        // The header is read on its own so that a client which holds back its body gets its
        // go-ahead first; otherwise both sides would wait.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            co_await http::async_write(stream, cont, with(ec));
            if (ec) break;
        }
        co_await http::async_read(stream, buffer, parser, with(ec));
        if (ec) break;
        auto req = parser.release();
        if (websocket::is_upgrade(req)) {
            // The stream is moved away here, so the function must return without touching it
            // again.
            co_await run_stream(state, std::move(stream), std::move(req), tls);
            co_return;
        }
        Request request = to_request(req, tls);
        // Not a ?: expression: g++ 12 miscompiles co_await inside one.
        Response response;
        if (request.path == "/__control/wait")
            response = co_await wait_route(state, request);
        else
            response = dispatch(state, request);
        if (response.delay.count() > 0) co_await sleep_for(response.delay);
        // With held_until 2 the answer leaves once releases reaches 3. A delay runs before the
        // hold.
        if (response.held_until)
            while (state.releases <= *response.held_until) co_await sleep_for(std::chrono::milliseconds(5));

        http::response<http::string_body> res{static_cast<http::status>(response.status), req.version()};
        if (!response.content_type.empty() && !response.body.empty())
            res.set(http::field::content_type, response.content_type);
        // set() replaces, so a route's own header wins over the Content-Type above, and the last
        // of a repeated name is kept.
        for (const auto& [name, value] : response.headers) res.set(name, value);
        res.body() = std::move(response.body);
        res.keep_alive(req.keep_alive());
        // Derives Content-Length from the body, so it has to come after the body is set.
        res.prepare_payload();
        co_await http::async_write(stream, res, with(ec));
        if (ec || !res.keep_alive()) break;
    }
    error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve_tls(State& state, tcp::socket socket, asio::ssl::context& ctx) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ctx);
    error_code ec;
    // The limit covers the handshake only. It is lifted afterwards because idle keep-alive
    // connections and streams may stay quiet for longer.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    co_await stream.async_handshake(asio::ssl::stream_base::server, with(ec));
    if (ec) co_return;
    beast::get_lowest_layer(stream).expires_never();
    co_await serve_http(state, std::move(stream), true);
}

// Owns its acceptor for as long as it runs. A null ctx means plain HTTP.
asio::awaitable<void> accept_loop(State& state, tcp::acceptor acceptor, asio::ssl::context* ctx) {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(with(ec));
        if (ec) {
            // An aborted accept means the acceptor was closed or cancelled; after other errors
            // listening goes on.
            if (ec == asio::error::operation_aborted) co_return;
            continue;
        }
        // Each connection gets a detached coroutine, so a held or delayed answer does not keep
        // others from being accepted.
        auto ex = acceptor.get_executor();
        if (ctx)
            asio::co_spawn(ex, serve_tls(state, std::move(socket), *ctx), asio::detached);
        else
            asio::co_spawn(ex, serve_http(state, beast::tcp_stream(std::move(socket)), false), asio::detached);
    }
}

// Port 0 lets the system choose a free port. Every step throws on failure, and the options come
// before bind() because they decide whether a shared port can be bound.
tcp::acceptor bind_loopback(asio::io_context& io, std::uint16_t port) {
    tcp::acceptor acceptor(io);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    // The fixture holds its ports between runs of the service (ReservedPort):
    // sharing them needs SO_REUSEPORT on both sides.
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor;
}

// Throws when a file is missing or cannot be read as PEM.
std::unique_ptr<asio::ssl::context> tls_context(const std::string& cert, const std::string& key) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3);
    ctx->use_certificate_chain_file(cert);
    ctx->use_private_key_file(key, asio::ssl::context::pem);
    return ctx;
}

}  // namespace

void start_listeners(asio::io_context& io, State& state, const TlsFiles& tls) {
    // The contexts live as long as the process.
    static std::unique_ptr<asio::ssl::context> good, wrong;
    // The accept loops keep plain pointers to these contexts, so they must not be replaced while
    // serving.
    good = tls_context(tls.good_cert, tls.good_key);
    wrong = tls_context(tls.wrong_cert, tls.wrong_key);

    // All three ports are bound before a loop starts, so a failure throws with nothing running.
    auto plain = bind_loopback(io, state.options.port);
    auto secure = bind_loopback(io, state.options.tls_port);
    auto wrong_host = bind_loopback(io, state.options.tls_wrong_host_port);
    // Read back from the sockets, since an option of 0 leaves the choice of port to the system.
    state.port = plain.local_endpoint().port();
    state.tls_port = secure.local_endpoint().port();
    state.tls_wrong_host_port = wrong_host.local_endpoint().port();
    state.ca_file = tls.ca_file;

    asio::co_spawn(io, accept_loop(state, std::move(plain), nullptr), asio::detached);
    asio::co_spawn(io, accept_loop(state, std::move(secure), good.get()), asio::detached);
    asio::co_spawn(io, accept_loop(state, std::move(wrong_host), wrong.get()), asio::detached);
}

}  // namespace lorva::test_service
