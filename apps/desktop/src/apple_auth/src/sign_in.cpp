/*
 * Sign-in opens the listener first, because its port has to be in the start URL before the browser
 * is sent there, and any step that fails ends the call before the wait begins.
 */
#include "lorva/apple_auth/sign_in.hpp"

#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/log.hpp"

namespace lorva::apple_auth {

// Strips every trailing slash, so "host//" with port 80 gives "host/auth/apple/start?port=80".
std::string start_url(std::string_view base_url, std::uint16_t port) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/auth/apple/start?port=" + google_auth::urlencode(std::to_string(port));
}

Result<std::string> sign_in(std::string_view base_url, std::chrono::milliseconds browser_limit,
                            const google_auth::WaitLimits& limits) {
    auto listener = google_auth::Listener::open_loopback();
    if (!listener) {
        // The cause goes only to the log; the caller gets the fixed text.
        log::warn("apple_auth", "could not open a local port for the Apple redirect", {{"error", listener.error()}});
        return fail("could not open a local port for the Apple redirect");
    }
    auto port = listener->port();
    if (!port) return fail(port.error());
    if (!google_auth::open_in_browser(start_url(base_url, *port))) return fail("could not open your browser");
    return google_auth::wait_for_code(*listener, "handoff", std::nullopt, browser_limit, limits);
}

}  // namespace lorva::apple_auth
