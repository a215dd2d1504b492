// The loopback listener that receives the browser's redirect at the end of a
// Google or Apple sign-in, the small page the browser then shows, and the
// hand-over of a URL to the desktop's browser.
//
// Everything here runs on the caller's thread (a blocking sign-in worker)
// and holds no lock; each sign-in attempt has a listener of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva::google_auth {

// A TCP listener on 127.0.0.1 with a port the system picked; closed when
// dropped. Nothing listens on IPv6.
class Listener {
public:
    // The error is the system's text.
    static Result<Listener> open_loopback();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // The port the system assigned, or the system's text.
    Result<std::uint16_t> port() const;
    int fd() const { return fd_; }

private:
    explicit Listener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Bounds on the connections. A request line is read whole within
// `read_limit` of its connection's accept (counted for the whole line, not
// per read) and at most `max_line_bytes` long; a connection past either is
// dropped without an answer and the wait goes on. At most `max_connections`
// are open at once. Beyond that, connections whose peer already closed go
// first; then one that has sent nothing gives way, picked at random among
// those and the newcomer, since its age tells nothing about which is the
// browser's; one that has sent part of its line gives way only to another
// that has, the oldest first. So neither slow, endless nor idle senders,
// however many, can hold the browser's redirect back, hold the sign-in past
// its deadline by more than one read limit, or grow memory.
struct WaitLimits {
    std::chrono::milliseconds read_limit{std::chrono::seconds(5)};
    std::size_t max_line_bytes = 8192;
    std::size_t max_connections = 64;
};

inline constexpr std::string_view kTimedOut = "timed out waiting for the browser — the sign-in was never finished";

// Serves connections on `listener` side by side, each as its bytes arrive,
// until one carries the awaited parameter or an "error" of this attempt, or
// `limit` has passed since the call (no connection is taken after it; one
// taken before is still read within its read limit). Returns the decoded
// value; a request without either gets the 404 answer and the wait goes on.
// With `expected_state`, only a redirect whose "state" equals it is this
// attempt's: any other (another state or none, with a value or an "error")
// gets the 404 answer too and changes nothing. The listener stays open.
Result<std::string> wait_for_code(const Listener& listener, std::string_view awaited,
                                  std::optional<std::string_view> expected_state, std::chrono::milliseconds limit,
                                  const WaitLimits& limits = {});

// The page the browser shows once the redirect arrived or failed.
std::string_view success_page();
std::string_view failure_page();
// "HTTP/1.1 200 OK" with the page's type, byte length and "Connection:
// close", then the page. Write failures are ignored.
void reply(int connection, std::string_view page);
// The exact answer to a request without the awaited parameter (64 bytes).
inline constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Starts "xdg-open" with `url` as its only argument and waits for it no
// longer than the launch settle time (lorva/spawn.hpp): in some desktops it
// returns only when the browser closes. Fails with "could not launch the
// browser" when it cannot be started, and with "the browser did not start
// (exit {status})" when it ends with a failure within that time (the reason
// is logged either way). Blocks up to the settle time: a sign-in worker only.
Status open_in_browser(const std::string& url);

}  // namespace lorva::google_auth
