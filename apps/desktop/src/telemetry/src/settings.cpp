/*
 * Resolves the telemetry key, host and DSN from the configuration, with fallbacks for values that
 * are unset or not valid UTF-8. Results taken from the configuration are trimmed.
 */
#include "lorva/telemetry/settings.hpp"

#include "lorva/net/service.hpp"
#include "lorva/utf8.hpp"

#if !defined(LORVA_DEFAULT_POSTHOG_KEY) || !defined(LORVA_POSTHOG_EU_HOST) || !defined(LORVA_DEFAULT_SENTRY_DSN)
#error "telemetry build settings missing"
#endif

namespace lorva::telemetry {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const std::optional<std::string>& value) {
    if (!value || !utf8::valid(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> project_key(const Config& config) {
    // A blank configured key does not fall back to the default: it trims to empty and yields no
    // key.
    std::string key(utf8::trim(env_text(config.posthog_key).value_or(LORVA_DEFAULT_POSTHOG_KEY)));
    if (key.empty()) return std::nullopt;
    return key;
}

std::string posthog_host(const Config& config) {
    auto host = env_text(config.posthog_host);
    // An unset host and a blank one differ: unset uses the built-in service, while blank or
    // slashes alone give LORVA_POSTHOG_EU_HOST.
    if (!host) return net::builtin_service_base();
    std::string out(utf8::trim(*host));
    while (out.ends_with('/')) out.pop_back();
    if (out.empty()) return LORVA_POSTHOG_EU_HOST;
    return out;
}

std::string sentry_dsn(const Config& config) {
    return std::string(utf8::trim(env_text(config.sentry_dsn).value_or(LORVA_DEFAULT_SENTRY_DSN)));
}

}  // namespace lorva::telemetry
