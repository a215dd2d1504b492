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
#include <random>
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
    // A redirect that does not carry this attempt's state comes from someone
    // else (any local process or page can reach the port): it ends nothing,
    // and its value never reaches a token request.
    const bool this_attempt = !expected_state || params->state == *expected_state;
    if (!this_attempt || (!params->error && !params->value)) {
        send_all(fd, kNotFound);
        return std::nullopt;
    }
    if (params->error) {
        reply(fd, failure_page());
        if (*params->error == "access_denied" || *params->error == "user_cancelled_authorize")
            return fail("sign-in was cancelled in the browser");
        return fail("the sign-in provider returned an error: " + *params->error);
    }
    reply(fd, success_page());
    return *params->value;
}

// The connections open at once, oldest first, each served as its bytes come,
// side by side, so that one that says nothing holds back none of the others.
class Connections {
public:
    Connections(std::string_view awaited, std::optional<std::string_view> expected_state, const WaitLimits& limits)
        : awaited_(awaited), expected_state_(expected_state), limits_(limits),
          max_(std::max<std::size_t>(limits.max_connections, 1)), pick_(std::random_device{}()) {}

    bool empty() const { return open_.empty(); }

    // Drops those past their read limit; gives the earliest limit left.
    Clock::time_point drop_expired(Clock::time_point now) {
        std::erase_if(open_, [&](const Connection& c) { return c.give_up() <= now; });
        auto earliest = Clock::time_point::max();
        for (const auto& c : open_) earliest = std::min(earliest, c.give_up());
        return earliest;
    }

    // One entry per connection, in order, to poll them with.
    void poll_set(std::vector<pollfd>& out) const {
        for (const auto& c : open_) out.push_back({.fd = c.fd(), .events = POLLIN, .revents = 0});
    }

    // Reads the connections whose entries in `polled` (as poll_set gave
    // them) are ready. The outcome when one decided the attempt.
    std::optional<Result<std::string>> serve(const std::vector<pollfd>& polled) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < open_.size(); ++i) {
            if (polled[i].revents != 0) {
                const auto read = open_[i].read(limits_.max_line_bytes);
                if (read == Connection::Read::Dropped) continue;
                if (read == Connection::Read::Line) {
                    if (auto outcome = decide(open_[i].fd(), open_[i].line(), awaited_, expected_state_))
                        return outcome;
                    continue;
                }
            }
            if (at != i) open_[at] = std::move(open_[i]);
            ++at;
        }
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at), open_.end());
        return std::nullopt;
    }

    // Takes a connection just accepted. The outcome when it decided the
    // attempt.
    std::optional<Result<std::string>> take(int fd) {
        Connection fresh(fd, Clock::now() + limits_.read_limit);
        // A browser writes its line at once: often it is here already and
        // needs no place.
        switch (fresh.read(limits_.max_line_bytes)) {
        case Connection::Read::Dropped: return std::nullopt;
        case Connection::Read::Line: return decide(fresh.fd(), fresh.line(), awaited_, expected_state_);
        case Connection::Read::Waiting: break;
        }
        if (open_.size() >= max_) {
            // Peers that closed meanwhile make room first, and those that
            // wrote meanwhile are known to have.
            polled_.clear();
            poll_set(polled_);
            if (::poll(polled_.data(), polled_.size(), 0) > 0) {
                if (auto outcome = serve(polled_)) return outcome;
            }
        }
        if (open_.size() >= max_ && !give_way(fresh)) return std::nullopt;
        open_.push_back(std::move(fresh));
        return std::nullopt;
    }

private:
    // Makes room for `fresh` by dropping one open connection; false when
    // `fresh` is the one to go. Among those that sent nothing the newest is
    // no likelier the browser's than the oldest (a flood's newest are its
    // own), so one of them goes at random, `fresh` among them; one that sent
    // part of a line goes only for another that did, the oldest (nearest its
    // read limit) first.
    bool give_way(const Connection& fresh) {
        const auto silent = static_cast<std::size_t>(
            std::count_if(open_.begin(), open_.end(), [](const Connection& c) { return c.line().empty(); }));
        const std::size_t candidates = silent + (fresh.line().empty() ? 1 : 0);
        if (candidates == 0) {
            open_.erase(open_.begin());
            return true;
        }
        std::size_t victim = std::uniform_int_distribution<std::size_t>(0, candidates - 1)(pick_);
        if (victim == silent) return false;
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (!it->line().empty()) continue;
            if (victim-- == 0) {
                open_.erase(it);
                return true;
            }
        }
        return true;
    }

    std::string_view awaited_;
    std::optional<std::string_view> expected_state_;
    WaitLimits limits_;
    std::size_t max_;
    std::minstd_rand pick_;
    std::vector<Connection> open_;
    std::vector<pollfd> polled_;
};

}  // namespace

Result<std::string> wait_for_code(const Listener& listener, std::string_view awaited,
                                  std::optional<std::string_view> expected_state, std::chrono::milliseconds limit,
                                  const WaitLimits& limits) {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error(errno));
    const auto deadline = Clock::now() + limit;
    const std::size_t max_connections = std::max<std::size_t>(limits.max_connections, 1);
    Connections open(awaited, expected_state, limits);
    std::vector<pollfd> ready;

    while (true) {
        const auto now = Clock::now();
        const auto earliest_limit = open.drop_expired(now);
        // Past the deadline nothing new is taken, but a connection accepted
        // before it is still read within its own limit.
        const bool accepting = now < deadline;
        if (!accepting && open.empty()) return fail(std::string(kTimedOut));

        const auto wake = std::min(accepting ? deadline : Clock::time_point::max(), earliest_limit);
        ready.clear();
        open.poll_set(ready);
        if (accepting) ready.push_back({.fd = listener.fd(), .events = POLLIN, .revents = 0});
        if (::poll(ready.data(), ready.size(), remaining_ms(wake)) < 0) {
            if (errno == EINTR) continue;
            return fail("local redirect listener failed: " + system_error(errno));
        }

        // Connections already open are read before new ones are taken, so
        // that a burst of new ones cannot push out one whose line is here.
        if (auto outcome = open.serve(ready)) return *outcome;

        if (!accepting || (ready.back().revents & POLLIN) == 0) continue;
        // At most half the bound per pass, so that the open ones are read
        // again soon however many others arrive.
        for (std::size_t taken = 0; taken < (max_connections + 1) / 2; ++taken) {
            const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return fail("local redirect listener failed: " + system_error(errno));
            }
            if (auto outcome = open.take(fd)) return *outcome;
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
