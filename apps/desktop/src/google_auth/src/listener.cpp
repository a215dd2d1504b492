#include "lorva/google_auth/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/log.hpp"
#include "lorva/spawn.hpp"

namespace lorva::google_auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "google_auth";

std::string system_error(int error) { return std::strerror(error); }

// One accepted connection, closed when dropped.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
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
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The request line up to and including its line feed (or all a peer sent
// before closing), or nothing when it is not complete within the limits.
std::optional<std::string> read_request_line(int fd, const WaitLimits& limits) {
    const auto deadline = Clock::now() + limits.read_limit;
    std::string line;
    while (true) {
        if (const auto lf = line.find('\n'); lf != std::string::npos) return line.substr(0, lf + 1);
        if (line.size() >= limits.max_line_bytes) return std::nullopt;
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) return std::nullopt;
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char buffer[4096];
        const std::size_t room = std::min(sizeof buffer, limits.max_line_bytes - line.size());
        const ssize_t got = ::recv(fd, buffer, room, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return line;
        line.append(buffer, static_cast<std::size_t>(got));
    }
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
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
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

Result<std::string> wait_for_code(const Listener& listener, std::string_view awaited,
                                  std::optional<std::string_view> expected_state, std::chrono::milliseconds limit,
                                  const WaitLimits& limits) {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error(errno));
    const auto deadline = Clock::now() + limit;

    while (true) {
        if (Clock::now() >= deadline) return fail(std::string(kTimedOut));
        // Waits for a connection instead of polling on a timer; the deadline
        // is tested again before each accept.
        pollfd ready{.fd = listener.fd(), .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, remaining_ms(deadline)) < 0 && errno != EINTR)
            return fail("local redirect listener failed: " + system_error(errno));
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            return fail("local redirect listener failed: " + system_error(errno));
        }
        Connection connection(fd);
        // Writes must not hang on a peer that stopped reading either.
        const timeval send_limit{.tv_sec = limits.read_limit.count() / 1000,
                                 .tv_usec = static_cast<suseconds_t>(limits.read_limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

        const auto line = read_request_line(fd, limits);
        if (!line) continue;
        const auto decoded = decode_request_line(*line, awaited);
        const auto* params = std::get_if<RedirectParams>(&decoded);
        if (params == nullptr) continue;

        if (params->error) {
            reply(fd, failure_page());
            if (*params->error == "access_denied" || *params->error == "user_cancelled_authorize")
                return fail("sign-in was cancelled in the browser");
            return fail("the sign-in provider returned an error: " + *params->error);
        }
        if (!params->value) {
            send_all(fd, kNotFound);
            continue;
        }
        if (expected_state && params->state != *expected_state) {
            reply(fd, failure_page());
            return fail("the redirect did not match this sign-in attempt");
        }
        reply(fd, success_page());
        return *params->value;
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
    if (auto started = spawn_detached({"xdg-open", url}); !started) {
        log::warn(kTarget, "could not launch the browser", {{"error", started.error()}});
        return fail("could not launch the browser");
    }
    return {};
}

}  // namespace lorva::google_auth
