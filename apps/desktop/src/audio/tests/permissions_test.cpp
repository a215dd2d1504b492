// The permission answers against the test environment's daemon, and the
// sound settings that open_permission_settings starts.
#include "lorva/audio/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;

using Permissions = lorva::pulse::testing::SoundServerTest;

TEST_F(Permissions, TheSoundServerGrantsBoth) {
    EXPECT_EQ(query_permissions(), (PermissionsStatus{PermissionState::Granted, PermissionState::Granted}));
    EXPECT_EQ(to_json(query_permissions()).dump(), R"({"microphone":"granted","systemAudio":"granted"})");
}

TEST(PermissionsNoServer, EveryQuestionWithoutAnAnswerIsUnknown) {
    lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
    auto status = query_permissions();
    EXPECT_EQ(status, (PermissionsStatus{PermissionState::Unknown, PermissionState::Unknown}));
}

// A server without a microphone makes a monitor its default source; the
// microphone source refuses to record it, so the permission may not read
// "granted" either.
using MicPermission = lorva::pulse::testing::SoundServerTest;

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

// PATH pointed at a folder of our own for one test.
class FakePrograms {
public:
    FakePrograms() : dir_(std::filesystem::temp_directory_path() / ("lorva-programs-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", dir_.c_str(), 1);
    }
    ~FakePrograms() {
        ::setenv("PATH", saved_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A program that writes its arguments to `name`.args and then sleeps,
    // so that only a caller that does not wait returns at once.
    void add(const std::string& name) {
        auto script = dir_ / name;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir_ / (name + ".tmp")).string()
                              << "\"\n/bin/mv \"" << (dir_ / (name + ".tmp")).string() << "\" \"" << args_file(name).string()
                              << "\"\nexec /bin/sleep 2\n";
        ::chmod(script.c_str(), 0755);
    }
    std::filesystem::path args_file(const std::string& name) const { return dir_ / (name + ".args"); }
    std::optional<std::string> args_of(const std::string& name) const {
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(args_file(name))) {
                std::ifstream in(args_file(name));
                return std::string((std::istreambuf_iterator<char>(in)), {});
            }
            std::this_thread::sleep_for(25ms);
        }
        return std::nullopt;
    }

private:
    std::filesystem::path dir_;
    std::string saved_;
};

TEST_F(Permissions, OpensGnomeSoundSettingsElsePavucontrolWithoutWaiting) {
    {
        FakePrograms programs;
        programs.add("gnome-control-center");
        programs.add("pavucontrol");
        ASSERT_TRUE(open_permission_settings("microphone"));
        EXPECT_EQ(programs.args_of("gnome-control-center"), "sound\n");
        EXPECT_FALSE(std::filesystem::exists(programs.args_file("pavucontrol")));
    }
    {
        FakePrograms programs;
        programs.add("pavucontrol");
        ASSERT_TRUE(open_permission_settings("system_audio"));
        EXPECT_EQ(programs.args_of("pavucontrol"), "\n");
    }
    {
        FakePrograms none;
        auto opened = open_permission_settings("microphone");
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("gnome-control-center"), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find("pavucontrol"), std::string::npos) << opened.error();
    }
}

}  // namespace
}  // namespace lorva::audio
