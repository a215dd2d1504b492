/*
 * Builds the sign-in client by laying run-time configuration over constants compiled into the
 * build. client_from runs each of the four texts through setting, which takes the constant when
 * the configured value is absent, blank or not UTF-8. Both paths trim, so a blank identifier or
 * secret ends up empty, which is what configured tests for.
 */
#include "lorva/google_auth/client.hpp"

#include "build_settings.hpp"
#include "lorva/utf8.hpp"

namespace lorva::google_auth {

std::string setting(const std::optional<std::string>& value, std::string_view fallback) {
    // A value that is not UTF-8 is treated as unset, like a blank one.
    if (value && utf8::valid(*value)) {
        const auto trimmed = utf8::trim(*value);
        // " abc " gives "abc", while " " trims to nothing and goes on to the fallback.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(utf8::trim(fallback));
}

GoogleClient client_from(const Config& config) {
    return GoogleClient{
        .id = setting(config.google_client_id, build::kClientId),
        .secret = setting(config.google_client_secret, build::kClientSecret),
        .authorize_url = setting(config.google_auth_url, build::kAuthorizeUrl),
        .token_url = setting(config.google_token_url, build::kTokenUrl),
        .http = net::ClientSettings::from(config),
    };
}

std::string_view builtin_client_id() { return build::kClientId; }
std::string_view builtin_client_secret() { return build::kClientSecret; }
std::string_view builtin_authorize_url() { return build::kAuthorizeUrl; }
std::string_view builtin_token_url() { return build::kTokenUrl; }

bool configured(const GoogleClient& client) { return !client.id.empty() && !client.secret.empty(); }

}  // namespace lorva::google_auth
