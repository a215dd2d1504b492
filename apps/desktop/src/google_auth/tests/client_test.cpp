/*
 * Pins how the Google client settings are resolved: a configured text wins once trimmed, and a
 * blank, unset or non-UTF-8 one gives way to the built-in value. The tests go from the single rule
 * in setting, through client_from on a hand-filled Config, to a Config read from environment
 * variables, and end with what configured demands. Expected default ids and secrets are read from
 * the build itself, so the tests do not depend on which ones it carries.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lorva/config.hpp"
#include "lorva/google_auth/client.hpp"
#include "lorva/test_support/env.hpp"
#include "lorva/utf8.hpp"

namespace lorva::google_auth {
namespace {

using test_support::ScopedEnv;

// The fallback is trimmed like the value, and only the outer white space goes: "id two" keeps its
// inner space. With both blank the result is empty.
TEST(GoogleClient, SettingTakesTheTrimmedValueUnlessBlank) {
    const struct {
        std::optional<std::string> value;
        std::string fallback;
        std::string expected;
    } cases[] = {
        {std::nullopt, "built-in", "built-in"},
        {std::nullopt, " \tbuilt-in\n ", "built-in"},
        {std::nullopt, "", ""},
        {"", "built-in", "built-in"},
        {"  ", "built-in", "built-in"},
        {"  ", " built-in ", "built-in"},
        {"\t\r\n", "built-in", "built-in"},
        {"\u3000\u00a0", "built-in", "built-in"},  // blank in Unicode's sense too
        {"  ", "", ""},
        {" id ", "built-in", "id"},
        {"id", "built-in", "id"},
        {" id ", "", "id"},
        {"\u2003id two\u00a0", "built-in", "id two"},
        {"\xff id", "built-in", "built-in"},  // not UTF-8: as if unset
    };
    for (const auto& c : cases)
        EXPECT_EQ(setting(c.value, c.fallback), c.expected)
            << (c.value ? '"' + *c.value + '"' : std::string("unset")) << " over \"" << c.fallback << '"';
}

TEST(GoogleClient, ClientFromConfigOverBuildSettings) {
    // client_from trims the built-in values too, so the expected ones are trimmed here. The two
    // addresses are also pinned to literals, since a changed default would otherwise pass
    // unnoticed.
    const std::string id_default(utf8::trim(builtin_client_id()));
    const std::string secret_default(utf8::trim(builtin_client_secret()));
    const std::string authorize_default(utf8::trim(builtin_authorize_url()));
    const std::string token_default(utf8::trim(builtin_token_url()));
    EXPECT_EQ(authorize_default, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(token_default, "https://oauth2.googleapis.com/token");

    EXPECT_EQ(client_from(Config{}), (GoogleClient{id_default, secret_default, authorize_default, token_default}));

    Config config;
    config.google_client_id = " 1234-abc.apps.googleusercontent.com ";
    config.google_client_secret = "   ";
    config.google_auth_url = " http://127.0.0.1:9/o/oauth2/v2/auth ";
    config.google_token_url = "";
    EXPECT_EQ(client_from(config), (GoogleClient{"1234-abc.apps.googleusercontent.com", secret_default,
                                                 "http://127.0.0.1:9/o/oauth2/v2/auth", token_default}));

    // The same Config carries on: google_auth_url keeps its value from above and is expected
    // again, while emptying the id brings its default back.
    config.google_client_id = "";
    config.google_client_secret = "\tGOCSPX-secret\n";
    config.google_token_url = "http://127.0.0.1:9/token";
    EXPECT_EQ(client_from(config), (GoogleClient{id_default, "GOCSPX-secret", "http://127.0.0.1:9/o/oauth2/v2/auth",
                                                 "http://127.0.0.1:9/token"}));

    // The token request trusts the same extra roots as every other request.
    config.extra_ca_file = " /etc/lorva/roots.pem ";
    EXPECT_EQ(client_from(config).http.extra_ca_file, "/etc/lorva/roots.pem");
}

TEST(GoogleClient, ReadFromTheEnvironment) {
    ScopedEnv id("GOOGLE_OAUTH_CLIENT_ID", "  env-id.apps.googleusercontent.com\n");
    ScopedEnv secret("GOOGLE_OAUTH_CLIENT_SECRET", " env-secret ");
    ScopedEnv authorize("LORVA_GOOGLE_AUTH_URL", "http://127.0.0.1:9/auth");
    // Blank counts as unset, so the built-in token URL is expected. It is compared untrimmed,
    // which holds only while the built-in text has no outer white space.
    ScopedEnv token("LORVA_GOOGLE_TOKEN_URL", "  ");
    const auto client = client_from(Config::from_env());
    EXPECT_EQ(client, (GoogleClient{"env-id.apps.googleusercontent.com", "env-secret", "http://127.0.0.1:9/auth",
                                    std::string(builtin_token_url())}));
    EXPECT_TRUE(configured(client));
}

// The URLs play no part: the first case passes with both empty, and the others fail with both
// filled in.
TEST(GoogleClient, ConfiguredOnlyWithBothTexts) {
    EXPECT_TRUE(configured({"id", "secret", "", ""}));
    EXPECT_FALSE(configured({"id", "", "https://a", "https://t"}));
    EXPECT_FALSE(configured({"", "secret", "https://a", "https://t"}));
    EXPECT_FALSE(configured({"", "", "https://a", "https://t"}));
}

}  // namespace
}  // namespace lorva::google_auth
