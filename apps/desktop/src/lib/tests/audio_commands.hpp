// A run of the application for the audio commands: the test environment's
// sound server in its default state, and helpers to read what the windows
// and the test service received.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "app_run.hpp"
#include "lorva/audio/devices.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::lib::testing {

using namespace std::chrono_literals;
using nlohmann::json;

class AudioCommands : public lorva::pulse::testing::SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        if (!ready()) return;
        audio::set_preferred_input_device(std::nullopt);
    }

    // A run whose usage events go to `service`.
    static Config config_for(const TempHome& home, test_service::TestService& service) {
        auto config = home.config(service.http_url());
        config.posthog_key = "phc_audio";
        config.posthog_host = service.http_url();
        return config;
    }

    // The events named `name` the service received, in order.
    static std::vector<json> usage_events(test_service::TestService& service, std::string_view name) {
        std::vector<json> out;
        for (const auto& batch : service.usage_batches())
            for (const auto& event : batch["batch"])
                if (event["event"] == name) out.push_back(event["properties"]);
        return out;
    }

    // Waits until the windows got `count` "audio_test" events.
    static std::vector<shell::LoggedEvent> audio_test_events(AppRun& run, std::size_t count) {
        for (int i = 0; i < 1200; ++i) {
            run.shell().flush();
            auto events = run.shell().events_named("audio_test");
            if (events.size() >= count) return events;
            std::this_thread::sleep_for(50ms);
        }
        return run.shell().events_named("audio_test");
    }
};

}  // namespace lorva::lib::testing
