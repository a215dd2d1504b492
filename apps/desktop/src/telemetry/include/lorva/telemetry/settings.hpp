// Where usage events and crash reports go. Each address and key is a build
// setting (CMake cache variables LORVA_DEFAULT_POSTHOG_KEY,
// LORVA_POSTHOG_EU_HOST, LORVA_DEFAULT_SENTRY_DSN, and the service base of
// lorva/net/service.hpp) that an environment variable of the Config
// overrides. A value that is not valid UTF-8 counts as unset.
#pragma once

#include <optional>
#include <string>

#include "lorva/config.hpp"

namespace lorva::telemetry {

// POSTHOG_KEY when set (and valid UTF-8), else the built-in key; trimmed.
// Nothing when the result is empty: usage events are then off.
std::optional<std::string> project_key(const Config& config);

// POSTHOG_HOST trimmed and without trailing "/"; unset: the service's own
// built-in address; blank or only slashes: the analytics EU ingestion host.
std::string posthog_host(const Config& config);

// SENTRY_DSN when set (and valid UTF-8), else the built-in DSN; trimmed.
// Empty means crash reporting is off.
std::string sentry_dsn(const Config& config);

}  // namespace lorva::telemetry
