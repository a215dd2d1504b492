#include "lorva/config.hpp"

#include <cstdlib>

#include "lorva/utf8.hpp"

namespace lorva {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace

Config Config::from_env() {
    return Config{
        .api = variable("LORVA_API"),
        .extra_ca_file = variable("LORVA_EXTRA_CA_FILE"),
        .posthog_key = variable("POSTHOG_KEY"),
        .posthog_host = variable("POSTHOG_HOST"),
        .sentry_dsn = variable("SENTRY_DSN"),
        .onnxruntime = variable("LORVA_ONNXRUNTIME"),
        .log = variable("LORVA_LOG"),
        .no_color = variable("NO_COLOR"),
        .home = variable("HOME"),
        .xdg_state_home = variable("XDG_STATE_HOME"),
        .xdg_data_home = variable("XDG_DATA_HOME"),
        .xdg_config_home = variable("XDG_CONFIG_HOME"),
        .google_client_id = variable("GOOGLE_OAUTH_CLIENT_ID"),
        .google_client_secret = variable("GOOGLE_OAUTH_CLIENT_SECRET"),
        .google_auth_url = variable("LORVA_GOOGLE_AUTH_URL"),
        .google_token_url = variable("LORVA_GOOGLE_TOKEN_URL"),
        .overlay_demo = variable("LORVA_OVERLAY_DEMO"),
    };
}

std::string Config::extra_roots_file() const {
    return extra_ca_file ? std::string(utf8::trim(*extra_ca_file)) : std::string();
}

}  // namespace lorva
