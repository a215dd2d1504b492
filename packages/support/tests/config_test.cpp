/*
 * Checks that `Config::from_env` copies each listed environment variable into its own field
 * unchanged, and that the version has the project's value. The table of names and member pointers
 * drives the config test, and a guard object puts the process's environment back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lorva/config.hpp"
#include "lorva/version.hpp"

namespace lorva {
namespace {

struct Variable {
    const char* name;
    // A pointer to member, so one loop can read whichever field belongs to the name.
    std::optional<std::string> Config::*field;
};

// A variable without a row here is neither tested nor restored.
const Variable kVariables[] = {
    {"LORVA_API", &Config::api},
    {"LORVA_EXTRA_CA_FILE", &Config::extra_ca_file},
    {"POSTHOG_KEY", &Config::posthog_key},
    {"POSTHOG_HOST", &Config::posthog_host},
    {"SENTRY_DSN", &Config::sentry_dsn},
    {"LORVA_ONNXRUNTIME", &Config::onnxruntime},
    {"LORVA_LOG", &Config::log},
    {"NO_COLOR", &Config::no_color},
    {"HOME", &Config::home},
    {"XDG_STATE_HOME", &Config::xdg_state_home},
    {"XDG_DATA_HOME", &Config::xdg_data_home},
    {"XDG_CONFIG_HOME", &Config::xdg_config_home},
    {"GOOGLE_OAUTH_CLIENT_ID", &Config::google_client_id},
    {"GOOGLE_OAUTH_CLIENT_SECRET", &Config::google_client_secret},
    {"LORVA_GOOGLE_AUTH_URL", &Config::google_auth_url},
    {"LORVA_GOOGLE_TOKEN_URL", &Config::google_token_url},
    {"LORVA_OVERLAY_DEMO", &Config::overlay_demo},
};

// Sets (or unsets) every variable for the life of the object.
class ScopedVariables {
public:
    // Only remembers what is set; changing the variables is left to the test. The values are
    // copied, as `setenv` and `unsetenv` may invalidate what `getenv` returned.
    ScopedVariables() {
        for (const auto& v : kVariables)
            if (const char* old = std::getenv(v.name)) saved_.emplace_back(v.name, old);
    }
    ~ScopedVariables() {
        // Clearing everything first leaves a variable that was unset before unset again, as it has
        // no saved entry.
        for (const auto& v : kVariables) ::unsetenv(v.name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Config, FromEnvTakesEveryVariableAsItIs) {
    ScopedVariables restore;
    for (const auto& v : kVariables) {
        for (const auto& other : kVariables) ::unsetenv(other.name);
        // Unset and empty must stay distinct, and the spaces and the slash show that nothing is
        // trimmed or normalised.
        const std::optional<std::string> values[] = {std::nullopt, "", " value of " + std::string(v.name) + "/ "};
        for (const auto& value : values) {
            if (value) ::setenv(v.name, value->c_str(), 1);
            else ::unsetenv(v.name);
            const Config config = Config::from_env();
            EXPECT_EQ(config.*v.field, value) << v.name;
            // Catches a name wired to a second field as well: with one variable set, the other
            // fields must stay empty.
            for (const auto& other : kVariables) {
                if (other.field != v.field) {
                    EXPECT_EQ(config.*other.field, std::nullopt) << other.name << " set by " << v.name;
                }
            }
        }
    }
}

TEST(Version, IsTheProjectsVersion) {
    EXPECT_EQ(kVersion, LORVA_PROJECT_VERSION);
    // Two dots mean three parts, as in 1.2.3.
    EXPECT_EQ(std::count(kVersion.begin(), kVersion.end(), '.'), 2);
}

}  // namespace
}  // namespace lorva
