#include "lorva/net/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace lorva::net {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

void global_init() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

}  // namespace

// One agent's easy handles. A handle is used by one transfer at a time and
// keeps its own connections, so a thread that sends again gets a warm one.
// libcurl does not support a connection cache used by several threads at
// once, so only DNS results and TLS sessions go through the share object.
class Client::Pool {
public:
    Pool() {
        global_init();
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        for (CURL* h : idle_) curl_easy_cleanup(h);
        curl_share_cleanup(share_);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The most recently returned handle first: its connections are the warmest.
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }

    // Options go back to their defaults; the handle's connections stay open.
    void give_back(CURL* handle) {
        curl_easy_reset(handle);
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(handle);
        else curl_easy_cleanup(handle);
    }

    CURLSH* share() const { return share_; }

    // One handle for one transfer, given back when the lease ends. It keeps
    // the pool alive for the transfer, whatever happens to the client.
    class Lease {
    public:
        explicit Lease(std::shared_ptr<Pool> pool) : pool_(std::move(pool)), handle_(pool_->take()) {}
        ~Lease() {
            if (handle_) pool_->give_back(handle_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CURL* handle() const { return handle_; }
        CURLSH* share() const { return pool_->share(); }

    private:
        std::shared_ptr<Pool> pool_;
        CURL* handle_;
    };

private:
    static constexpr std::size_t kMaxIdle = 8;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Pool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Pool*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
    }

    static constexpr std::size_t kLocks = 16;
    std::array<std::mutex, kLocks> locks_;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
    CURLSH* share_ = nullptr;
};

namespace {

// "Name: value" with the name in lower case and both trimmed; nothing for a
// line that is not a header (status line, blank line).
std::optional<Header> parse_header_line(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return Header{lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    auto wanted = lower(name);
    for (const auto& h : headers)
        if (h.name == wanted) return h.value;
    return std::nullopt;
}

struct Transfer {
    Response response;
    std::size_t max_body = 0;
    bool discard = false;
    bool too_large = false;

    // Stall limits: the time of the last byte moved in either direction.
    std::chrono::milliseconds read_limit{0};
    std::chrono::milliseconds write_limit{0};
    curl_off_t sent = -1;
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    const char* stalled = nullptr;
};

// libcurl has one low-speed limit for both directions; sending and waiting
// for the answer have limits of their own, so progress is watched here.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t to_send, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (sent != t->sent || received != t->received) {
        t->sent = sent;
        t->received = received;
        t->last_progress = now;
        return 0;
    }
    const bool sending = to_send > 0 && sent < to_send;
    const auto limit = sending ? t->write_limit : t->read_limit;
    if (limit.count() > 0 && now - t->last_progress >= limit) {
        t->stalled = sending ? "http: sending stalled past the write time-out"
                             : "http: no answer within the read time-out";
        return 1;
    }
    return 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->discard) return n;
    if (t->response.body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    t->response.body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new response (after 100 Continue)
        return n;
    }
    auto header = parse_header_line(line);
    if (!header) return n;
    const std::string_view value = header->value;
    if (header->name == "content-length") {
        // A body announced past the cap is refused before it is read; one
        // within it gets its room at once instead of growing by doubling.
        unsigned long long length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size() && !t->discard) {
            if (length > t->max_body) {
                t->too_large = true;
                return 0;
            }
            t->response.body.reserve(static_cast<std::size_t>(length));
        }
    }
    t->response.headers.push_back(std::move(*header));
    return n;
}

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* file) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (X509_STORE_load_file(store, static_cast<const char*>(file)) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The request's headers for libcurl, with "Expect:" so that curl never waits
// for a "100 Continue".
Result<HeaderList> header_list(const Headers& request_headers) {
    HeaderList headers(nullptr, curl_slist_free_all);
    auto append = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return false;
        headers.release();
        headers.reset(next);
        return true;
    };
    for (const auto& header : request_headers) {
        // A header may not smuggle a second one.
        if (header.name.find_first_of("\r\n:") != std::string::npos || header.value.find_first_of("\r\n") != std::string::npos)
            return fail("http: invalid header");
        if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
            return fail("http: out of memory");
    }
    (void)append("Expect:");
    return headers;
}

// What every transfer of an agent has in common: protocols, verified TLS
// with the agent's roots, the shared DNS and TLS caches, the error buffer.
void set_common_options(CURL* h, const ClientSettings& settings, CURLSH* share, char* error_text,
                        std::chrono::milliseconds connect_timeout, const curl_slist* headers) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (!settings.extra_ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, settings.extra_ca_file.c_str());
    }
}

std::string curl_error(CURLcode rc, const char* error_text) {
    return "http: " + std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
}

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::optional<std::string> part(CURLUPart which) const {
        char* out = nullptr;
        if (curl_url_get(h, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string value(out);
        curl_free(out);
        return value;
    }
};

bool is_ipv4_loopback(std::string_view host) {
    // Four dotted decimal parts, the first 127.
    int parts = 0;
    std::size_t i = 0;
    int first = -1;
    while (i <= host.size()) {
        std::size_t j = host.find('.', i);
        if (j == std::string_view::npos) j = host.size();
        auto piece = host.substr(i, j - i);
        if (piece.empty() || piece.size() > 3 || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = std::atoi(std::string(piece).c_str());
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        i = j + 1;
        if (j == host.size()) break;
    }
    return parts == 4 && first == 127;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string> StreamHead::header(std::string_view name) const { return find_header(headers, name); }

ClientSettings ClientSettings::from(const Config& config) {
    ClientSettings s;
    if (auto roots = config.extra_roots_file(); !roots.empty()) s.extra_ca_file = std::move(roots);
    return s;
}

bool is_loopback_host(std::string_view host) {
    auto h = lower(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1" || is_ipv4_loopback(h);
}

Status check_url(std::string_view url) {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return fail("unsupported address: not a valid URL");
    auto scheme = u.part(CURLUPART_SCHEME);
    auto host = u.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return fail("unsupported address: not a valid URL");
    if (*scheme == "https") return {};
    if (*scheme == "http") {
        if (is_loopback_host(*host)) return {};
        return fail("unsupported address: plain http is allowed only to loopback addresses");
    }
    return fail("unsupported address: only http and https are supported");
}

std::string redacted_url(std::string_view url) {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return "<invalid address>";
    curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
    return u.part(CURLUPART_URL).value_or("<invalid address>");
}

Client::Client(ClientSettings settings) : settings_(std::move(settings)), pool_(std::make_shared<Pool>()) {}

Result<Response> Client::send(const Request& request) const {
    if (auto ok = check_url(request.url); !ok) return fail(ok.error());

    Pool::Lease lease(pool_);
    CURL* h = lease.handle();
    if (!h) return fail("http: cannot create a transfer");

    Transfer transfer;
    transfer.max_body = request.max_body_bytes;
    transfer.discard = request.discard_body;
    transfer.read_limit = request.read_timeout;
    transfer.write_limit = request.write_timeout;
    char error_text[CURL_ERROR_SIZE] = {};

    auto headers = header_list(request.headers);
    if (!headers) return fail(headers.error());
    set_common_options(h, settings_, lease.share(), error_text, request.connect_timeout, headers->get());
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.read_timeout.count() > 0 && request.min_bytes_per_second > 0) {
        // libcurl counts this limit in whole seconds.
        const auto seconds = std::max<long>(1, static_cast<long>((request.read_timeout.count() + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.min_bytes_per_second));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (request.read_timeout.count() > 0 || request.write_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // The agent's connections were all verified under its own roots.
    if (request.fresh_connection) {
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }

    const std::string method = request.method.empty() ? "GET" : request.method;
    bool with_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (with_body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (method != "GET" && method != "HEAD" && !(method == "POST" && with_body))
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());

    CURLcode rc = curl_easy_perform(h);
    if (transfer.too_large) return fail("http: response body too large");
    if (transfer.stalled) return fail(transfer.stalled);
    if (rc == CURLE_OPERATION_TIMEDOUT && request.min_bytes_per_second > 0 &&
        std::string_view(error_text).starts_with("Operation too slow"))
        return fail("http: slower than " + std::to_string(request.min_bytes_per_second) +
                    " bytes/s for the read time-out");
    if (rc != CURLE_OK) return fail(curl_error(rc, error_text));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

namespace {

// An unsigned decimal number with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// One hop of a streamed GET. A redirect is noticed at the end of its head
// and ends the hop at once; the final answer's head goes to the handler,
// then its body piece by piece.
struct Stream {
    const StreamHandlers* handlers = nullptr;
    CURL* handle = nullptr;
    std::string url;  // of this hop
    Headers headers;
    std::optional<std::string> redirect_to;
    bool head_delivered = false;
    std::optional<std::string> stopped;  // a handler's error

    const std::atomic<bool>* cancel = nullptr;
    std::chrono::milliseconds stall_limit{0};
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    bool stalled = false;
};

StreamHead make_head(long status, const std::string& url, Headers headers) {
    StreamHead head{.status = status, .url = url, .headers = std::move(headers), .content_length = std::nullopt};
    if (auto length = head.header("content-length")) head.content_length = parse_length(*length);
    return head;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        s->headers.clear();
        return n;
    }
    if (auto header = parse_header_line(line)) {
        s->headers.push_back(std::move(*header));
        return n;
    }
    if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return n;  // an interim answer; the real one follows
        if (auto location = find_header(s->headers, "location"); location && is_redirect(status)) {
            s->redirect_to = std::move(*location);
            return 0;  // the redirect's body is of no use
        }
        s->head_delivered = true;
        if (s->handlers->on_head) {
            if (auto ok = s->handlers->on_head(make_head(status, s->url, s->headers)); !ok) {
                s->stopped = ok.error();
                return 0;
            }
        }
    }
    return n;
}

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const size_t n = size * count;
    if (!s->handlers->on_piece) return n;
    if (auto ok = s->handlers->on_piece(std::string_view(data, n)); !ok) {
        s->stopped = ok.error();
        return 0;
    }
    return n;
}

int on_stream_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* s = static_cast<Stream*>(user);
    if (s->cancel && s->cancel->load()) {
        s->stopped = "cancelled";
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (received != s->received) {
        s->received = received;
        s->last_byte = now;
        return 0;
    }
    if (s->stall_limit.count() > 0 && now - s->last_byte >= s->stall_limit) {
        s->stalled = true;
        return 1;
    }
    return 0;
}

// `location` taken relative to `base`.
Result<std::string> resolve(const std::string& base, const std::string& location) {
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return fail("http: redirect to an invalid address");
    auto url = u.part(CURLUPART_URL);
    if (!url) return fail("http: redirect to an invalid address");
    return *url;
}

}  // namespace

std::expected<StreamHead, StreamError> Client::get_stream(const StreamRequest& request,
                                                          const StreamHandlers& handlers) const {
    using Kind = StreamError::Kind;
    auto request_error = [](std::string text) { return std::unexpected(StreamError{Kind::Request, std::move(text)}); };
    if (auto ok = check_url(request.url); !ok) return request_error(ok.error());

    Pool::Lease lease(pool_);
    CURL* h = lease.handle();
    if (!h) return request_error("http: cannot create a transfer");

    auto headers = header_list(request.headers);
    if (!headers) return request_error(headers.error());
    char error_text[CURL_ERROR_SIZE] = {};
    set_common_options(h, settings_, lease.share(), error_text, request.connect_timeout, headers->get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    if (request.piece_bytes > 0)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(std::min<std::size_t>(request.piece_bytes, 512 * 1024)));

    Stream stream;
    stream.handlers = &handlers;
    stream.handle = h;
    stream.stall_limit = request.stall_timeout;
    stream.cancel = request.cancel;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &stream);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_stream_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stream);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        stream.url = url;
        stream.headers.clear();
        stream.redirect_to.reset();
        stream.received = -1;
        stream.last_byte = std::chrono::steady_clock::now();
        error_text[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());

        const CURLcode rc = curl_easy_perform(h);
        if (stream.stopped) return std::unexpected(StreamError{Kind::Stopped, std::move(*stream.stopped)});
        const Kind broken = stream.head_delivered ? Kind::Read : Kind::Request;
        if (stream.stalled)
            return std::unexpected(
                StreamError{broken, "http: nothing received for " + duration_text(request.stall_timeout), true});
        if (stream.redirect_to) {
            if (redirects == kMaxRedirects)
                return request_error("http: more than " + std::to_string(kMaxRedirects) + " redirects");
            auto next = resolve(url, *stream.redirect_to);
            if (!next) return request_error(next.error());
            if (auto ok = check_url(*next); !ok) return request_error(ok.error());
            url = std::move(*next);
            continue;
        }
        if (rc != CURLE_OK) return std::unexpected(StreamError{broken, curl_error(rc, error_text)});
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        return make_head(status, url, std::move(stream.headers));
    }
}

}  // namespace lorva::net
