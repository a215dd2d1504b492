// What the program takes from its environment, read once at start-up by
// `Config::from_env` and passed down to the modules that use it. Nothing else
// reads the environment.
//
// The values are kept as the variables hold them (an absent one is unset);
// each module gives its values their meaning and defaults (see the README's
// table), so that a test can build a Config without touching the process.
#pragma once

#include <optional>
#include <string>

namespace lorva {

struct Config {
    std::optional<std::string> api;             // LORVA_API: the service's base address
    std::optional<std::string> extra_ca_file;   // LORVA_EXTRA_CA_FILE: more trusted roots (PEM)
    std::optional<std::string> posthog_key;     // POSTHOG_KEY: usage events' project key
    std::optional<std::string> posthog_host;    // POSTHOG_HOST: usage events' host
    std::optional<std::string> sentry_dsn;      // SENTRY_DSN: crash reports
    std::optional<std::string> onnxruntime;     // LORVA_ONNXRUNTIME: another libonnxruntime.so
    std::optional<std::string> log;             // LORVA_LOG: the log filter
    std::optional<std::string> no_color;        // NO_COLOR: colours off unless empty
    std::optional<std::string> home;            // HOME
    std::optional<std::string> xdg_state_home;  // XDG_STATE_HOME: the log folder's parent
    std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME: the data folder's parent
    std::optional<std::string> xdg_config_home; // XDG_CONFIG_HOME: where the autostart entry goes
    std::optional<std::string> google_client_id;      // GOOGLE_OAUTH_CLIENT_ID
    std::optional<std::string> google_client_secret;  // GOOGLE_OAUTH_CLIENT_SECRET
    std::optional<std::string> google_auth_url;   // LORVA_GOOGLE_AUTH_URL: Google's authorization endpoint
    std::optional<std::string> google_token_url;  // LORVA_GOOGLE_TOKEN_URL: Google's token endpoint
    std::optional<std::string> overlay_demo;    // LORVA_OVERLAY_DEMO: set (even empty) shows demo lines

    static Config from_env();

    // The extra roots' file as clients use it: trimmed, empty when unset or
    // blank. The HTTP and streaming clients trust the same roots.
    std::string extra_roots_file() const;
};

}  // namespace lorva
