// The Google OAuth client this build signs in with: its identifier and
// secret, and Google's two endpoints, each the build setting unless the
// environment gives another value.
// Read once at start-up; the sign-in flow works on its own copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lorva/config.hpp"
#include "lorva/net/http.hpp"

namespace lorva::google_auth {

struct GoogleClient {
    std::string id;
    std::string secret;
    std::string authorize_url;  // Google's authorization endpoint
    std::string token_url;      // Google's token endpoint
    net::ClientSettings http;   // trusted roots for the token request
    bool operator==(const GoogleClient&) const = default;
};

// `value` with white space trimmed at both ends when it is set, valid UTF-8
// and not blank; otherwise `fallback`, trimmed the same way.
std::string setting(const std::optional<std::string>& value, std::string_view fallback);

// GOOGLE_OAUTH_CLIENT_ID, GOOGLE_OAUTH_CLIENT_SECRET, LORVA_GOOGLE_AUTH_URL
// and LORVA_GOOGLE_TOKEN_URL of `config` over the build settings of the same
// purpose (LORVA_GOOGLE_CLIENT_ID, LORVA_GOOGLE_CLIENT_SECRET,
// LORVA_GOOGLE_AUTH_URL, LORVA_GOOGLE_TOKEN_URL).
GoogleClient client_from(const Config& config);

// The build settings as compiled in (not trimmed).
std::string_view builtin_client_id();
std::string_view builtin_client_secret();
std::string_view builtin_authorize_url();
std::string_view builtin_token_url();

// Google sign-in can run: both texts are non-empty.
bool configured(const GoogleClient& client);

}  // namespace lorva::google_auth
