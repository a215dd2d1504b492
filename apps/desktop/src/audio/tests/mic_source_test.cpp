// The microphone source: its sample formats, and against the test
// environment's daemon its stream, device choice, reopening with back-off on
// a manual clock, giving up, and an open that meets a server that never
// answers.
#include "lorva/audio/mic_source.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "lorva/audio/capture_event.hpp"
#include "lorva/audio/devices.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::audio {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::run;
using lorva::pulse::testing::TestMic;

// Drives a MicSource into a HeardSink, which files chunks and its own destruction in a shared
// Heard, then judges the source by that record and by its log lines. Audio and capture events
// arrive outside the test's own flow, so they pass through Heard's lock and condition variable,
// and a test waits for an event or a sleeping worker before it reads the log. The fixtures build
// on each other: MicSourceLive registers the event handler and clears the preferred device, and
// MicBackoff adds two microphones and a manual clock. The format tests and the deadline test do
// without the live fixture.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::size_t at = 0;
    for (T v : values) {
        // Copies the object bytes in the machine's own byte order, without padding between
        // samples, which is the layout the converter is given for every format in the table.
        std::memcpy(out.data() + at, &v, sizeof v);
        at += sizeof v;
    }
    return out;
}

// Signed samples are divided by the size of their negative range, so 16384 / 32768 gives 0.5 and
// the largest int16 stays just under 1. Unsigned samples are first moved down by 32768: 49152
// becomes 16384 and then 0.5.
TEST(MicSource, ConvertsEachFormatOfTheTable) {
    struct Case {
        MicFormat format;
        std::vector<std::byte> bytes;
        std::vector<float> expected;
    } cases[] = {
        {MicFormat::F32, bytes_of<float>({0.25f, -1.0f}), {0.25f, -1.0f}},
        {MicFormat::I16, bytes_of<int16_t>({16384, -32768, 0, 32767}), {0.5f, -1.0f, 0.0f, 32767.0f / 32768.0f}},
        {MicFormat::I32, bytes_of<int32_t>({1 << 30, INT32_MIN}), {0.5f, -1.0f}},
        {MicFormat::U16, bytes_of<uint16_t>({0, 32768, 49152}), {-1.0f, 0.0f, 0.5f}},
    };
    // Exact comparison works because each expected value is a whole number over a power of two,
    // which a float holds without rounding.
    for (const auto& c : cases) EXPECT_EQ(mic_samples_to_float(c.format, c.bytes), c.expected) << mic_format_name(c.format);
    // A trailing partial sample is dropped.
    auto odd = bytes_of<int16_t>({16384});
    // Three bytes now: one whole int16 and half of the next. The result must hold one sample, not
    // two and not an error.
    odd.push_back(std::byte{1});
    EXPECT_EQ(mic_samples_to_float(MicFormat::I16, odd), std::vector<float>{0.5f});
}

TEST(MicSource, ChoosesHowToRecordEachServerFormat) {
    // The kept names must match the native byte order, because the raw bytes are later read as
    // native numbers. On a big-endian machine the expectations for s16le and s16be would no longer
    // fit.
    static_assert(std::endian::native == std::endian::little, "the table below names little-endian formats");
    const std::pair<std::string_view, MicFormat> kept[] = {
        {"float32le", MicFormat::F32}, {"s16le", MicFormat::I16}, {"s32le", MicFormat::I32},
        // The server converts what the table lacks to float.
        {"s24le", MicFormat::F32}, {"s24-32le", MicFormat::F32}, {"u8", MicFormat::F32}, {"s16be", MicFormat::F32},
    };
    for (const auto& [name, format] : kept) {
        auto chosen = mic_format_for(name);
        ASSERT_TRUE(chosen) << name;
        EXPECT_EQ(*chosen, format) << name;
    }
    // A format that is neither kept nor on the list to be converted is an error that names it,
    // rather than a silent fall back to float.
    auto unknown = mic_format_for("float64le");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unsupported mic sample format float64le");
}

// What the source delivered and reported, for waiting on it.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<AudioChunk> chunks;
    float peak = 0;
    std::vector<CaptureEvent> events;
    bool sink_destroyed = false;
    std::thread::id destroyed_on;

    void listen() {
        // The handler keeps a pointer to this object and is registered outside it, so it has to be
        // cleared before the object goes; MicSourceLive::TearDown does that.
        on_capture_event([this](CaptureEvent e) {
            std::lock_guard held(lock);
            events.push_back(e);
            changed.notify_all();
        });
    }
    template <class Pred>
    bool wait(Pred pred, std::chrono::seconds limit = 30s) {
        std::unique_lock held(lock);
        // The predicate runs with the lock held and is tested before the first sleep, so something
        // that happened earlier is not missed. It may read the fields directly but must not call
        // count() or restarts(), which would lock the same mutex again.
        return changed.wait_for(held, limit, [&] { return pred(); });
    }
    std::size_t count() {
        std::lock_guard held(lock);
        return chunks.size();
    }
    std::size_t restarts() {
        std::lock_guard held(lock);
        return restarts_locked();
    }
    // For callers that already hold the lock, such as a predicate given to wait(). Lost events are
    // not counted.
    std::size_t restarts_locked() const {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), CaptureEvent::Restarted));
    }
};

class HeardSink final : public AudioSink {
public:
    explicit HeardSink(Heard& heard) : heard_(heard) {}
    ~HeardSink() override {
        // Records the thread as well as the fact, so a test can tell on which side the source let
        // go of its sink. The destructor blocks while a test holds the lock.
        std::lock_guard held(heard_.lock);
        heard_.sink_destroyed = true;
        heard_.destroyed_on = std::this_thread::get_id();
        heard_.changed.notify_all();
    }
    void push(AudioChunk chunk) override {
        std::lock_guard held(heard_.lock);
        // The peak is taken before the chunk is moved away on the next line. It covers all chunks
        // so far and never falls, so a wait on it cannot miss a short tone.
        for (float s : chunk.samples) heard_.peak = std::max(heard_.peak, std::fabs(s));
        heard_.chunks.push_back(std::move(chunk));
        heard_.changed.notify_all();
    }

private:
    Heard& heard_;
};

class MicSourceLive : public lorva::pulse::testing::SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        // Without a ready server the rest of the setup is skipped. TearDown still runs, and
        // clearing a handler that was never set does no harm.
        if (!ready()) return;
        // The preference lives outside the fixture, so a value left by an earlier test would
        // change which device this one opens.
        set_preferred_input_device(std::nullopt);
        heard.listen();
    }
    void TearDown() override { on_capture_event(nullptr); }

    // The "mic stream" records so far: the device each open took.
    std::vector<std::string> opened_devices() const {
        std::vector<std::string> out;
        for (const auto& r : capture.find("mic stream", "audio::mic")) out.push_back(r.field("device").value_or("-"));
        return out;
    }

    log::Capture capture;
    Heard heard;
};

// Two names are in play for one device: pactl knows the source as test_mic, while the log and the
// preference use the name shown to users, Test_Microphone.
TEST_F(MicSourceLive, RecordsTheDefaultSourceAtItsOwnRateAndChannels) {
    MicSource mic;
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    // A refused start must leave the running stream alone; the tone below is still recorded by the
    // first sink.
    auto again = mic.start(std::make_unique<HeardSink>(heard));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "busy: microphone source already started");

    ASSERT_TRUE(lorva::pulse::testing::play_tone("test_mic_in"));
    // A peak of 0.25 is about -12 dBFS, a little under the tone's -10, so the wait ends once the
    // tone itself has arrived and not on quiet noise.
    ASSERT_TRUE(heard.wait([&] { return heard.peak > 0.25f; })) << "the tone played into the microphone";
    mic.stop();
    {
        std::lock_guard held(heard.lock);
        EXPECT_TRUE(heard.sink_destroyed) << "the sink is gone when stop returns";
        // The sink handed to the refused start also writes these fields when it is dropped, so the
        // thread id is what shows that the recording sink went later, on another thread.
        EXPECT_NE(heard.destroyed_on, std::this_thread::get_id()) << "destroyed on the worker";
        ASSERT_FALSE(heard.chunks.empty());
        for (const auto& chunk : heard.chunks) {
            EXPECT_EQ(chunk.channel, Channel::Mic);
            EXPECT_EQ(chunk.sample_rate, 48000u);
            EXPECT_EQ(chunk.channel_count, 1u);
        }
        EXPECT_NEAR(lorva::pulse::testing::dbfs(heard.peak), -10.0, 1.0);
        // Times may repeat but not run backwards: the comparison is strict, so two chunks with the
        // same t_ms still count as sorted.
        EXPECT_TRUE(std::is_sorted(heard.chunks.begin(), heard.chunks.end(),
                                   [](const AudioChunk& a, const AudioChunk& b) { return a.t_ms < b.t_ms; }));
    }
    auto opened = capture.find("mic stream", "audio::mic");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].field("device"), "Test_Microphone");
    EXPECT_EQ(opened[0].field("default"), "true");
    EXPECT_EQ(opened[0].field("rate"), "48000");
    EXPECT_EQ(opened[0].field("channels"), "1");
    mic.stop();  // a second stop returns at once
}

// Each row starts and stops one source with its own options and expects one open. A name that
// matches nothing does not fail the start; it costs a warning with the wanted name and the default
// is recorded.
TEST_F(MicSourceLive, TakesThePreferredDeviceByExactNameElseWarnsAndUsesTheDefault) {
    TestMic other("lorva_test_other_mic");
    ASSERT_TRUE(other.loaded());
    struct Case {
        std::optional<std::string> preferred;
        std::string device;
        bool warned;
    } cases[] = {
        {"lorva_test_other_mic", "lorva_test_other_mic", false},
        {"LORVA_TEST_OTHER_MIC", "Test_Microphone", true},  // names compare case-sensitively
        {"Unplugged USB Mic", "Test_Microphone", true},
        {std::nullopt, "Test_Microphone", false},
    };
    for (const auto& c : cases) {
        // Clearing per row lets the counts below be exactly one open and at most one warning.
        capture.clear();
        MicOptions options;
        options.device = c.preferred;
        MicSource mic(options);
        ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard))) << c.preferred.value_or("-");
        mic.stop();
        auto opened = capture.find("mic stream", "audio::mic");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].field("device"), c.device) << c.preferred.value_or("-");
        auto warned = capture.find("the microphone chosen in Settings is not connected; using the system default");
        EXPECT_EQ(warned.size(), c.warned ? 1u : 0u) << c.preferred.value_or("-");
        if (c.warned) {
            EXPECT_EQ(warned[0].field("device"), *c.preferred);
        }
    }
    // The preference set for the pages is read at the start.
    set_preferred_input_device("lorva_test_other_mic");
    capture.clear();
    MicSource mic;
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    mic.stop();
    EXPECT_EQ(opened_devices(), std::vector<std::string>{"lorva_test_other_mic"});
    set_preferred_input_device("");
    EXPECT_EQ(preferred_input_device(), std::nullopt);
}

// With a monitor as the default, neither way in works: without a preference the default is
// refused, and a monitor asked for by name is not accepted either and ends at the same refused
// default. Both give the same error.
TEST_F(MicSourceLive, AMonitorIsNoMicrophone) {
    ASSERT_TRUE(run("pactl set-default-source test_out.monitor").ok);
    for (std::optional<std::string> preferred : {std::optional<std::string>(), std::optional<std::string>("Monitor of Test_Output")}) {
        MicSource mic(MicOptions{.device = preferred});
        auto started = mic.start(std::make_unique<HeardSink>(heard));
        ASSERT_FALSE(started) << preferred.value_or("-");
        EXPECT_EQ(started.error(), "no_input_device: no default microphone");
    }
}

// The volume is changed twice before the default moves. If volume counted as a device change, the
// log would hold more than one "mic input device changed" record by the time the restart is
// reported.
TEST_F(MicSourceLive, ReopensOnANewDefaultButNotOnAVolumeChange) {
    TestMic other("lorva_test_next_mic");
    ASSERT_TRUE(other.loaded());
    MicSource mic;
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    ASSERT_TRUE(run("pactl set-source-volume test_mic 50%").ok);
    ASSERT_TRUE(run("pactl set-source-volume test_mic 100%").ok);
    // The volume changes reach the watcher before this one.
    ASSERT_TRUE(other.make_default());
    // Waiting for the event first makes the log complete: the change, the open and the restart are
    // expected to be recorded by then.
    ASSERT_TRUE(heard.wait([&] { return !heard.events.empty(); }));
    auto changed = capture.find("mic input device changed", "audio::mic");
    ASSERT_EQ(changed.size(), 1u) << "one change, and it is not the volume";
    EXPECT_EQ(changed[0].field("what"), "default_input");
    auto restarted = capture.find("mic stream restarted", "audio::mic");
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0].field("reason"), "default_input");
    EXPECT_EQ(restarted[0].field("restarts"), "1");
    EXPECT_EQ(opened_devices(), (std::vector<std::string>{"Test_Microphone", "lorva_test_next_mic"}));

    // The new stream records the new default.
    const auto before = heard.count();
    ASSERT_TRUE(lorva::pulse::testing::play_tone("lorva_test_next_mic_in", 0.3));
    // More than five chunks beyond the count taken earlier show a stream that keeps running, not
    // one last buffer.
    ASSERT_TRUE(heard.wait([&] { return heard.chunks.size() > before + 5; }));
    mic.stop();
    std::lock_guard held(heard.lock);
    EXPECT_EQ(heard.events, std::vector<CaptureEvent>{CaptureEvent::Restarted});
}

// Losing the default microphone can show up both as a broken stream and as a new default. The
// exact event list checks that these are folded into a single reopen.
TEST_F(MicSourceLive, ReopensOnTheDefaultWhenItsOwnSourceIsUnloaded) {
    TestMic own("lorva_test_own_mic");
    ASSERT_TRUE(own.loaded());
    ASSERT_TRUE(own.make_default());
    MicSource mic;
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    own.unload();
    // Names the next default explicitly, so the second open has one known answer, Test_Microphone.
    ASSERT_TRUE(run("pactl set-default-source test_mic").ok);
    ASSERT_TRUE(heard.wait([&] { return !heard.events.empty(); }));
    const auto before = heard.count();
    ASSERT_TRUE(heard.wait([&] { return heard.chunks.size() > before + 5; })) << "recording again";
    mic.stop();
    {
        std::lock_guard held(heard.lock);
        EXPECT_EQ(heard.events, std::vector<CaptureEvent>{CaptureEvent::Restarted}) << "one trouble, one reopen";
    }
    EXPECT_EQ(opened_devices(), (std::vector<std::string>{"lorva_test_own_mic", "Test_Microphone"}));
}

// Troubles on demand: each moves the server's default between two
// microphones, which the source follows.
class MicBackoff : public MicSourceLive {
protected:
    void SetUp() override {
        MicSourceLive::SetUp();
        if (!ready()) return;
        a.emplace("lorva_test_mic_a");
        b.emplace("lorva_test_mic_b");
        ASSERT_TRUE(a->loaded());
        ASSERT_TRUE(b->loaded());
        ASSERT_TRUE(a->make_default());
    }
    void TearDown() override {
        b.reset();
        a.reset();
        MicSourceLive::TearDown();
    }
    // Alternates so that each call is a real change: SetUp leaves a as the default, the first call
    // picks b, the second a. Naming the current default again would give the source nothing to
    // follow.
    void trouble() { ASSERT_TRUE((flip = !flip) ? b->make_default() : a->make_default()); }

    // The worker sleeps exactly `wait`: not reopened 1 ms before, reopened
    // at it.
    void expect_wait(std::chrono::milliseconds wait, std::size_t restarts_before) {
        ASSERT_TRUE(clock->wait_until_asleep());
        clock->advance(wait - 1ms);
        ASSERT_TRUE(clock->wait_until_asleep());
        EXPECT_EQ(heard.restarts(), restarts_before) << "reopened before " << wait.count() << " ms";
        clock->advance(1ms);
        ASSERT_TRUE(heard.wait([&] { return heard.restarts_locked() == restarts_before + 1; }))
            << "not reopened after " << wait.count() << " ms";
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Optional because the microphones are made only after SetUp knows that the server is ready.
    std::optional<TestMic> a;
    std::optional<TestMic> b;
    bool flip = false;
};

TEST_F(MicBackoff, WaitsGrowThenTheNinthTroubleGivesUp) {
    MicSource mic(MicOptions{.clock = clock});
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    // The first five waits grow by 300, 600, 1200 and 2400 ms, each step twice the last; from the
    // sixth on they stay at 5250 ms.
    const std::chrono::milliseconds waits[] = {550ms, 850ms, 1450ms, 2650ms, 5050ms, 5250ms, 5250ms, 5250ms};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        trouble();
        expect_wait(waits[i], i);
        // A fatal assertion inside a helper only leaves the helper, so the loop has to check for
        // it before it causes the next trouble.
        if (HasFatalFailure()) return;
    }
    auto restarted = capture.find("mic stream restarted", "audio::mic");
    ASSERT_EQ(restarted.size(), 8u);
    EXPECT_EQ(restarted.back().field("restarts"), "8");

    trouble();
    // The clock is not moved here, so giving up has to come without another wait. Eight restarts
    // and one Lost make nine events.
    ASSERT_TRUE(heard.wait([&] { return heard.events.size() == 9; }));
    {
        std::lock_guard held(heard.lock);
        EXPECT_EQ(heard.events.back(), CaptureEvent::Lost);
    }
    auto gave_up = capture.find("mic stream keeps failing; giving up", "audio::mic");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up[0].field("reason"), "default_input");
    // After giving up the source stays started until stopped.
    auto again = mic.start(std::make_unique<HeardSink>(heard));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "busy: microphone source already started");
    // Only stop() clears the started state, after which the same object can be started again.
    mic.stop();
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    mic.stop();
}

// The running time is counted from the last reopen. After 59.999 s the third trouble still gets
// the third wait, 1450 ms; after a full 60 s the next one is back at 550 ms, and its record says
// restarts 1 although it is the fourth reopen.
TEST_F(MicBackoff, SixtySecondsOfGoodRunningStartTheCountAgain) {
    MicSource mic(MicOptions{.clock = clock});
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    trouble();
    expect_wait(550ms, 0);
    trouble();
    expect_wait(850ms, 1);
    clock->advance(59999ms);
    trouble();
    expect_wait(1450ms, 2);  // 59.999 s is not yet 60
    clock->advance(60s);
    trouble();
    expect_wait(550ms, 3);
    auto restarted = capture.find("mic stream restarted", "audio::mic");
    ASSERT_EQ(restarted.size(), 4u);
    EXPECT_EQ(restarted.back().field("restarts"), "1");
    mic.stop();
}

TEST_F(MicBackoff, AStopDuringAWaitReturnsAtOnce) {
    MicSource mic(MicOptions{.clock = clock});
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    trouble();
    // Makes sure that the stop meets a worker inside its wait, and not one that has yet to notice
    // the trouble.
    ASSERT_TRUE(clock->wait_until_asleep());
    // The clock never moves again: only the stop can end the wait.
    mic.stop();
    EXPECT_EQ(heard.restarts(), 0u);
    std::lock_guard held(heard.lock);
    EXPECT_TRUE(heard.sink_destroyed);
    EXPECT_TRUE(heard.events.empty());
}

TEST_F(MicBackoff, AFailedReopenRetriesThroughTheBackOff) {
    // A device chosen by name has no listeners: its loss arrives as a
    // stream error only.
    TestMic named("lorva_test_named");
    ASSERT_TRUE(named.loaded());
    MicSource mic(MicOptions{.device = "lorva_test_named", .clock = clock});
    ASSERT_TRUE(mic.start(std::make_unique<HeardSink>(heard)));
    ASSERT_EQ(capture.find("mic stream", "audio::mic").at(0).field("default"), "false");
    named.unload();
    ASSERT_TRUE(clock->wait_until_asleep());
    auto errors = capture.find("mic stream error", "audio::mic");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].field("error").value_or("").empty());

    // The reopen finds no server, and the worker sends itself a retry.
    {
        lorva::pulse::testing::ServerOverride server(lorva::pulse::testing::kNoServer);
        clock->advance(550ms);
        ASSERT_TRUE(clock->wait_until_asleep());
    }
    auto failed = capture.find("mic stream restart failed", "audio::mic");
    ASSERT_EQ(failed.size(), 1u);
    // A failed attempt uses up a step as a successful one does: this is number 1, and the later
    // success is number 2 although only one Restarted event is sent.
    EXPECT_EQ(failed[0].field("restarts"), "1");
    EXPECT_TRUE(failed[0].field("error").value_or("").starts_with("connect")) << *failed[0].field("error");
    auto changed = capture.find("mic input device changed", "audio::mic");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].field("what"), "retry");
    EXPECT_EQ(heard.restarts(), 0u);

    // The retry waits the second step and opens the default: the named
    // device is gone.
    expect_wait(850ms, 0);
    auto restarted = capture.find("mic stream restarted", "audio::mic");
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted[0].field("reason"), "retry");
    EXPECT_EQ(restarted[0].field("restarts"), "2");
    EXPECT_EQ(opened_devices(), (std::vector<std::string>{"lorva_test_named", "lorva_test_mic_a"}));
    // One warning only: the first open found the named device, and the failed reopen got no
    // further than connecting.
    EXPECT_EQ(capture.find("the microphone chosen in Settings is not connected; using the system default").size(), 1u);
    mic.stop();
}

TEST(MicSourceDeadline, AServerThatNeverAnswersFailsTheStartWithTheOpensError) {
    lorva::pulse::testing::MuteServer mute;
    ASSERT_TRUE(mute.listening());
    lorva::pulse::testing::ServerOverride server(mute.address());
    Heard heard;
    // Uses a short limit on the real clock, so the test ends soon although the server stays
    // silent.
    MicSource mic(MicOptions{.open_timeout = 300ms});
    auto started = mic.start(std::make_unique<HeardSink>(heard));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "connect: no answer in time");
    std::lock_guard held(heard.lock);
    EXPECT_TRUE(heard.sink_destroyed) << "a failed start keeps nothing";
    // Called while heard.lock is held, which works because the failed start left no sink whose
    // destructor would want that lock.
    mic.stop();
}

}  // namespace
}  // namespace lorva::audio
