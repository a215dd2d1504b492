#include "lorva/google_auth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/log.hpp"
#include "lorva/spawn.hpp"

namespace lorva::google_auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "google_auth";

std::string system_error(int error) { return std::strerror(error); }

// One accepted connection (non-blocking), the bytes of its request line so
// far and the moment it is given up; closed when dropped.
class Connection {
public:
    Connection(int fd, Clock::time_point give_up) : fd_(fd), give_up_(give_up) {}
    ~Connection() {
        if (fd_ < 0) return;
        // Read what the browser already sent beyond the request line (up to
        // a bound, so that a fast sender cannot keep us here), so that the
        // close ends the connection in order instead of resetting it over
        // the answer.
        ::shutdown(fd_, SHUT_WR);
        char sink[4096];
        for (int reads = 0; reads < 16 && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++reads) {
        }
        ::close(fd_);
    }
    Connection(Connection&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), give_up_(other.give_up_), line_(std::move(other.line_)) {}
    Connection& operator=(Connection&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(give_up_, other.give_up_);
        std::swap(line_, other.line_);
        return *this;
    }
    int fd() const { return fd_; }
    Clock::time_point give_up() const { return give_up_; }

    enum class Read { Waiting, Line, Dropped };
    // Takes what the peer sent. Line: the request line up to and including
    // its line feed, or all a peer sent before closing, is in line().
    // Dropped: a read failed or the line passed `max_line_bytes`.
    Read read(std::size_t max_line_bytes) {
        while (true) {
            if (const auto lf = line_.find('\n'); lf != std::string::npos) {
                line_.resize(lf + 1);
                return Read::Line;
            }
            if (line_.size() >= max_line_bytes) return Read::Dropped;
            char buffer[4096];
            const std::size_t room = std::min(sizeof buffer, max_line_bytes - line_.size());
            const ssize_t got = ::recv(fd_, buffer, room, MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Waiting;
            if (got < 0) return Read::Dropped;
            if (got == 0) return Read::Line;
            line_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    const std::string& line() const { return line_; }

private:
    int fd_;
    Clock::time_point give_up_;
    std::string line_;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string result_page(std::string_view title, std::string_view message) {
    std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Lorva — ";
    page.append(title).append(
        "</title><body style=\"font:16px/1.5 -apple-system,Segoe UI,sans-serif;display:grid;place-items:center;"
        "height:100vh;margin:0;background:#0e0f12;color:#e9eaee\"><div style=\"text-align:center\">"
        "<h1 style=\"font-size:20px;margin:0 0 8px\">");
    page.append(title).append("</h1><p style=\"margin:0;color:#9aa0aa\">");
    page.append(message).append("</p></div>");
    return page;
}

}  // namespace

Result<Listener> Listener::open_loopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_error(errno));
    Listener listener(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(system_error(errno));
    return listener;
}

Listener::Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint16_t> Listener::port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return fail(system_error(errno));
    return ntohs(address.sin_port);
}

namespace {

// What one complete request line decides: nothing (the wait goes on), or the
// outcome of the attempt. The connection has had its answer, if any.
std::optional<Result<std::string>> decide(int fd, std::string_view line, std::string_view awaited,
                                          std::optional<std::string_view> expected_state) {
    const auto decoded = decode_request_line(line, awaited);
    const auto* params = std::get_if<RedirectParams>(&decoded);
    if (params == nullptr) return std::nullopt;
    // An error that does not carry this attempt's state comes from someone
    // else (any local process can reach the port): it cancels nothing.
    const bool this_attempt = !expected_state || params->state == *expected_state;
    if (params->error && this_attempt) {
        reply(fd, failure_page());
        if (*params->error == "access_denied" || *params->error == "user_cancelled_authorize")
            return fail("sign-in was cancelled in the browser");
        return fail("the sign-in provider returned an error: " + *params->error);
    }
    if (params->error || !params->value) {
        send_all(fd, kNotFound);
        return std::nullopt;
    }
    if (!this_attempt) {
        reply(fd, failure_page());
        return fail("the redirect did not match this sign-in attempt");
    }
    reply(fd, success_page());
    return *params->value;
}

}  // namespace

Result<std::string> wait_for_code(const Listener& listener, std::string_view awaited,
                                  std::optional<std::string_view> expected_state, std::chrono::milliseconds limit,
                                  const WaitLimits& limits) {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error(errno));
    const auto deadline = Clock::now() + limit;
    const std::size_t max_connections = std::max<std::size_t>(limits.max_connections, 1);
    // Oldest first. Each is served as its bytes come, side by side, so a
    // connection that says nothing holds back none of the others.
    std::deque<Connection> open;
    std::vector<pollfd> ready;

    while (true) {
        const auto now = Clock::now();
        std::erase_if(open, [&](const Connection& c) { return c.give_up() <= now; });
        // Past the deadline nothing new is taken, but a connection accepted
        // before it is still read within its own limit.
        const bool accepting = now < deadline;
        if (!accepting && open.empty()) return fail(std::string(kTimedOut));

        auto wake = accepting ? deadline : Clock::time_point::max();
        ready.clear();
        for (const auto& c : open) {
            ready.push_back({.fd = c.fd(), .events = POLLIN, .revents = 0});
            wake = std::min(wake, c.give_up());
        }
        if (accepting) ready.push_back({.fd = listener.fd(), .events = POLLIN, .revents = 0});
        if (::poll(ready.data(), ready.size(), remaining_ms(wake)) < 0) {
            if (errno == EINTR) continue;
            return fail("local redirect listener failed: " + system_error(errno));
        }

        // Connections already open are read before new ones are taken, so
        // that a burst of new ones cannot push out one whose line is here.
        std::size_t at = 0;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (ready[i].revents == 0) {
                open[at++] = std::move(open[i]);
                continue;
            }
            switch (open[i].read(limits.max_line_bytes)) {
            case Connection::Read::Waiting: open[at++] = std::move(open[i]); break;
            case Connection::Read::Dropped: break;
            case Connection::Read::Line:
                if (auto outcome = decide(open[i].fd(), open[i].line(), awaited, expected_state)) return *outcome;
                break;
            }
        }
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at), open.end());

        if (!accepting || (ready.back().revents & POLLIN) == 0) continue;
        // At most half the bound per pass: a connection taken in one pass is
        // still open, and read, in the next however many others arrive.
        for (std::size_t taken = 0; taken < (max_connections + 1) / 2; ++taken) {
            const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return fail("local redirect listener failed: " + system_error(errno));
            }
            // Beyond the bound the oldest gives way: the real redirect is
            // the newest connection, and it sends its line at once.
            if (open.size() >= max_connections) open.pop_front();
            open.emplace_back(fd, Clock::now() + limits.read_limit);
        }
    }
}

std::string_view success_page() {
    static const std::string page = result_page("Signed in", "You can close this tab and go back to Lorva.");
    return page;
}

std::string_view failure_page() {
    static const std::string page = result_page("Sign-in failed", "Go back to Lorva and try again.");
    return page;
}

void reply(int connection, std::string_view page) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    head.append(std::to_string(page.size())).append("\r\nConnection: close\r\n\r\n");
    send_all(connection, head);
    send_all(connection, page);
}

Status open_in_browser(const std::string& url) {
    auto launched = launch({"xdg-open", url});
    if (launched) return {};
    log::warn(kTarget, "could not launch the browser", {{"error", launched.error().text}});
    if (launched.error().kind == LaunchError::Kind::FailedEarly)
        return fail("the browser did not start (" + launched.error().text + ")");
    return fail("could not launch the browser");
}

}  // namespace lorva::google_auth
