// The sound test through the dispatcher: the "audio_test" events and the
// usage events. On its own in its program: the sound test reports through the
// process's first usage-event client, which must be this run's.
#include <gtest/gtest.h>

#include "audio_commands.hpp"
#include "lorva/lib/commands/audio.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppRun;
using testing::AudioCommands;
using testing::TempHome;

using SoundTest = AudioCommands;

// Runs two sound tests in one application, the first to its end and the second stopped early, and
// expects one page event and one usage event from each. A start refused in between must add
// neither. The usage events are read after the application has quit, when the queued ones have
// been sent.
TEST_F(SoundTest, OneEventAndOneUsageEventPerTest) {
    test_service::TestService service;
    TempHome home;
    {
        AppRun run(config_for(home, service));
        run.shell().clear_events();
        EXPECT_EQ(run.call("audio_test_start"), (ordered_json{{"started", true}}));
        // Comes while the first test is still playing, so it must be refused rather than queued.
        auto again = run.call("audio_test_start");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "audio test already running");
        auto events = audio_test_events(run, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].window, "*");
        const auto& payload = events[0].payload;
        // Collects the keys in the order they are sent, so a missing, extra or moved key fails the
        // check.
        std::vector<std::string> keys;
        for (const auto& [key, _] : payload.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"phase", "captured", "peakDbfs", "ok", "levelDb"}));
        EXPECT_EQ(payload["phase"], "done");
        EXPECT_EQ(payload["captured"], true);
        EXPECT_EQ(payload["ok"], true);
        EXPECT_EQ(payload["peakDbfs"], payload["levelDb"]);
        EXPECT_NEAR(payload["levelDb"].get<double>(), -10.0, 1.0);

        // Stopped early, a second test reports as well.
        EXPECT_EQ(run.call("audio_test_start"), (ordered_json{{"started", true}}));
        EXPECT_EQ(run.call("audio_test_stop"), ordered_json(nullptr));
        // The count includes the first test's event, as the list was cleared only at the
        // beginning.
        ASSERT_EQ(audio_test_events(run, 2).size(), 2u);
        run.quit();
    }
    auto results = usage_events(service, "sound_test_result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[0]["reason"], "done");
    EXPECT_NEAR(results[0]["level_db"].get<double>(), -10.0, 1.0);
}

// Compares the whole text, which fixes the key order and the number format too.
TEST(SoundTestEvent, MessageOnlyWithAnError) {
    audio::sound_test::Outcome error{.done = false, .captured = false, .level_db = -120.0, .message = "play test tone"};
    EXPECT_EQ(audio_test_event(error).dump(),
              R"({"phase":"error","captured":false,"peakDbfs":-120.0,"ok":false,"levelDb":-120.0,"message":"play test tone"})");
    // A test that finishes without capturing anything is "done" but not ok, and its empty message
    // leaves the key out altogether.
    audio::sound_test::Outcome done{.done = true, .captured = false, .level_db = -120.0, .message = ""};
    EXPECT_EQ(audio_test_event(done).dump(),
              R"({"phase":"done","captured":false,"peakDbfs":-120.0,"ok":false,"levelDb":-120.0})");
}

}  // namespace
}  // namespace lorva::lib
