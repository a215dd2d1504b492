// What the sign-in tests share: one test service per suite, a home folder
// and a configuration pointing the application, its usage events and its
// Google client at that service, and a look into the real keyring of the
// test environment with `secret-tool`.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_run.hpp"
#include "lorva/api/client.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::lib::testing {

// The item's secret as `secret-tool lookup` prints it; nothing when the
// keyring holds no such item.
inline std::optional<std::string> keyring_item(std::string_view service, std::string_view account) {
    const std::string command =
        "secret-tool lookup service '" + std::string(service) + "' account '" + std::string(account) + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

inline void clear_keyring_item(std::string_view service, std::string_view account) {
    std::system(("secret-tool clear service '" + std::string(service) + "' account '" + std::string(account) + "'")
                    .c_str());
}

class AuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<test_service::TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "no session bus: run inside scripts/with-testenv";
        service->reset();
        clear_keyring_item(api::kTokensService, api::kTokensAccount);
    }
    void TearDown() override { clear_keyring_item(api::kTokensService, api::kTokensAccount); }

    // The service for everything, Google's endpoints at its stand-in, and a
    // configured Google client.
    Config config() const {
        Config c = home_.config(service->http_url());
        c.posthog_key = "phc_auth";
        c.posthog_host = service->http_url();
        c.google_client_id = "desktop-test.apps.googleusercontent.com";
        c.google_client_secret = "test-secret";
        c.google_auth_url = service->http_url() + "/o/oauth2/v2/auth";
        c.google_token_url = service->http_url() + "/token";
        return c;
    }

    // The usage events the service received, in order.
    static std::vector<nlohmann::json> usage_events() {
        std::vector<nlohmann::json> events;
        for (const auto& batch : service->usage_batches())
            for (const auto& event : batch["batch"]) events.push_back(event);
        return events;
    }

    // The first usage event of that name the service received; null when none.
    static nlohmann::json usage_event(std::string_view name) {
        for (const auto& event : usage_events())
            if (event["event"] == name) return event;
        return nullptr;
    }

    static inline std::unique_ptr<test_service::TestService> service;
    TempHome home_;
};

}  // namespace lorva::lib::testing
