// The device lists, the probe of inputs in use and the device listeners,
// against the test environment's daemon.
#include "lorva/audio/devices.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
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

// The pointer leads into `list` and lasts only as long as that vector is left alone; null means no
// device has the name.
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
        // Checks both directions: the test microphone carries the flag and no other input does.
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
    // This replaces the lists that `mic` and `out` point into, so devices are looked up again from
    // here on.
    devices = list_audio_devices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_NE(find_device(devices->inputs, "lorva_test_headset"), nullptr);
    EXPECT_TRUE(find_device(devices->inputs, "lorva_test_headset")->is_default);
    EXPECT_FALSE(find_device(devices->inputs, "Test_Microphone")->is_default);
    EXPECT_TRUE(find_device(devices->outputs, "lorva_test_headphones")->is_default);
    EXPECT_FALSE(find_device(devices->outputs, "Test_Output")->is_default);
    EXPECT_EQ(find_device(devices->inputs, "lorva_test_headphones"), nullptr) << "its monitor is no input";
}

// Uses no fixture, since the calls have to fail to connect. The caller gets only the name of the
// list, while the connection error goes to the log.
TEST(AudioDevicesNoServer, AFailedListSaysOnlyWhichListAndLogsTheCause) {
    log::Capture capture;
    lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
    auto devices = list_audio_devices();
    EXPECT_FALSE(any_input_in_use());
    // Comes before the first ASSERT, which would leave the test early.
    server.restore();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), "input devices");
    auto logged = capture.find("device list failed", "audio::devices");
    // Exactly one entry: the failed call must not log a second failure for the outputs, and the
    // probe must not log under this message.
    ASSERT_EQ(logged.size(), 1u);
    // A missing field becomes an empty text and fails the prefix check.
    EXPECT_TRUE(logged[0].field("error").value_or("").starts_with("connect")) << *logged[0].field("error");
}

TEST_F(AudioDevices, AnInputIsInUseOnlyWhileSomethingRecordsIt) {
    EXPECT_FALSE(any_input_in_use());
    {
        // A monitor being recorded is no input in use.
        Background monitor({"parec", "-d", "test_out.monitor", "--latency-msec=20", "/dev/null"});
        ASSERT_TRUE(monitor.started());
        // That something does not happen cannot be polled for, so the recorder gets a fixed time
        // to connect before the probe is asked.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(any_input_in_use());
    }
    {
        Background recorder({"parec", "-d", "test_mic", "--latency-msec=20", "/dev/null"});
        ASSERT_TRUE(recorder.started());
        bool in_use = false;
        // Recording starts some time after the process does. Up to 100 probes with 50 ms between
        // them allow about 5 s, and the first yes ends the wait.
        for (int i = 0; i < 100 && !in_use; ++i) {
            in_use = any_input_in_use();
            if (!in_use) std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(in_use);
    }
    bool released = false;
    // The recorder went away with the block above, but the server may need a moment to drop its
    // stream, so this polls with the same limit.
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

    // The returned function keeps `this`, so a Calls object has to outlive the listeners it is
    // given to. The tests declare it before them, which destroys it after them.
    std::function<void()> callback(std::string name) {
        return [this, name] {
            std::lock_guard held(lock);
            seen.push_back(name);
            changed.notify_all();
        };
    }
    // Counts all calls since construction, not the new ones: waiting for 1 and then for 3 means
    // two more calls. Gives false after 30 s.
    bool wait_for(std::size_t count) {
        std::unique_lock held(lock);
        return changed.wait_for(held, 30s, [&] { return seen.size() >= count; });
    }
    // Returns a copy taken under the lock, so a test can examine it while callbacks go on adding
    // names.
    std::vector<std::string> get() {
        std::lock_guard held(lock);
        return seen;
    }
};

// Opens a connection just for this lookup. A failed connection and an unknown name both give
// kNoObject, which the callers assert against or which makes the following add fail.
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
    // The default input belongs to the server object, so any other object is refused. The call
    // sits between two successful adds on purpose, for the token check below.
    EXPECT_FALSE(DeviceListener::add(kNoObject, DeviceProperty::DefaultInput, [] {}, deadline));
    auto rate = DeviceListener::add(mic, DeviceProperty::SampleRate, calls.callback("rate"), deadline);
    auto gone = DeviceListener::add(listened, DeviceProperty::DeviceAlive, calls.callback("gone"), deadline);
    auto mic_gone = DeviceListener::add(mic, DeviceProperty::DeviceAlive, calls.callback("mic gone"), deadline);
    ASSERT_TRUE(default_input && rate && gone && mic_gone);
    // If default_input has token 7, rate must have 8; a token used up by the refused add would
    // make it 9.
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
    // Waits for the move to `other` to be heard before undoing it. Without the wait, both moves
    // could be handled together and look like no change at all.
    ASSERT_TRUE(calls.wait_for(1));
    other.unload();
    ASSERT_TRUE(calls.wait_for(3));  // the unload also moves the default back
    auto seen = calls.get();
    // One call for the move to `other` and one for the move back. Counts are compared rather than
    // the sequence, because "gone" and the second "default" may come in either order.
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
    // `seen` holds the three calls from before, so this waits for a fourth. Had the dropped
    // listener heard the default changes, "default" would be the fourth and the checks below would
    // fail.
    ASSERT_TRUE(calls.wait_for(seen.size() + 1));
    EXPECT_EQ(calls.get().back(), "late gone");
    EXPECT_EQ(std::ranges::count(calls.get(), "default"), 2);
}

// This process's client called `name` on the server, or "".
std::string own_client_index(std::string_view name) {
    // Goes through the listing line by line, one block per client. Process id and name must both
    // match: this process has other connections under other names, and another process could use
    // the same name.
    auto clients = run("pactl list clients");
    if (!clients.ok) return "";
    const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    const std::string app = "application.name = \"" + std::string(name) + "\"";
    std::string index;
    bool ours = false, named = false;
    std::size_t at = 0;
    // Stops at the first block that matches both, while `index` still belongs to it. A last line
    // without a newline is read too: `end` becomes the size, and `at` then moves past it and ends
    // the loop.
    while (at <= clients.out.size() && !(ours && named)) {
        std::size_t end = clients.out.find('\n', at);
        if (end == std::string::npos) end = clients.out.size();
        const std::string line = clients.out.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("Client #")) {
            // Skips the eight characters of "Client #", so "Client #42" gives "42".
            index = line.substr(8);
            // Cleared for each block, or the process id of one client and the name of the next
            // would pass as a match.
            ours = named = false;
        }
        ours = ours || line.find(pid) != std::string::npos;
        named = named || line.find(app) != std::string::npos;
    }
    return ours && named ? index : "";
}

// Makes the server drop this process's client called `name`, as it drops a
// client it no longer serves: through the server's command line interface,
// loaded on a socket of its own for the call.
bool drop_own_client(std::string_view name) {
    const std::string index = own_client_index(name);
    if (index.empty()) return false;
    // The process id keeps test processes running side by side from sharing a socket.
    const auto socket_path = std::filesystem::temp_directory_path() / ("lorva-cli-" + std::to_string(::getpid()));
    auto module = run("pactl load-module module-cli-protocol-unix socket=" + socket_path.string());
    if (!module.ok) return false;
    bool sent = false;
    if (int fd = ::socket(AF_UNIX, SOCK_STREAM, 0); fd >= 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is left alone, so the path stays terminated
        // even when it is cut.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string command = "kill-client " + index + "\n";
            sent = ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
            // The end of the input ends the session ("exit" would end the server).
            ::shutdown(fd, SHUT_WR);
            char buffer[256];
            // Reads the replies until the server closes its side or an error occurs. This gives
            // the server time to carry out the command before the module that serves the session
            // is unloaded.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(fd);
    }
    // pactl prints the index of a module it loads, and that output names the module here. The
    // unload runs even if the socket could not be opened or connected.
    const bool unloaded = run("pactl unload-module " + module.out).ok;
    std::error_code ignored;
    std::filesystem::remove(socket_path, ignored);
    // Compares indexes instead of expecting no client: a callback may already have opened a new
    // watcher under the same name, and that one has a different index.
    return sent && unloaded && own_client_index(name) != index;
}

TEST_F(AudioDevices, ACallbackMayAddAListenerWhenTheServerDropsTheWatcher) {
    const uint32_t mic = source_index("test_mic");
    ASSERT_NE(mic, kNoObject);
    // These are declared before `gone`, so they outlive the listener whose callback refers to
    // them.
    std::mutex lock;
    std::condition_variable changed;
    std::optional<DeviceListener> renewed;
    bool called = false;
    // Without the watcher every source counts as gone; registering again from
    // the callback opens a new watcher in place of the dropped one.
    auto gone = DeviceListener::add(
        mic, DeviceProperty::DeviceAlive,
        [&] {
            // The add happens before the lock is taken, so the waiting test is not shut out while
            // the callback talks to the server.
            auto again = DeviceListener::add(mic, DeviceProperty::DeviceAlive, [] {}, pulse::deadline_in(10s));
            std::lock_guard held(lock);
            renewed = std::move(again);
            called = true;
            changed.notify_all();
        },
        pulse::deadline_in(10s));
    ASSERT_TRUE(gone);
    ASSERT_TRUE(drop_own_client("Lorva device watch"));
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, 30s, [&] { return called; }));
        // Read under the lock, since the callback writes it from another thread.
        EXPECT_TRUE(renewed);
    }
    // The new watcher hears changes.
    Calls calls;
    auto default_input =
        DeviceListener::add(kServerObject, DeviceProperty::DefaultInput, calls.callback("default"), pulse::deadline_in(10s));
    ASSERT_TRUE(default_input);
    TestMic other("lorva_test_after_drop");
    ASSERT_TRUE(other.loaded());
    ASSERT_TRUE(other.make_default());
    EXPECT_TRUE(calls.wait_for(1));
}

TEST_F(AudioDevices, ACallbackMayDropListenersItself) {
    TestMic other("lorva_test_reentrant");
    ASSERT_TRUE(other.loaded());
    std::mutex lock;
    std::condition_variable changed;
    std::optional<DeviceListener> self;
    bool called = false;
    {
        // Held until `self` is assigned. A callback that came sooner would otherwise reset an
        // empty `self`, and the assignment after it would leave the listener registered.
        std::lock_guard held(lock);
        self = DeviceListener::add(
            kServerObject, DeviceProperty::DefaultInput,
            [&] {
                std::lock_guard inner(lock);
                // A reset that waited for running callbacks to finish would wait for itself here
                // and never return.
                self.reset();  // unregisters from inside the callback
                called = true;
                changed.notify_all();
            },
            pulse::deadline_in(10s));
        ASSERT_TRUE(self);
    }
    // The lock is free again by now, so the callback can get in and finish.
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
    // One entry for each of the two set calls; reading the preference adds none.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].field("device"), "USB Mic");
}

}  // namespace
}  // namespace lorva::audio
