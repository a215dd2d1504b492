// A small blocking HTTP client over libcurl, shared by every module that talks
// to a server (the service API, usage events, crash reports, downloads).
//
// Usage:
//   lorva::net::Client client(lorva::net::ClientSettings::from(config));
//   lorva::net::Request req{.method = "POST", .url = base + "/me"};
//   req.headers.push_back({"Content-Type", "application/json"});
//   req.body = payload;
//   req.timeout = std::chrono::seconds(10);
//   auto res = client.send(req);                  // blocks the calling thread
//   if (!res) log the error text (it never holds header values or bodies);
//   else if (res->status >= 400) …
//
// Downloads too large to hold in memory stream instead:
//   lorva::net::StreamRequest get{.url = address, .stall_timeout = 60s};
//   auto got = client.get_stream(get, {
//       .on_head = [&](const StreamHead& head) -> Status { … status, length … },
//       .on_piece = [&](std::string_view piece) -> Status { … write it … }});
//
// Contract:
// - `send` blocks the calling thread for at most `timeout` (connecting,
//   sending and receiving together; zero for no overall limit), or until
//   the exchange stalls for longer than its read or write limit or stays
//   below its lowest speed for the read limit, and returns
//   the response of any status, or an error text when no response arrived.
//   It never throws.
// - `send` never follows redirects: a 3xx comes back as the response.
// - TLS peers are always verified against the system roots (plus, when set,
//   the extra CA file of `ClientSettings`, used by tests with their own CA).
// - Plain "http://" is refused unless the host is a loopback address
//   (127.0.0.0/8, ::1 or "localhost"); any other scheme is refused.
// - Nothing is logged here: requests may carry secrets (Authorization
//   headers, tokens in bodies), so callers decide what to log, and
//   `redacted_url` gives an address safe to show.
// - `get_stream` blocks the calling thread until the whole body has been
//   handed over, the transfer fails, or a handler stops it; it has no overall
//   time limit. Its handlers run on the calling thread, one at a time, the
//   head's once before any piece; while one runs, nothing is read. Handlers
//   must not throw. It follows up to `kMaxRedirects` redirects, each hop's
//   address checked as `check_url` checks the first.
// - Thread-safe: one `Client` may be used from many threads at once. Each
//   `Client` is one agent: a pool of transfer handles, each keeping its own
//   open connections and taken by one request at a time (so sequential
//   requests reuse a connection), with DNS results and TLS sessions shared
//   among them. Copies of a `Client` share its pool.
#pragma once

#include "lorva/config.hpp"
#include "lorva/error.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorva::net {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;  // sent when not empty, or always for POST/PUT/PATCH
    // Limit on the whole exchange; zero means no limit (downloads).
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Limits on a stalled exchange, zero meaning none: no byte of the body
    // taken by the peer for `write_timeout` while sending it, or no byte of
    // the answer for `read_timeout` after the request has gone out. A slow
    // exchange that keeps moving is never cut off by these.
    std::chrono::milliseconds write_timeout{0};
    std::chrono::milliseconds read_timeout{0};
    // With a read limit: an exchange that moves fewer bytes a second than
    // this, in both directions together, for `read_timeout` (counted in whole
    // seconds, at least one) ends with an error; zero means no such limit.
    std::size_t min_bytes_per_second = 0;
    // Open a new connection and close it afterwards instead of using the pool.
    bool fresh_connection = false;
    // Larger answers fail with "http: response body too large", as soon as
    // their Content-Length says so. Within it, room for an announced body is
    // made once.
    std::size_t max_body_bytes = std::size_t{64} << 20;
    // The answer's body is read and thrown away (the response's body stays
    // empty, and `max_body_bytes` does not apply): for callers that need
    // only the status.
    bool discard_body = false;
};

struct Response {
    long status = 0;
    Headers headers;  // names in lower case, in arrival order
    std::string body;

    // The first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// A GET whose answer's body is handed over piece by piece, with no size cap.
struct StreamRequest {
    std::string url;
    Headers headers;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // No byte of the answer for this long (zero: no limit) ends the transfer,
    // whether it waits for the head or is in the middle of the body.
    std::chrono::milliseconds stall_timeout{0};
    // The largest piece handed over at once; zero for libcurl's default
    // (16 KiB). At most 512 KiB.
    std::size_t piece_bytes = 0;
    // When given, its turning true ends the transfer within about a second,
    // even while nothing arrives, as a Stopped error "cancelled". Must
    // outlive the call.
    const std::atomic<bool>* cancel = nullptr;
};

// The final answer's head, after any redirects.
struct StreamHead {
    long status = 0;
    std::string url;  // the address that gave this answer
    Headers headers;  // names in lower case, in arrival order
    // The Content-Length when it holds an unsigned decimal number (a leading
    // "+" allowed) that fits in 64 bits; nothing otherwise.
    std::optional<std::uint64_t> content_length;

    std::optional<std::string> header(std::string_view name) const;
};

inline constexpr int kMaxRedirects = 5;

struct StreamError {
    enum class Kind {
        Request,  // no final head arrived: refused address, connection, too many redirects, stall
        Read,     // the body broke off after the head: transport error or stall
        Stopped,  // a handler returned this error
    };
    Kind kind;
    std::string text;  // for Stopped, the handler's own text
    bool stalled = false;  // nothing arrived for the stall limit (Request or Read)
};

struct StreamHandlers {
    // Once per stream, before the first piece, with the head of whatever
    // status; an error stops the transfer. May be empty.
    std::function<Status(const StreamHead&)> on_head;
    // Each piece of the body in order; an error stops the transfer.
    std::function<Status(std::string_view piece)> on_piece;
};

struct ClientSettings {
    // A PEM file of extra trusted roots, added to the system ones.
    std::string extra_ca_file;
    std::string user_agent = "lorva-desktop";

    // extra_ca_file from LORVA_EXTRA_CA_FILE (trimmed) when set and not blank.
    static ClientSettings from(const Config& config);
    bool operator==(const ClientSettings&) const = default;
};

class Client {
public:
    explicit Client(ClientSettings settings);

    Result<Response> send(const Request& request) const;
    // The head of the final answer once its whole body has been handed over.
    std::expected<StreamHead, StreamError> get_stream(const StreamRequest& request,
                                                      const StreamHandlers& handlers) const;

    const ClientSettings& settings() const { return settings_; }

private:
    class Pool;
    ClientSettings settings_;
    std::shared_ptr<Pool> pool_;
};

// Ok for "https://…" and for "http://" to a loopback host; otherwise the
// error "unsupported address: …" (the text names the rule, not the address).
Status check_url(std::string_view url);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool is_loopback_host(std::string_view host);

// The address without user information, query and fragment, for logs.
std::string redacted_url(std::string_view url);

}  // namespace lorva::net
