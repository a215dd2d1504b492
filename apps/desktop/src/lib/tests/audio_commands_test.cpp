// The audio commands through the real set-up and dispatcher, against the test
// environment's sound server and the project's test service (usage events).
#include "lorva/lib/commands/audio.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "audio_commands.hpp"
#include "lorva/audio/devices.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppRun;
using testing::AudioCommands;
using testing::TempHome;

using AudioDevices = AudioCommands;
using Permissions = AudioCommands;
using SoundTest = AudioCommands;

// Runs the audio commands by name through a whole application and compares the replies, refusals,
// log lines and usage events exactly. Each test makes a TempHome first and an AppRun on its
// configuration after it, so the home outlives the run. Most runs point the service at a loopback
// port, because nothing they check depends on its answer; the permission test starts a TestService
// and reads its events once the run has quit. AudioDevices, Permissions and SoundTest are three
// names for one fixture.
TEST_F(AudioDevices, TheCommandListsTheTestMicrophoneAsDefaultInputWithoutMonitors) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    auto listed = run.call("list_audio_devices");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_TRUE(listed->is_object());
    std::vector<std::string> keys;
    for (const auto& [key, _] : listed->items()) keys.push_back(key);
    // The reply is an ordered_json, so this pins the order of the two keys as well as the absence
    // of a third.
    EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "outputs"}));

    const auto& inputs = (*listed)["inputs"];
    auto mic = std::find_if(inputs.begin(), inputs.end(), [](const ordered_json& d) { return d["name"] == "Test_Microphone"; });
    ASSERT_NE(mic, inputs.end()) << inputs.dump();
    // Comparing the text fixes the order of the fields, and that the same flag is given under both
    // "default" and "isDefault".
    EXPECT_EQ(mic->dump(), R"({"id":"Test_Microphone","name":"Test_Microphone","default":true,"isDefault":true})");
    for (const auto& input : inputs) {
        EXPECT_EQ(input["name"].get<std::string>().find("Monitor"), std::string::npos) << input.dump();
        // The flag has to be false on the other inputs too, not just true on this one.
        EXPECT_EQ(input["default"], input["name"] == "Test_Microphone");
    }
    const auto& outputs = (*listed)["outputs"];
    EXPECT_NE(std::find_if(outputs.begin(), outputs.end(),
                           [](const ordered_json& d) { return d["name"] == "Test_Output" && d["isDefault"] == true; }),
              outputs.end())
        << outputs.dump();
}

TEST_F(AudioDevices, SetInputDeviceKeepsTheChoiceForTheNextMicrophoneStart) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    EXPECT_EQ(run.call("set_input_device", {{"device", "Test_Microphone"}}), ordered_json(nullptr));
    EXPECT_EQ(audio::preferred_input_device(), "Test_Microphone");
    EXPECT_EQ(run.call("set_input_device", {{"device", ""}}), ordered_json(nullptr));
    // An empty name clears the choice: the preference reads as nothing, not as a device called "".
    EXPECT_EQ(audio::preferred_input_device(), std::nullopt);
    struct Case {
        json args;
        std::string error;
    } refused[] = {
        {json::object(), "invalid args `device` for command `set_input_device`: command set_input_device missing required key device"},
        {{{"device", 3}}, "invalid args `device` for command `set_input_device`: invalid type: integer `3`, expected a string"},
    };
    // Both refusals share the prefix and differ in the reason: an absent key is reported as
    // missing, a number as a wrong type.
    for (const auto& c : refused) {
        auto reply = run.call("set_input_device", c.args);
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
}

TEST_F(Permissions, GrantedTwiceWithTwoUsageEventsMicFirstAndNoneOnTheSecondCall) {
    test_service::TestService service;
    TempHome home;
    {
        AppRun run(config_for(home, service));
        EXPECT_EQ(run.call("permissions_status"), (ordered_json{{"microphone", "granted"}, {"systemAudio", "granted"}}));
        // This second status call must add no usage events: two calls are made, and the check at
        // the end still counts two events, one for each kind.
        EXPECT_EQ(run.call("permissions_status")->dump(), R"({"microphone":"granted","systemAudio":"granted"})");
        EXPECT_EQ(run.state().permissions.get(),
                  (audio::PermissionsStatus{audio::PermissionState::Granted, audio::PermissionState::Granted}));
        // Set up before the request, since the awaited line is written by another thread and could
        // otherwise come too early to be caught.
        log::Capture capture;
        EXPECT_EQ(run.call("request_microphone_permission"), ordered_json(nullptr));
        // Answered at once; the server's answer is only logged, off the main thread.
        bool logged = false;
        // Waits at most 400 times 25 ms, which is 10 s, and stops at the first sight of the line.
        for (int i = 0; i < 400 && !logged; ++i) {
            logged = !capture.find("microphone access granted", "capture").empty();
            if (!logged) std::this_thread::sleep_for(25ms);
        }
        EXPECT_TRUE(logged);
        run.quit();  // sends what is queued
    }
    auto granted = usage_events(service, "permission_granted");
    ASSERT_EQ(granted.size(), 2u);
    EXPECT_EQ(granted[0]["kind"], "mic");
    EXPECT_EQ(granted[0]["granted"], true);
    EXPECT_EQ(granted[1]["kind"], "system_audio");
    EXPECT_EQ(granted[1]["granted"], true);
}

TEST_F(Permissions, OpenPermissionSettingsRefusesUnknownKinds) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    auto camera = run.call("open_permission_settings", {{"kind", "camera"}});
    ASSERT_FALSE(camera);
    // A kind that is present but unknown gets the command's own text with the accepted values; an
    // absent one gets the general argument refusal below.
    EXPECT_EQ(camera.error(), "unknown permission kind 'camera' (expected microphone|system_audio)");
    auto missing = run.call("open_permission_settings");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `kind` for command `open_permission_settings`: command open_permission_settings missing "
              "required key kind");
}

TEST_F(SoundTest, ASessionStartsTheMicrophoneAndKeepsTheSoundTestOut) {
    TempHome home;
    AppRun run(home.config("http://127.0.0.1:9"));
    log::Capture capture;
    ASSERT_TRUE(run.state().engine->start_session("meeting-1", "token"));
    auto busy = run.call("audio_test_start");
    // Stopped before the assertions, because a failing ASSERT leaves the test at once and would
    // skip the stop.
    run.state().engine->stop_session();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "busy: stop the session before running the sound test");
    // The microphone is the set-up's source of the mic channel.
    auto opened = capture.find("mic stream", "audio::mic");
    // One line belongs to the session; a second would mean that the microphone had been opened
    // again.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].field("device"), "Test_Microphone");
}

}  // namespace
}  // namespace lorva::lib
