// The device lists, the probe of inputs in use and the device listeners,
// against the test environment's daemon.
#include "lorva/audio/devices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::Background;
using lorva::pulse::testing::NullSink;
using lorva::pulse::testing::run;
using lorva::pulse::testing::TestMic;

using AudioDevices = lorva::pulse::testing::SoundServerTest;

const DeviceInfo* find_device(const std::vector<DeviceInfo>& list, std::string_view name) {
    auto it = std::ranges::find(list, name, &DeviceInfo::name);
    return it == list.end() ? nullptr : &*it;
}

TEST_F(AudioDevices, ListsInputsWithoutMonitorsAndFlagsTheDefaults) {
    auto devices = list_audio_devices();
    ASSERT_TRUE(devices) << devices.error();
    const auto* mic = find_device(devices->inputs, "Test_Microphone");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->id, "Test_Microphone");
    EXPECT_TRUE(mic->is_default);
    for (const auto& input : devices->inputs) {
        EXPECT_EQ(input.name.find("Monitor"), std::string::npos) << input.name;
        EXPECT_EQ(input.is_default, input.name == "Test_Microphone") << input.name;
    }
    const auto* out = find_device(devices->outputs, "Test_Output");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->is_default);
    EXPECT_NE(find_device(devices->outputs, "Test_Latency_Pin"), nullptr);
    EXPECT_EQ(std::ranges::count_if(devices->outputs, &DeviceInfo::is_default), 1);

    // The flags follow the server's defaults.
    NullSink headphones("lorva_test_headphones");
    TestMic headset("lorva_test_headset");
    ASSERT_TRUE(headphones.loaded() && headset.loaded());
    ASSERT_TRUE(headphones.make_default() && headset.make_default());
    devices = list_audio_devices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_NE(find_device(devices->inputs, "lorva_test_headset"), nullptr);
    EXPECT_TRUE(find_device(devices->inputs, "lorva_test_headset")->is_default);
    EXPECT_FALSE(find_device(devices->inputs, "Test_Microphone")->is_default);
    EXPECT_TRUE(find_device(devices->outputs, "lorva_test_headphones")->is_default);
    EXPECT_FALSE(find_device(devices->outputs, "Test_Output")->is_default);
    EXPECT_EQ(find_device(devices->inputs, "lorva_test_headphones"), nullptr) << "its monitor is no input";
}

TEST(AudioDevicesNoServer, AFailedListSaysOnlyWhichListAndLogsTheCause) {
    log::Capture capture;
    lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
    auto devices = list_audio_devices();
    EXPECT_FALSE(any_input_in_use());
    server.restore();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), "input devices");
    auto logged = capture.find("device list failed", "audio::devices");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].field("error").value_or("").starts_with("connect")) << *logged[0].field("error");
}

TEST_F(AudioDevices, AnInputIsInUseOnlyWhileSomethingRecordsIt) {
    EXPECT_FALSE(any_input_in_use());
    {
        // A monitor being recorded is no input in use.
        Background monitor({"parec", "-d", "test_out.monitor", "--latency-msec=20", "/dev/null"});
        ASSERT_TRUE(monitor.started());
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(any_input_in_use());
    }
    {
        Background recorder({"parec", "-d", "test_mic", "--latency-msec=20", "/dev/null"});
        ASSERT_TRUE(recorder.started());
        bool in_use = false;
        for (int i = 0; i < 100 && !in_use; ++i) {
            in_use = any_input_in_use();
            if (!in_use) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(in_use);
    }
    bool released = false;
    for (int i = 0; i < 100 && !released; ++i) {
        released = !any_input_in_use();
        if (!released) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(released);
}

// Counts the calls of listener callbacks by name.
struct Calls {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;

    std::function<void()> callback(std::string name) {
        return [this, name] {
            std::lock_guard held(lock);
            seen.push_back(name);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 30s, [&] { return seen.size() >= count; });
    }
    std::vector<std::string> get() {
        std::lock_guard held(lock);
        return seen;
    }
};

uint32_t source_index(const std::string& name) {
    auto connection = pulse::Connection::open("lorva-test", pulse::deadline_in(10s));
    if (!connection) return kNoObject;
    auto source = (*connection)->source(name, pulse::deadline_in(10s));
    return source ? source->index : kNoObject;
}

TEST_F(AudioDevices, ListenersHearTheirOwnChangeOnly) {
    TestMic other("lorva_test_listened");
    ASSERT_TRUE(other.loaded());
    const uint32_t mic = source_index("test_mic");
    const uint32_t listened = source_index("lorva_test_listened");
    ASSERT_NE(mic, kNoObject);
    ASSERT_NE(listened, kNoObject);

    EXPECT_FALSE(DeviceListener::add(kNoObject, DeviceProperty::DeviceAlive, [] {}, pulse::deadline_in(10s)));
    Calls calls;
    auto deadline = pulse::deadline_in(10s);
    auto default_input = DeviceListener::add(kServerObject, DeviceProperty::DefaultInput, calls.callback("default"), deadline);
    EXPECT_FALSE(DeviceListener::add(kNoObject, DeviceProperty::DefaultInput, [] {}, deadline));
    auto rate = DeviceListener::add(mic, DeviceProperty::SampleRate, calls.callback("rate"), deadline);
    auto gone = DeviceListener::add(listened, DeviceProperty::DeviceAlive, calls.callback("gone"), deadline);
    auto mic_gone = DeviceListener::add(mic, DeviceProperty::DeviceAlive, calls.callback("mic gone"), deadline);
    ASSERT_TRUE(default_input && rate && gone && mic_gone);
    EXPECT_EQ(rate->token(), default_input->token() + 1) << "no token for an object that cannot be watched";
    EXPECT_LT(rate->token(), gone->token());

    // Volume changes report source changes all the time; they are no rate change.
    ASSERT_TRUE(run("pactl set-source-volume test_mic 40%").ok);
    ASSERT_TRUE(run("pactl set-source-mute test_mic 1").ok);
    ASSERT_TRUE(run("pactl set-source-mute test_mic 0").ok);
    ASSERT_TRUE(run("pactl set-source-volume test_mic 100%").ok);
    // A default sink change is a server change without a new default source.
    NullSink speakers("lorva_test_listener_out");
    ASSERT_TRUE(speakers.make_default());
    ASSERT_TRUE(other.make_default());
    ASSERT_TRUE(calls.wait_for(1));
    other.unload();
    ASSERT_TRUE(calls.wait_for(3));  // the unload also moves the default back
    auto seen = calls.get();
    EXPECT_EQ(std::ranges::count(seen, "default"), 2) << testing::PrintToString(seen);
    EXPECT_EQ(std::ranges::count(seen, "gone"), 1);
    EXPECT_EQ(std::ranges::count(seen, "rate"), 0);
    EXPECT_EQ(std::ranges::count(seen, "mic gone"), 0);

    // A dropped listener hears nothing more. The watcher handles changes in
    // order, so once the removal of `late` is heard, the default changes
    // before it have been handled.
    default_input.reset();
    TestMic late("lorva_test_late");
    ASSERT_TRUE(late.loaded());
    auto late_gone = DeviceListener::add(source_index("lorva_test_late"), DeviceProperty::DeviceAlive,
                                         calls.callback("late gone"), pulse::deadline_in(10s));
    ASSERT_TRUE(late_gone);
    ASSERT_TRUE(late.make_default());
    ASSERT_TRUE(run("pactl set-default-source test_mic").ok);
    late.unload();
    ASSERT_TRUE(calls.wait_for(seen.size() + 1));
    EXPECT_EQ(calls.get().back(), "late gone");
    EXPECT_EQ(std::ranges::count(calls.get(), "default"), 2);
}

TEST_F(AudioDevices, ACallbackMayDropListenersItself) {
    TestMic other("lorva_test_reentrant");
    ASSERT_TRUE(other.loaded());
    std::mutex lock;
    std::condition_variable changed;
    std::optional<DeviceListener> self;
    bool called = false;
    {
        std::lock_guard held(lock);
        self = DeviceListener::add(
            kServerObject, DeviceProperty::DefaultInput,
            [&] {
                std::lock_guard inner(lock);
                self.reset();  // unregisters from inside the callback
                called = true;
                changed.notify_all();
            },
            pulse::deadline_in(10s));
        ASSERT_TRUE(self);
    }
    ASSERT_TRUE(other.make_default());
    std::unique_lock held(lock);
    EXPECT_TRUE(changed.wait_for(held, 30s, [&] { return called; }));
    EXPECT_FALSE(self);
}

TEST_F(AudioDevices, ThePreferenceIsKeptInMemoryAndLogged) {
    log::Capture capture;
    EXPECT_EQ(preferred_input_device(), std::nullopt);
    set_preferred_input_device("USB Mic");
    EXPECT_EQ(preferred_input_device(), "USB Mic");
    set_preferred_input_device("");
    EXPECT_EQ(preferred_input_device(), std::nullopt);
    auto logged = capture.find("preferred microphone", "audio::mic");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].field("device"), "USB Mic");
}

}  // namespace
}  // namespace lorva::audio
