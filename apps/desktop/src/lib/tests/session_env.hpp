// What the session suites share: one test service per suite, an application
// run on the headless shell whose service client is signed in to it, and
// readers of what the windows and the service received.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_run.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::lib::testing {

// An application run against `service`, signed in, its usage events going to
// the service as well.
class SessionRun {
public:
    explicit SessionRun(test_service::TestService& service) : run_(config(service)) {
        const auto session = service.create_session();
        const nlohmann::json tokens = {{"access", session.access}, {"refresh", session.refresh}};
        // Before any command runs: nothing else reads the client yet.
        run_.state().api = std::make_shared<api::ApiClient>(service.http_url(), api::testing::store_with(tokens.dump()));
    }

    AppRun& operator*() { return run_; }
    AppRun* operator->() { return &run_; }

    // The payloads of the events named `event` emitted so far (the shell
    // posts them to the main thread), in order.
    std::vector<nlohmann::ordered_json> payloads(std::string_view event) {
        run_.shell().flush();
        std::vector<nlohmann::ordered_json> out;
        for (const auto& logged : run_.shell().events_named(event)) out.push_back(logged.payload);
        return out;
    }
    // The state texts emitted so far, in order.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& payload : payloads("state")) out.push_back(payload["state"]);
        return out;
    }

private:
    Config config(test_service::TestService& service) {
        Config c = home_.config(service.http_url());
        c.posthog_key = "phc_session";
        c.posthog_host = service.http_url();
        return c;
    }

    TempHome home_;
    AppRun run_;
};

// The names of the usage events the service received, in order.
inline std::vector<std::string> usage_event_names(test_service::TestService& service) {
    std::vector<std::string> names;
    for (const auto& batch : service.usage_batches())
        for (const auto& event : batch["batch"]) names.push_back(event["event"]);
    return names;
}

// The first usage event of that name; null when none came.
inline nlohmann::json usage_event(test_service::TestService& service, std::string_view name) {
    for (const auto& batch : service.usage_batches())
        for (const auto& event : batch["batch"])
            if (event["event"] == name) return event;
    return nullptr;
}

class ServiceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<test_service::TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    static inline std::unique_ptr<test_service::TestService> service;
};

// The same with the sound server of the test environment, each test starting
// from its default devices.
class SoundServiceSuite : public pulse::testing::SoundServerTest {
protected:
    static void SetUpTestSuite() { service = std::make_unique<test_service::TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override {
        SoundServerTest::SetUp();
        service->reset();
    }

    static inline std::unique_ptr<test_service::TestService> service;
};

}  // namespace lorva::lib::testing
