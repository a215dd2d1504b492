/*
 * Opens client WebSocket connections, over plain TCP or TLS, and hands each finished one to the
 * caller as a Link. start_connect() launches a coroutine that looks the host up, filters the
 * addresses, connects, performs the TLS handshake when asked to, and then performs the upgrade.
 * The outcome goes through finish(), which calls `done` at most once. abandon() can cut in at any
 * suspension, so the coroutine tests `abandoned_` after every co_await before it touches anything
 * else. make_tls_context() builds the context that a wss attempt borrows.
 */
#include "link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <vector>

#include "lorva/core/ws.hpp"

namespace lorva::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// No permessage-deflate: the upgrade offers no extension.
using PlainWs = websocket::stream<beast::tcp_stream, false>;
using TlsWs = websocket::stream<asio::ssl::stream<beast::tcp_stream>, false>;

// The same code serves both stream types. Each pending operation's handler holds a shared_ptr to
// the link, so the stream and its buffer outlive the operation even when the caller has dropped
// its own pointer.
template <class Ws>
class LinkImpl final : public Link, public std::enable_shared_from_this<LinkImpl<Ws>> {
public:
    template <class... Args>
    explicit LinkImpl(Args&&... args) : ws_(std::forward<Args>(args)...) {
        // A larger message fails the read and so the connection, before it
        // is buffered whole.
        ws_.read_message_max(kMaxMessageBytes);
    }

    Ws& ws() { return ws_; }

    void async_write(std::shared_ptr<const std::string> bytes, std::function<void(error_code)> done) override {
        ws_.binary(true);
        // Taken before the lambda moves `bytes` away, since argument evaluation order is
        // unspecified. The view stays valid because moving the shared_ptr leaves the string where
        // it is, and the handler keeps it alive until the write ends.
        auto buffer = asio::buffer(*bytes);
        ws_.async_write(buffer, [self = this->shared_from_this(), bytes = std::move(bytes),
                                 done = std::move(done)](error_code ec, std::size_t) { done(ec); });
    }

    void async_read(std::function<void(ReadResult)> done) override {
        ws_.async_read(buffer_, [self = this->shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
            ReadResult result{ec, self->ws_.got_binary(), {}};
            if (!ec) result.data = beast::buffers_to_string(self->buffer_.data());
            // Cleared before `done` runs, because `done` may start the next read at once, and that
            // read appends to this same buffer.
            self->buffer_.clear();
            done(std::move(result));
        });
    }

    void async_close(std::function<void(error_code)> done) override {
        // A default close_reason carries no code, so the frame has no payload.
        ws_.async_close(websocket::close_reason{},
                        [self = this->shared_from_this(), done = std::move(done)](error_code ec) { done(ec); });
    }

    void abort() override { beast::get_lowest_layer(ws_).close(); }

private:
    Ws ws_;
    beast::flat_buffer buffer_;
};

class AttemptImpl final : public Attempt, public std::enable_shared_from_this<AttemptImpl> {
public:
    AttemptImpl(rt::Executor strand, const WsUrl& url, asio::ssl::context* tls, ControlObserver on_control,
                 std::function<void(ConnectResult)> done)
        : strand_(strand), url_(url), tls_(tls), on_control_(std::move(on_control)), done_(std::move(done)),
          resolver_(strand) {}

    // Separate from the constructor because shared_from_this() needs an owning shared_ptr to exist
    // already.
    void start() {
        asio::co_spawn(strand_, [self = shared_from_this()] { return self->go(); }, asio::detached);
    }

    // The flag is set first, so that when the cancelled operations resume go() with an error, it
    // returns silently instead of reporting a failure. Dropping `done_` also releases whatever the
    // callback captured.
    void abandon() override {
        abandoned_ = true;
        done_ = nullptr;
        resolver_.cancel();
        if (plain_) plain_->abort();
        if (secure_) secure_->abort();
    }

private:
    void finish(ConnectResult result) {
        if (abandoned_ || !done_) return;
        // Moved out and cleared before the call, so a callback that calls abandon() on this
        // attempt does not destroy the function that is running, and a second finish() does
        // nothing.
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(result));
    }

    void failed(std::string error, unsigned status = 0) {
        ConnectResult result;
        result.error = std::move(error);
        result.http_status = status;
        finish(std::move(result));
    }

    // Like failed(), but marks the address itself as refused, which tells the caller that trying
    // again is pointless.
    void unusable(std::string error) {
        ConnectResult result;
        result.error = std::move(error);
        result.unusable = true;
        finish(std::move(result));
    }

    asio::awaitable<void> go() {
        auto self = shared_from_this();  // alive until the lookup returns, even when abandoned
        error_code ec;
        auto results = co_await resolver_.async_resolve(url_.host, url_.port,
                                                        asio::redirect_error(asio::use_awaitable, ec));
        if (abandoned_) co_return;
        if (ec) co_return failed("name lookup failed: " + ec.message());

        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results)
            if (url_.tls || is_loopback(entry.endpoint().address())) endpoints.push_back(entry.endpoint());
        if (endpoints.empty()) co_return unusable("plain ws:// is allowed only to loopback addresses");

        if (url_.tls) {
            if (!tls_) co_return failed("TLS is not available");
            secure_ = std::make_shared<LinkImpl<TlsWs>>(strand_, *tls_);
            co_await establish(secure_, endpoints);
        } else {
            plain_ = std::make_shared<LinkImpl<PlainWs>>(strand_);
            co_await establish(plain_, endpoints);
        }
    }

    template <class L>
    asio::awaitable<void> establish(std::shared_ptr<L> link, const std::vector<tcp::endpoint>& endpoints) {
        auto& ws = link->ws();
        error_code ec;
        co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (abandoned_) co_return;
        if (ec) co_return failed("TCP connect failed: " + ec.message());

        // Must be `if constexpr`: the layer below a plain WebSocket is a TCP stream, which has
        // none of these TLS members.
        if constexpr (std::is_same_v<L, LinkImpl<TlsWs>>) {
            auto& tls = ws.next_layer();
            // The server name extension carries DNS names only, so it is skipped for a literal
            // address. It travels in the client's first handshake message and so has to be set
            // before the handshake.
            if (!url_.host_is_address && !SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
                co_return failed("TLS: cannot set the server name");
            tls.set_verify_mode(asio::ssl::verify_peer);
            // Chain verification alone would accept a valid certificate issued for any other host;
            // this callback also ties it to the host in the URL.
            tls.set_verify_callback(asio::ssl::host_name_verification(url_.host));
            co_await tls.async_handshake(asio::ssl::stream_base::client,
                                         asio::redirect_error(asio::use_awaitable, ec));
            if (abandoned_) co_return;
            if (ec) co_return failed("TLS handshake failed: " + ec.message());
        }

        // Beast calls this from inside a read, so control frames are noticed only while one is
        // pending. The observer is copied in because the stream outlives the attempt.
        ws.control_callback([observer = on_control_](websocket::frame_type kind, beast::string_view) {
            if (!observer) return;
            observer(kind == websocket::frame_type::ping   ? ControlFrame::Ping
                     : kind == websocket::frame_type::pong ? ControlFrame::Pong
                                                           : ControlFrame::Close);
        });
        websocket::response_type response;
        co_await ws.async_handshake(response, url_.host_header, url_.target,
                                    asio::redirect_error(asio::use_awaitable, ec));
        if (abandoned_) co_return;
        // Only a declined upgrade has a status to pass on, for example 403 in both the text and
        // `http_status`; other failures leave it at 0.
        if (ec == websocket::error::upgrade_declined)
            co_return failed("the server answered the upgrade with HTTP " + std::to_string(response.result_int()),
                             response.result_int());
        if (ec) co_return failed("WebSocket handshake failed: " + ec.message());

        ConnectResult result;
        result.link = std::move(link);
        // The attempt lets go of the link before reporting it, so a later abandon() cannot abort a
        // connection that now belongs to the caller.
        plain_.reset();
        secure_.reset();
        finish(std::move(result));
    }

    rt::Executor strand_;
    WsUrl url_;
    // Borrowed, and may be null for plain URLs. For wss it is dereferenced only after the lookup,
    // so the owner must keep it alive at least that long.
    asio::ssl::context* tls_;
    ControlObserver on_control_;
    std::function<void(ConnectResult)> done_;
    tcp::resolver resolver_;
    // At most one of the two is set, depending on `url_.tls`, so that abandon() can reach the
    // socket in use.
    std::shared_ptr<LinkImpl<PlainWs>> plain_;
    std::shared_ptr<LinkImpl<TlsWs>> secure_;
    // A plain bool without a lock: abandon() has to run on the strand, where go() reads it.
    bool abandoned_ = false;
};

}  // namespace

// The coroutine holds its own reference, so dropping the returned pointer does not stop the
// attempt; only abandon() does.
std::shared_ptr<Attempt> start_connect(rt::Executor strand, const WsUrl& url, asio::ssl::context* tls,
                                       ControlObserver on_control, std::function<void(ConnectResult)> done) {
    auto attempt = std::make_shared<AttemptImpl>(std::move(strand), url, tls, std::move(on_control), std::move(done));
    attempt->start();
    return attempt;
}

// Some of these calls throw and others fill an error code; both end up as a failed Result, so
// callers need no try block.
Result<std::shared_ptr<asio::ssl::context>> make_tls_context(const std::string& extra_ca_file) {
    try {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
        context->set_verify_mode(asio::ssl::verify_peer);
        error_code ec;
        context->set_default_verify_paths(ec);
        if (ec) return fail("TLS: cannot load the system root certificates: " + ec.message());
        // Adds to the system roots loaded above rather than replacing them.
        if (!extra_ca_file.empty()) {
            context->load_verify_file(extra_ca_file, ec);
            if (ec) return fail("TLS: cannot load the extra root certificates: " + ec.message());
        }
        return context;
    } catch (const std::exception& e) {
        return fail(std::string("TLS: ") + e.what());
    }
}

}  // namespace lorva::ws
