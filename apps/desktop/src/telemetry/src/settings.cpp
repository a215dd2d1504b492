#include "lorva/telemetry/settings.hpp"

#include "lorva/net/service.hpp"
#include "lorva/utf8.hpp"

#include <cstdlib>

#if !defined(LORVA_DEFAULT_POSTHOG_KEY) || !defined(LORVA_POSTHOG_EU_HOST) || !defined(LORVA_DEFAULT_SENTRY_DSN)
#error "telemetry build settings missing"
#endif

namespace lorva::telemetry {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> project_key() {
    std::string key(utf8::trim(env_text("POSTHOG_KEY").value_or(LORVA_DEFAULT_POSTHOG_KEY)));
    if (key.empty()) return std::nullopt;
    return key;
}

std::string posthog_host() {
    auto host = env_text("POSTHOG_HOST");
    if (!host) return net::builtin_service_base();
    std::string out(utf8::trim(*host));
    while (out.ends_with('/')) out.pop_back();
    if (out.empty()) return LORVA_POSTHOG_EU_HOST;
    return out;
}

std::string sentry_dsn() {
    return std::string(utf8::trim(env_text("SENTRY_DSN").value_or(LORVA_DEFAULT_SENTRY_DSN)));
}

}  // namespace lorva::telemetry
