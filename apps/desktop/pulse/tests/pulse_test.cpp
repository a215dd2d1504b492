// The libpulse layer against the test environment's daemon, and its deadlines
// against a server that never answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lorva/pulse/pulse.hpp"
#include "lorva/pulse/pulse_env.hpp"

namespace lorva::pulse {
namespace {

using namespace std::chrono_literals;
using lorva::pulse::testing::MuteServer;
using lorva::pulse::testing::NullSink;
using lorva::pulse::testing::ServerOverride;

// Gives each test its own open connection, on top of the defaults that the base fixture restores.
class PulseLayer : public testing::SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked before going on.
        if (!ready()) return;
        auto opened = Connection::open("lorva-test", deadline_in(10s));
        ASSERT_TRUE(opened) << opened.error().text;
        connection = std::move(*opened);
    }
    std::unique_ptr<Connection> connection;
};

TEST_F(PulseLayer, QueriesTheServerSinksAndSources) {
    auto server = connection->server_info(deadline_in(10s));
    ASSERT_TRUE(server) << server.error().text;
    EXPECT_EQ(server->default_sink, "test_out");
    EXPECT_EQ(server->default_source, "test_mic");

    auto sinks = connection->sinks(deadline_in(10s));
    ASSERT_TRUE(sinks);
    auto out = std::find_if(sinks->begin(), sinks->end(), [](const SinkInfo& s) { return s.name == "test_out"; });
    // The iterator is used below, so a missing sink has to end the test here.
    ASSERT_NE(out, sinks->end());
    EXPECT_EQ(out->monitor_source, "test_out.monitor");
    EXPECT_EQ(out->spec.rate_hz, 48000u);
    EXPECT_EQ(out->spec.channels, 2u);

    auto mic = connection->source("test_mic", deadline_in(10s));
    ASSERT_TRUE(mic);
    EXPECT_FALSE(mic->monitor_of_sink);
    auto monitor = connection->source("test_out.monitor", deadline_in(10s));
    ASSERT_TRUE(monitor);
    // Ties the monitor to its sink by the server's index, where the microphone above has no such
    // value.
    EXPECT_EQ(monitor->monitor_of_sink, out->index);

    // An unknown name is an error, not an empty success.
    auto missing = connection->sink("lorva_no_such_sink", deadline_in(10s));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Failed);
}

TEST_F(PulseLayer, ReportsChangesItSubscribedTo) {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ChangeEvent> events;
    // Only sinks and the server are asked for. Loading the null sink also loads a module, which
    // gives the last check something that must have been filtered out.
    ASSERT_TRUE(connection->subscribe(
        Subscription{.sinks = true, .server = true},
        [&](const ChangeEvent& e) {
            std::lock_guard held(lock);
            events.push_back(e);
            changed.notify_all();
        },
        deadline_in(10s)));
    {
        // The short scope produces all three awaited events: loading adds a sink, make_default
        // changes the server's default, and the destructor removes the sink.
        NullSink extra("lorva_test_subscribed");
        ASSERT_TRUE(extra.loaded());
        ASSERT_TRUE(extra.make_default());
    }
    std::unique_lock held(lock);
    auto seen = [&](Facility f, Change c) {
        return std::any_of(events.begin(), events.end(),
                           [&](const ChangeEvent& e) { return e.facility == f && e.change == c; });
    };
    // The predicate runs before the first wait, so events that came in while the block above ran
    // count as well.
    EXPECT_TRUE(changed.wait_for(held, 30s, [&] {
        return seen(Facility::Sink, Change::New) && seen(Facility::Sink, Change::Removed) &&
               seen(Facility::Server, Change::Changed);
    }));
    EXPECT_FALSE(seen(Facility::Module, Change::New)) << "modules were not asked for";
}

TEST_F(PulseLayer, RecordsFloatFromAMonitorAndReportsItsLoss) {
    NullSink sink("lorva_test_recorded");
    ASSERT_TRUE(sink.loaded());
    // Declared before the stream, so they outlive it: its callbacks use them by reference until
    // its destructor detaches them.
    std::mutex lock;
    std::condition_variable changed;
    size_t bytes_seen = 0;
    std::string failure;
    RecordOptions options;
    options.device = sink.name() + ".monitor";
    auto stream = connection->record(
        options,
        [&](const void*, size_t bytes) {
            std::lock_guard held(lock);
            bytes_seen += bytes;
            changed.notify_all();
        },
        [&](const std::string& reason) {
            std::lock_guard held(lock);
            // An empty reason is replaced because the wait below takes a non-empty string as the
            // sign that the callback ran.
            failure = reason.empty() ? "failed" : reason;
            changed.notify_all();
        },
        deadline_in(10s));
    ASSERT_TRUE(stream) << stream.error().text;
    EXPECT_EQ((*stream)->device(), options.device);
    // The bound is 19200 bytes, a tenth of a second of mono float at 48000 Hz; 20 ms would be
    // 3840.
    EXPECT_LE((*stream)->fragment_bytes(), 48000u * 4 / 10) << "fragments of about 20 ms, not seconds";
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, 30s, [&] { return bytes_seen >= 48000 * 4 / 10; }));
    }
    // Removing the sink takes its monitor along, so the stream loses its source while the
    // connection stays up.
    sink.unload();
    std::unique_lock held(lock);
    EXPECT_TRUE(changed.wait_for(held, 30s, [&] { return !failure.empty(); }));
    // Released before healthy(), which takes the loop lock: the callbacks run under the loop lock
    // and then take this one, so holding both in the opposite order could deadlock.
    held.unlock();
    EXPECT_FALSE((*stream)->healthy());
    EXPECT_TRUE(connection->healthy());
}

TEST_F(PulseLayer, PlaysWhatItsFillCallbackGivesIntoASink) {
    NullSink sink("lorva_test_played", {.rate_hz = 44100, .channels = 2, .pinned = true});
    ASSERT_TRUE(sink.loaded());
    std::mutex lock;
    std::condition_variable changed;
    float peak = 0;
    RecordOptions listen;
    listen.device = sink.name() + ".monitor";
    // At the sink's own format: nothing resampled, so the level is exact.
    listen.rate_hz = 44100;
    listen.channels = 2;
    auto monitor = connection->record(
        listen,
        [&](const void* data, size_t bytes) {
            // The data pointer needs no null check, because holes in the stream are not handed on.
            const auto* samples = static_cast<const float*>(data);
            std::lock_guard held(lock);
            // Channels are not told apart: the peak covers both, and it only ever grows.
            for (size_t i = 0; i < bytes / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
            changed.notify_all();
        },
        nullptr, deadline_in(10s));
    ASSERT_TRUE(monitor) << monitor.error().text;

    // A square wave of +-0.25 in both channels, at the sink's own rate.
    std::size_t frames_asked = 0;
    PlayOptions options;
    options.device = sink.name();
    options.rate_hz = 44100;
    options.channels = 2;
    auto played = connection->play(
        options,
        [&](float* samples, std::size_t frames) {
            // The counter lives outside the callback, so the wave carries on unbroken from one
            // request to the next. The sign flips every 50 frames: frames 0 to 49 are -0.25, 50 to
            // 99 are 0.25, which makes 441 Hz at 44100.
            for (std::size_t f = 0; f < frames; ++f, ++frames_asked)
                samples[2 * f] = samples[2 * f + 1] = (frames_asked / 50) % 2 ? 0.25f : -0.25f;
        },
        nullptr, deadline_in(10s));
    ASSERT_TRUE(played) << played.error().text;
    EXPECT_EQ((*played)->device(), sink.name());
    EXPECT_TRUE((*played)->healthy());
    {
        std::unique_lock held(lock);
        // Waits for a level that is clearly the tone, then compares it closely with the lock still
        // held. A peak that is too high fails as well, since it cannot fall back.
        EXPECT_TRUE(changed.wait_for(held, 30s, [&] { return peak > 0.2f; }));
        EXPECT_NEAR(peak, 0.25f, 0.001f);
    }
    (*played)->close();
    // Closing clears the stream pointer, which is enough to make it unhealthy.
    EXPECT_FALSE((*played)->healthy());
    // The destructor after close is harmless.
    played->reset();
}

TEST_F(PulseLayer, PlayingToAMissingSinkFails) {
    PlayOptions options;
    options.device = "lorva_no_such_sink";
    auto played = connection->play(options, [](float*, std::size_t) {}, nullptr, deadline_in(10s));
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().kind, ErrorKind::Failed);
    // A missing fill callback is refused even though the options name no bad device.
    auto no_fill = connection->play(PlayOptions{}, nullptr, nullptr, deadline_in(10s));
    ASSERT_FALSE(no_fill);
}

TEST_F(PulseLayer, RecordingAMissingDeviceFails) {
    RecordOptions options;
    options.device = "lorva_no_such_source";
    // Null callbacks are allowed when recording. The failure arrives in the result, because the
    // stream never became ready.
    auto stream = connection->record(options, nullptr, nullptr, deadline_in(10s));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, ErrorKind::Failed);
}

TEST_F(PulseLayer, AnInterruptedConnectionNoLongerWaits) {
    // The interruption lasts: both calls below start after it and still fail.
    connection->interrupt();
    // Deadlines far beyond the test: only the interruption can end these calls.
    auto server = connection->server_info(deadline_in(24h));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().kind, ErrorKind::Failed);
    EXPECT_EQ(server.error().text, "server info: interrupted");
    // Recording checks for the interruption before it creates a stream, so the device plays no
    // part in this error.
    auto stream = connection->record(RecordOptions{}, nullptr, nullptr, deadline_in(24h));
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text, "record: interrupted");
}

TEST(PulseDeadlines, NoServerFailsAtOnce) {
    ServerOverride server(lorva::pulse::testing::kNoServer);
    // The kind tells the two endings apart: running into the 60 s deadline would give Timeout, not
    // Failed.
    auto connection = Connection::open("lorva-test", deadline_in(60s));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind, ErrorKind::Failed);
}

TEST(PulseDeadlines, AServerThatNeverAnswersTimesOut) {
    MuteServer mute;
    ASSERT_TRUE(mute.listening());
    // The socket's backlog takes the connection, so connecting succeeds and only the reply is
    // missing. Declared after `mute`, the override is undone before the socket goes.
    ServerOverride server(mute.address());
    auto connection = Connection::open("lorva-test", deadline_in(300ms));
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind, ErrorKind::Timeout);
}

}  // namespace
}  // namespace lorva::pulse
