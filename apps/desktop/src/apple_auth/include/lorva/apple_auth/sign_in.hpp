// The browser part of Apple sign-in: opens the service's start page with the
// loopback listener's port and waits for the service to send the browser
// back with "handoff". Blocks the calling thread (a blocking sign-in worker)
// for up to `browser_limit` plus one connection's read limit.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/google_auth/listener.hpp"

namespace lorva::apple_auth {

// "{base without trailing /}/auth/apple/start?port={port}".
std::string start_url(std::string_view base_url, std::uint16_t port);

// The handoff value, or the text of the first failure. The listener is
// closed when the call ends.
Result<std::string> sign_in(std::string_view base_url, std::chrono::milliseconds browser_limit,
                            const google_auth::WaitLimits& limits = {});

}  // namespace lorva::apple_auth
