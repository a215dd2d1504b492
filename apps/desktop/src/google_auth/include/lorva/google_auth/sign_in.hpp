// Google sign-in in the user's browser: the authorization-code flow with
// PKCE against Google's OAuth 2.0 endpoints, back through the loopback
// listener, ending with Google's OpenID Connect id token.
//
// Blocks the calling thread (a blocking sign-in worker, never the main
// thread) for up to the browser limit plus the token request's 30 s.
#pragma once

#include <chrono>
#include <string>

#include "lorva/error.hpp"
#include "lorva/google_auth/client.hpp"
#include "lorva/google_auth/listener.hpp"

namespace lorva::google_auth {

inline constexpr std::chrono::seconds kTokenRequestLimit{30};

// The authorization address with its eight parameters, in Google's order.
std::string authorization_url(const GoogleClient& client, const std::string& redirect_uri,
                              const std::string& challenge, const std::string& state);

// The id token, trimmed; or the text of the first failure. The listener is
// closed when the call ends, whatever the outcome.
Result<std::string> sign_in(const GoogleClient& client, std::chrono::milliseconds browser_limit,
                            const WaitLimits& limits = {});

}  // namespace lorva::google_auth
