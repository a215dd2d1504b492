/*
 * Accepts connections on a loopback port, parses each HTTP request, asks the handler for a Reply
 * and writes it out, or hangs, stalls or cuts it short as the Reply demands. The constructor
 * starts a thread running serve(), which hands each descriptor to serve_connection(), which calls
 * handle() once per request. With KeepAlive every connection gets its own thread, so the handler
 * may run on several threads at once. One mutex guards the recorded requests, the counter, the
 * stop flag and the descriptor list while those threads run. The destructor raises the flag, which
 * waiting connections check between polls.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>
#include <utility>

namespace lorva::net::testing {
namespace {

std::string lower(std::string s) {
    // Taking unsigned char matters: tolower() is undefined for negative values, which a plain char
    // above 127 can have.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    // A carriage return is dropped only at the end: for " 12\r", b is 1 and e is 2, giving "12".
    auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        // Unlisted codes still need a phrase, so 418 is sent as "418 Status".
        default: return "Status";
    }
}

}  // namespace

Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

Reply Reply::cut_short(std::string body, std::size_t announced) {
    Reply reply;
    reply.body = std::move(body);
    reply.content_length = announced;
    return reply;
}

std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    // handle() stores names in lower case, so only the wanted name is converted. With duplicates
    // the first match wins.
    auto wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (n == wanted) return v;
    return std::nullopt;
}

// One accepted connection, plain or TLS.
struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    // Leaves fd open for serve_connection(), since SSL_shutdown() still has to write to the
    // socket.
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
    // Waits up to 100 ms for input; 1 data, 0 nothing yet, -1 closed.
    int wait_readable() const {
        // Bytes already decrypted sit inside the SSL object where poll() cannot see them, so
        // without this check a complete request could look like silence.
        if (ssl && SSL_pending(ssl) > 0) return 1;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 100);
        // A hang-up also makes poll() return 1; the read that follows reports it.
        return n < 0 ? -1 : n;
    }
    ssize_t read(char* buf, std::size_t n) {
        if (!ssl) return ::recv(fd, buf, n, 0);
        int got = SSL_read(ssl, buf, static_cast<int>(n));
        // Folds zero and negative results into -1, so callers test for n <= 0 with or without TLS.
        return got > 0 ? got : -1;
    }
    ssize_t write(const char* buf, std::size_t n) {
        if (!ssl) return ::send(fd, buf, n, MSG_NOSIGNAL);
        int put = SSL_write(ssl, buf, static_cast<int>(n));
        return put > 0 ? put : -1;
    }
};

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsFiles> tls, Connections connections)
    : handler_(std::move(handler)), mode_(connections) {
    if (tls) {
        // OpenSSL writes with plain write(): a client that hung up must not
        // kill the test with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            std::abort();
        tls_ = ctx;
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname() reads back below.
    addr.sin_port = 0;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses the listening socket, the TLS context and the mode set
    // above.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        // Must precede the shutdown: serve() wakes with a failed accept and returns only if it
        // finds the flag set.
        stopping_ = true;
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Once this thread has ended, no connection or thread can be added to the lists walked below.
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        // Wakes threads waiting in poll(). Closing waits until they are joined, since a closed
        // number could be reused while a thread still holds it.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the mutex, which those threads need in order to finish.
    for (auto& t : connection_threads_) t.join();
    for (int fd : open_fds_) ::close(fd);
    ::close(listen_fd_);
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string LoopbackServer::url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::wait_for(std::size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::size_t LoopbackServer::connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool LoopbackServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void LoopbackServer::serve() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping()) return;
            continue;
        }
        std::unique_lock lock(mutex_);
        ++accepted_;
        if (mode_ == Connections::KeepAlive) {
            open_fds_.push_back(fd);
            connection_threads_.emplace_back([this, fd] { serve_connection(fd); });
            continue;
        }
        // handle() locks this same mutex, so keeping it here would deadlock. The next client waits
        // in the backlog until this one is served.
        lock.unlock();
        serve_connection(fd);
    }
}

void LoopbackServer::serve_connection(int fd) {
    {
        Connection conn{fd};
        if (tls_) {
            conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
            SSL_set_fd(conn.ssl, fd);
            // A client that refuses our certificate ends here.
            if (SSL_accept(conn.ssl) != 1) {
                ERR_clear_error();
                // Clearing the pointer keeps ~Connection() from freeing it again and makes the
                // test below skip handle().
                SSL_free(std::exchange(conn.ssl, nullptr));
            }
        }
        if (!tls_ || conn.ssl)
            while (handle(conn) && mode_ == Connections::KeepAlive) {
            }
    }
    // The client must see the end of an answer that the closing delimits.
    if (mode_ == Connections::KeepAlive) ::shutdown(fd, SHUT_RDWR);
    // Kept-alive descriptors are closed by the destructor, after their threads.
    if (mode_ == Connections::CloseEach) ::close(fd);
}

bool LoopbackServer::handle(Connection& conn) {
    // Lives for one call, so bytes read past the body are dropped: a client must await each answer
    // before sending its next request.
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    // With CloseEach, one call gives up after 300 polls of 100 ms, about 30 s of silence; the next
    // call counts afresh.
    auto read_more = [&]() {
        // A kept-alive connection may wait idle for its next request as long as the server runs.
        for (int waited = 0; mode_ == Connections::KeepAlive || waited < 300; ++waited) {
            int ready = conn.wait_readable();
            if (ready < 0) return false;
            if (ready == 0) {
                if (stopping()) return false;
                continue;
            }
            ssize_t n = conn.read(buf, sizeof buf);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    };
    // Searches from the start each time, as the blank line may be split across two reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_more()) return false;

    ReceivedRequest req;
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    // For "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6, so two characters from index 4 give "/a".
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t content_length = 0;
    // A request without headers has no line break left in head, so pos starts at the end and the
    // loop is skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            auto name = lower(trim(line.substr(0, colon)));
            auto value = trim(line.substr(colon + 1));
            // Text that is no number counts as 0, meaning no body.
            if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
            req.headers.emplace_back(name, value);
        }
        pos = end + 2;
    }
    // The 4 is the blank line's "\r\n\r\n": with head_end 40 and a length of 5, 49 bytes are
    // needed.
    while (data.size() < head_end + 4 + content_length)
        if (!read_more()) return false;
    req.body = data.substr(head_end + 4, content_length);

    // Called without the mutex, so a handler may use requests(), which does not yet hold this
    // request. Recording precedes the writing, so a client that has its answer finds the request
    // listed.
    Reply reply = handler_ ? handler_(req) : Reply{};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
    }
    arrived_.notify_all();
    // Holds the connection until the client gives up or the server stops.
    auto hold = [&] {
        for (;;) {
            int ready = conn.wait_readable();
            if (ready < 0) return false;
            // Input is read and thrown away; a result of 0 or less is how a hang-up shows.
            if (ready > 0 && conn.read(buf, sizeof buf) <= 0) return false;
            if (stopping()) return false;
        }
    };
    if (reply.hang) return hold();
    auto write_all = [&](const char* p, std::size_t size) {
        // A single write may take only part of the data, so this repeats from where the last one
        // stopped.
        for (std::size_t sent = 0; sent < size;) {
            ssize_t n = conn.write(p + sent, size - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (reply.raw) {
        (void)write_all(reply.raw->data(), reply.raw->size());
        // Ending the connection marks the end of a raw answer that announces no length.
        return false;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
    if (mode_ == Connections::CloseEach) out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.stall_after) {
        // A count past the body's end is harmless, as substr() stops there.
        out += reply.body.substr(0, *reply.stall_after);
        return write_all(out.data(), out.size()) && hold();
    }
    // With 10 bytes announced and 4 sent, the client waits for 6 more until the connection closes,
    // hence the false result below. An announced length up to the body's size does not force this.
    const bool cut_short = reply.content_length && *reply.content_length > reply.body.size();
    if (reply.byte_gap.count() == 0) {
        out += reply.body;
        return write_all(out.data(), out.size()) && !cut_short;
    }
    // The head goes out whole, so the client has status and headers before the body trickles in.
    if (!write_all(out.data(), out.size())) return false;
    for (char c : reply.body) {
        std::this_thread::sleep_for(reply.byte_gap);
        // Checking the flag at each byte lets the destructor wait about one gap rather than the
        // whole body.
        if (stopping() || !write_all(&c, 1)) return false;
    }
    return !cut_short;
}

}  // namespace lorva::net::testing
