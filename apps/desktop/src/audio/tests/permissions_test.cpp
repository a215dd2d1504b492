// The permission answers against the test environment's daemon, and the
// sound settings that open_permission_settings starts.
#include "lorva/audio/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "lorva/audio/devices.hpp"
#include "lorva/audio/mic_source.hpp"

#include "lorva/pulse/pulse_env.hpp"
#include "lorva/test_support/stand_in.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;

using Permissions = lorva::pulse::testing::SoundServerTest;

TEST_F(Permissions, TheSoundServerGrantsBoth) {
    EXPECT_EQ(query_permissions(), (PermissionsStatus{PermissionState::Granted, PermissionState::Granted}));
    EXPECT_EQ(to_json(query_permissions()).dump(), R"({"microphone":"granted","systemAudio":"granted"})");
}

// A server that cannot be reached says nothing about permission, so both answers must be Unknown,
// not a refusal.
TEST(PermissionsNoServer, EveryQuestionWithoutAnAnswerIsUnknown) {
    lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
    auto status = query_permissions();
    EXPECT_EQ(status, (PermissionsStatus{PermissionState::Unknown, PermissionState::Unknown}));
}

// A server without a microphone makes a monitor its default source; the
// microphone source refuses to record it, so the permission may not read
// "granted" either.
using MicPermission = lorva::pulse::testing::SoundServerTest;

// Drops all audio. The test needs only to know whether a source starts, yet start() takes a sink.
struct NoSink final : AudioSink {
    void push(AudioChunk) override {}
};

// Only the microphone answer follows the default source; system audio stays Granted in both rows.
// The last row leaves kDefaultSource as the default.
TEST_F(MicPermission, FollowsTheMicrophoneSourcesRuleOnTheDefaultSource) {
    struct Case {
        const char* default_source;
        PermissionState microphone;
    } cases[] = {
        {"test_out.monitor", PermissionState::Unknown},
        {lorva::pulse::testing::kDefaultSource, PermissionState::Granted},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(lorva::pulse::testing::run(std::string("pactl set-default-source ") + c.default_source).ok);
        EXPECT_EQ(query_permissions(), (PermissionsStatus{c.microphone, PermissionState::Granted})) << c.default_source;
    }
}

// The check speaks of the microphone a session records: the one chosen in
// Settings while it is connected, else the default input.
TEST_F(MicPermission, FollowsTheMicrophoneChosenInSettings) {
    lorva::pulse::testing::TestMic chosen("lorva_test_chosen_mic");
    ASSERT_TRUE(chosen.loaded());
    struct Case {
        const char* default_source;
        std::optional<std::string> preferred;
        PermissionState microphone;
    } cases[] = {
        {"test_out.monitor", "lorva_test_chosen_mic", PermissionState::Granted},
        {"test_out.monitor", "Unplugged USB Mic", PermissionState::Unknown},
        {"test_out.monitor", "Monitor of Test_Output", PermissionState::Unknown},
        {lorva::pulse::testing::kDefaultSource, "Unplugged USB Mic", PermissionState::Granted},
        {lorva::pulse::testing::kDefaultSource, "lorva_test_chosen_mic", PermissionState::Granted},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.default_source) + " / " + c.preferred.value_or("-");
        ASSERT_TRUE(lorva::pulse::testing::run(std::string("pactl set-default-source ") + c.default_source).ok);
        // Read both by query_permissions() and by the MicSource below, which is made without
        // options, so the two answers are about the same choice.
        set_preferred_input_device(c.preferred);
        EXPECT_EQ(query_permissions().microphone, c.microphone) << label;
        // The microphone source takes the same device, or none.
        MicSource mic;
        auto started = mic.start(std::make_unique<NoSink>());
        // Ties the two together: a start must succeed exactly where the permission reads Granted.
        EXPECT_EQ(started.has_value(), c.microphone == PermissionState::Granted) << label;
        mic.stop();
    }
    // The preference outlives the test, so it is cleared for whatever runs next.
    set_preferred_input_device(std::nullopt);
}

// Kinds are matched exactly, including case and punctuation: systemAudio and system_audio are both
// known, system-audio is not. An unknown kind is refused before anything is launched, and the
// error quotes it as given.
TEST_F(Permissions, TheKindTable) {
    struct Case {
        std::string kind;
        bool opens;
    } cases[] = {
        {"microphone", true}, {"system_audio", true}, {"systemAudio", true}, {"screenAudio", true},
        {"camera", false},    {"Microphone", false},  {"", false},           {"system-audio", false},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> started;
        // Takes the place of the real launcher. It reports success at once, so only the first
        // choice of program is ever asked for.
        auto launch = [&](const std::vector<std::string>& argv) -> Status {
            started.push_back(argv);
            return {};
        };
        auto opened = open_permission_settings(c.kind, launch);
        if (c.opens) {
            EXPECT_TRUE(opened) << c.kind;
            EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"gnome-control-center", "sound"}})) << c.kind;
        } else {
            ASSERT_FALSE(opened) << c.kind;
            EXPECT_EQ(opened.error(), "unknown permission kind '" + c.kind + "' (expected microphone|system_audio)");
            EXPECT_TRUE(started.empty()) << c.kind;
        }
    }
}

using test_support::StandIns;

TEST_F(Permissions, OpensGnomeSoundSettingsElsePavucontrol) {
    {
        StandIns programs;
        programs.keeps_running("gnome-control-center");
        programs.keeps_running("pavucontrol");
        ASSERT_TRUE(open_permission_settings("microphone"));
        // args_of() gives one argument per line. A program started without arguments therefore
        // reads as a lone newline, which is what pavucontrol shows below.
        EXPECT_EQ(programs.args_of("gnome-control-center"), "sound\n");
        EXPECT_FALSE(programs.started("pavucontrol"));
    }
    {
        StandIns programs;
        programs.keeps_running("pavucontrol");
        ASSERT_TRUE(open_permission_settings("system_audio"));
        EXPECT_EQ(programs.args_of("pavucontrol"), "\n");
    }
    {
        // With no program to start, the error has to name both that were tried.
        StandIns none;
        auto opened = open_permission_settings("microphone");
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("gnome-control-center"), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find("pavucontrol"), std::string::npos) << opened.error();
    }
}

// A settings program that ends with a failure at once did not open: the
// next one is tried, and the error says how each ended.
TEST(LaunchFailures, SoundSettingsThatFailAtOnceFallBack) {
    const struct Case {
        std::optional<int> gnome_exit;        // nothing: keeps running
        std::optional<int> pavucontrol_exit;  // nothing: keeps running
        bool pavucontrol_tried;
        std::string error;  // empty: opened
    } cases[] = {
        {1, std::nullopt, true, ""},
        {0, std::nullopt, false, ""},
        {std::nullopt, 1, false, ""},
        {1, 0, true, ""},
        {3, 1, true,
         "cannot open the sound settings: gnome-control-center (exit 3) and pavucontrol (exit 1) could not be "
         "started"},
    };
    for (const auto& c : cases) {
        StandIns programs;
        for (const auto& [name, exit] : {std::pair{"gnome-control-center", c.gnome_exit},
                                         std::pair{"pavucontrol", c.pavucontrol_exit}}) {
            // Both programs are set up in every row, even where pavucontrol should not be reached,
            // so a wrong second start would be seen.
            if (exit) programs.exits(name, *exit);
            else programs.keeps_running(name);
        }
        const std::string label = "gnome " + (c.gnome_exit ? std::to_string(*c.gnome_exit) : "running");
        auto opened = open_permission_settings("microphone");
        if (c.error.empty()) {
            EXPECT_TRUE(opened) << label << ": " << (opened ? "" : opened.error());
        } else {
            ASSERT_FALSE(opened) << label;
            EXPECT_EQ(opened.error(), c.error) << label;
        }
        EXPECT_EQ(programs.args_of("gnome-control-center"), "sound\n") << label;
        if (c.pavucontrol_tried) EXPECT_EQ(programs.args_of("pavucontrol"), "\n") << label;
        else EXPECT_FALSE(programs.started("pavucontrol")) << label;
    }
}

}  // namespace
}  // namespace lorva::audio
