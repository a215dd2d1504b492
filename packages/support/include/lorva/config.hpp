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

    static Config from_env();
};

}  // namespace lorva
