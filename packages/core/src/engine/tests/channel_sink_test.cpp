// The channel pipeline on its own: levels, echo gate, framing, resampling,
// segments, the switch to continuous audio and on-device recognition.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "lorva/core/resampler.hpp"
#include "lorva/log.hpp"
#include "lorva/thread.hpp"
#include "recording_listener.hpp"
#include "scripted_vad.hpp"

namespace lorva::engine::testing {
namespace {

using namespace std::chrono_literals;

// A manual clock set to points after its start; they only move forward.
struct FakeClock {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    int64_t at_ms = 0;
    // Hands out the same clock that at() moves, so one call advances the time for each sink that
    // was given it.
    std::shared_ptr<Clock> fn() const { return clock; }
    void at(int64_t ms) {
        // A failed assertion returns from at() alone: the clock stays where it was and the calling
        // test goes on.
        ASSERT_GE(ms, at_ms);
        clock->advance(std::chrono::milliseconds(ms - at_ms));
        at_ms = ms;
    }
};

std::unique_ptr<Vad> speech_always() { return std::make_unique<ScriptedVad>(std::vector<float>(10000, 1.0f)); }
std::unique_ptr<Vad> silence_always() { return std::make_unique<ScriptedVad>(std::vector<float>{}); }

// A sawtooth that restarts every 500 samples, by default rising from 0 to 0.499. Neighbouring
// samples differ, so audio shifted by a sample or cut at the wrong place shows up when the PCM is
// compared.
std::vector<float> ramp(std::size_t n, float scale = 0.001f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = scale * static_cast<float>(i % 500);
    return x;
}

// The frame payload expected for these samples: two bytes each, so the 320 samples of a frame give
// 640 bytes.
std::string pcm_of(std::vector<float> samples) {
    auto bytes = audio::f32_to_pcm16le(samples);
    return {bytes.begin(), bytes.end()};
}

// ---- echo gate -------------------------------------------------------------

struct GateStep {
    Channel channel;
    float peak;
    // Counted from a base time common to the case, not from the previous step.
    int64_t at_ms;
    // Speaker steps expect true throughout: the gate holds back the microphone only.
    bool passes;
};

struct GateCase {
    const char* name;
    std::vector<GateStep> steps;
};

// Each case plays chunk peaks through a gate and checks every decision. Against a speaker at 0.1,
// a microphone at 0.05 is held back while one at 0.07 passes. That pass at 100 ms opens the hold:
// 0.03 still gets through at 799 ms, although the speaker was loud at 700, but no longer at 810.
TEST(EchoGate, Cases) {
    const auto S = Channel::Speaker;
    const auto M = Channel::Mic;
    const std::vector<GateCase> cases = {
        {"quiet mic within 250 ms of loud speaker is discarded", {{S, 0.1f, 0, true}, {M, 0.05f, 100, false}}},
        {"clearly louder mic passes and opens a hold for quieter chunks",
         {{S, 0.1f, 0, true}, {M, 0.07f, 100, true}, {S, 0.1f, 200, true}, {M, 0.03f, 300, true},
          {S, 0.1f, 700, true}, {M, 0.03f, 799, true}, {S, 0.1f, 800, true}, {M, 0.03f, 810, false}}},
        {"mic below half the speaker level is discarded", {{S, 0.2f, 0, true}, {M, 0.07f, 100, false}}},
        {"mic below 0.02 always passes", {{S, 0.5f, 0, true}, {M, 0.019f, 10, true}}},
        {"quiet speaker does not refresh the gate",
         {{S, 0.1f, 0, true}, {S, 0.019f, 200, true}, {M, 0.05f, 300, true}}},
        {"250 ms after the speaker the gate is open", {{S, 0.1f, 0, true}, {M, 0.05f, 249, false}, {M, 0.05f, 250, true}}},
        {"a clock that stepped back counts as no time", {{S, 0.1f, 100, true}, {M, 0.05f, 50, false}}},
        {"no loud speaker yet: mic passes", {{M, 0.5f, 0, true}}},
    };
    for (const auto& c : cases) {
        // A new gate for each case, so that no hold or speaker level carries over from the one
        // before.
        EchoGate gate;
        // The gate takes time points directly, which lets a case step back from 100 to 50 ms;
        // FakeClock refuses to do that.
        const MonoClock::time_point base{std::chrono::hours(1)};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            EXPECT_EQ(gate.admit(s.channel, s.peak, base + std::chrono::milliseconds(s.at_ms)), s.passes)
                << c.name << ", step " << i;
        }
    }
}

TEST(ChannelSink, EchoGateDiscardsTheMicChunkBeforeTheSegmenter) {
    Outbound out;
    SessionFlags flags;
    // In continuous mode audio goes out without waiting for speech, so the frames show directly
    // which chunks passed the gate.
    flags.continuous->store(true);
    FakeClock clock;
    ChannelSink speaker(Channel::Speaker, silence_always(), 300, out.sender, nullptr);
    ChannelSink mic(Channel::Mic, silence_always(), 300, out.sender, nullptr);
    // Both sinks need the same flags and the same clock, because the microphone is judged by how
    // recently the speaker was loud.
    for (auto* sink : {&speaker, &mic}) {
        sink->share(flags);
        sink->set_clock(clock.fn());
    }
    speaker.push(mono16k(std::vector<float>(320, 0.3f)));
    mic.push(mono16k(std::vector<float>(320, 0.05f)));  // echo: discarded
    // 300 ms is past the 250 ms for which the gate looks back, so the same quiet level now passes.
    clock.at(300);
    mic.push(mono16k(std::vector<float>(320, 0.05f), 300));
    auto frames = only<v1::AudioFrame>(out.drain());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].channel, 1);
    EXPECT_EQ(frames[1].channel, 2);
    // The stamp comes from the second microphone chunk; the discarded one did not start the
    // channel's timeline at 0.
    EXPECT_EQ(frames[1].t_ms, 300u);
    // A chunk stopped by the gate uses up no sequence number, unlike a frame lost to a full queue.
    EXPECT_EQ(frames[1].seq, 0u);
}

// ---- levels ----------------------------------------------------------------

TEST(ChannelSink, LevelsFirstChunkThenEvery100msWithThePeakInBetween) {
    struct Step {
        int64_t at_ms;
        float peak;
        // Empty where the chunk must not cause a report.
        std::optional<float> reported;
    };
    // The 100 ms count from the last report, not on a fixed grid: after the one at 150 the next is
    // due at 250, then at 350. Each report takes the highest peak since the previous one, so 350
    // gives 0.1 from the chunk at 349 although its own peak is 0.05.
    const std::vector<Step> steps = {
        {0, 0.3f, 0.3f},    // the first chunk always reports
        {99, 0.5f, {}},     // too soon
        {150, 0.2f, 0.5f},  // the peak of both chunks since the last report
        {200, 1.7f, {}},
        {250, 0.1f, 1.0f},  // clipped input reported as 1.0
        {349, 0.1f, {}},
        {350, 0.05f, 0.1f},
    };
    auto listener = std::make_shared<RecordingListener>();
    Outbound out;
    FakeClock clock;
    ChannelSink sink(Channel::Mic, silence_always(), 300, out.sender, listener);
    sink.set_clock(clock.fn());
    std::size_t reports = 0;
    for (const auto& s : steps) {
        clock.at(s.at_ms);
        auto x = std::vector<float>(160, 0.0f);
        // A single negative sample in a silent chunk: the level must be the largest magnitude, and
        // neither an average nor the largest signed value would match.
        x[7] = -s.peak;
        sink.push(mono16k(x));
        auto levels = listener->of<event::Level>();
        if (s.reported) {
            ASSERT_EQ(levels.size(), reports + 1) << "at " << s.at_ms;
            EXPECT_FLOAT_EQ(levels.back().level, *s.reported) << "at " << s.at_ms;
            EXPECT_EQ(levels.back().channel, Channel::Mic);
            ++reports;
        } else {
            EXPECT_EQ(levels.size(), reports) << "at " << s.at_ms;
        }
    }
}

// Pausing stops the audio but not the level display, and the paused time must leave no trace in
// later stamps.
TEST(ChannelSink, WhilePausedLevelsFlowAndNothingIsQueuedNorCounted) {
    auto listener = std::make_shared<RecordingListener>();
    Outbound out;
    SessionFlags flags;
    FakeClock clock;
    ChannelSink sink(Channel::Speaker, speech_always(), 300, out.sender, listener);
    sink.share(flags);
    sink.set_clock(clock.fn());
    flags.paused->store(true);
    for (int i = 0; i < 10; ++i) {
        // Steps of exactly 100 ms make each of the ten chunks due for a level report.
        clock.at(i * 100);
        sink.push(mono16k(std::vector<float>(1600, 0.5f)));
    }
    EXPECT_EQ(listener->of<event::Level>().size(), 10u);
    EXPECT_TRUE(out.drain().empty());
    flags.paused->store(false);
    // 2048 samples are four windows of 512, enough for the segmenter to open a segment and let
    // frames out.
    sink.push(mono16k(std::vector<float>(2048, 0.5f)));
    auto frames = only<v1::AudioFrame>(out.drain());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].t_ms, 0u);  // the paused audio did not advance the segment clock
}

// ---- framing ---------------------------------------------------------------

TEST(ChannelSink, UnsegmentedFramesAreStampedFromTheChunkAndContinue) {
    Outbound out;
    SessionFlags flags;
    flags.continuous->store(true);
    ChannelSink sink(Channel::Mic, silence_always(), 300, out.sender, nullptr);
    sink.share(flags);

    // 1000 samples make three frames of 320 and leave 40 waiting for the next chunk.
    auto first = ramp(1000);
    sink.push(mono16k(first, 5000));
    auto frames = only<v1::AudioFrame>(out.drain());
    ASSERT_EQ(frames.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].seq, i);
        // 320 samples at 16 kHz last 20 ms, so the stamps are 5000, 5020 and 5040.
        EXPECT_EQ(frames[i].t_ms, 5000u + 20 * i);
        EXPECT_EQ(frames[i].channel, 2);
        EXPECT_EQ(frames[i].pcm.size(), 640u);
        EXPECT_EQ(frames[i].pcm, pcm_of({first.begin() + 320 * i, first.begin() + 320 * (i + 1)}));
    }
    sink.push(mono16k(ramp(300), 99999));  // 40 kept + 300 → one frame
    frames = only<v1::AudioFrame>(out.drain());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].seq, 3u);
    // Three frames after 5000 gives 5060. The second chunk's own stamp of 99999 is ignored,
    // because only the start of a continuous run takes its time from the chunk.
    EXPECT_EQ(frames[0].t_ms, 5060u);
}

// Checks how a segment's audio is cut into frames of fixed size, and that its end is announced
// only after its last frame.
TEST(ChannelSink, SegmentFramesArePaddedAtTheEndThenTheSegmentEnd) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
        std::size_t last_real;  // samples of real audio in the last frame
    };
    // 2048 samples are six full frames and 128 samples, so a seventh frame carries 192 zeros. 2560
    // are exactly eight frames, and no extra frame of pure padding may follow.
    for (const Case c : {Case{2048, 7, 128}, Case{2560, 8, 320}}) {
        auto listener = std::make_shared<RecordingListener>();
        Outbound out;
        auto sink = std::make_unique<ChannelSink>(Channel::Speaker, speech_always(), 300, out.sender, listener);
        auto x = ramp(c.samples, 0.0005f);
        sink->push(mono16k(x));
        // The messages can be counted only after this, since the short last frame and the segment
        // end are not sent before the segment closes.
        sink.reset();  // end of stream closes the segment
        auto messages = out.drain();
        // One more than the frames: the segment end, which is checked below to be the last
        // message.
        ASSERT_EQ(messages.size(), c.frames + 1) << c.samples;
        auto frames = only<v1::AudioFrame>(messages);
        ASSERT_EQ(frames.size(), c.frames);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].seq, i);
            EXPECT_EQ(frames[i].t_ms, 20 * i);
        }
        // Starts as all zeros, so whatever the real audio does not cover is the expected padding.
        std::vector<float> last(320, 0.0f);
        std::copy_n(x.begin() + 320 * (c.frames - 1), c.last_real, last.begin());
        EXPECT_EQ(frames.back().pcm, pcm_of(last));
        auto* end = std::get_if<v1::SegmentEnd>(&messages.back().msg);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->channel, 1);
        EXPECT_EQ(end->t_start, 0u);
        // 16 samples make a millisecond, so 2048 end at 128. The padding does not count: seven
        // full frames would have given 140.
        EXPECT_EQ(end->t_end, c.samples / 16);
        // The listener is told of the segment once, with the same times as the message.
        auto closed = listener->of<event::SegmentClosed>();
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0], (event::SegmentClosed{0, c.samples / 16, Channel::Speaker}));
    }
}

TEST(ChannelSink, AFullQueueDropsTheFrameButItsSeqIsSpent) {
    log::Capture capture;
    // Room for two messages, while the 960 samples below make three frames: the third finds the
    // queue full.
    Outbound out(2);
    SessionFlags flags;
    flags.continuous->store(true);
    ChannelSink sink(Channel::Mic, silence_always(), 300, out.sender, nullptr);
    sink.share(flags);
    sink.push(mono16k(ramp(960)));
    auto dropped = capture.find("outbound full, dropping frame", "engine::pipeline");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, log::Level::Warn);
    EXPECT_EQ(dropped[0].field("error"), "full");
    // Draining makes room again, so the next frame can be queued.
    auto first = only<v1::AudioFrame>(out.drain());
    sink.push(mono16k(ramp(320), 60));
    auto second = only<v1::AudioFrame>(out.drain());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].seq, 0u);
    EXPECT_EQ(first[1].seq, 1u);
    // The lost frame had number 2. The jump from 1 to 3 is what lets the receiving side notice the
    // loss.
    EXPECT_EQ(second[0].seq, 3u);
    // Time also runs on over the lost frame: three frames of 20 ms give 60, which is the new
    // chunk's stamp as well.
    EXPECT_EQ(second[0].t_ms, 60u);
}

// A stalled connection drops a frame every 20 ms on each capture thread: the
// first drop is told at once, then at most one record a second counts the
// rest, and the end of stream tells what is left.
TEST(ChannelSink, DropsAreLoggedAtMostOnceASecondWithTheirCount) {
    log::Capture capture;
    FakeClock clock;
    // Room for one message and never drained, so every frame after the first is dropped.
    Outbound out(1);
    SessionFlags flags;
    flags.continuous->store(true);
    auto sink = std::make_unique<ChannelSink>(Channel::Mic, silence_always(), 300, out.sender, nullptr);
    sink->set_clock(clock.fn());
    sink->share(flags);
    // Reads the log anew at each call, so that the records can be counted halfway and again at the
    // end.
    auto records = [&] { return capture.find("outbound full, dropping frame", "engine::pipeline"); };

    sink->push(mono16k(ramp(640)));  // one frame queued, one dropped
    // 49 chunks at 20 to 980 ms, each losing one frame. Less than a second has passed since the
    // first record, so they are only counted.
    for (int64_t ms = 20; ms < 1000; ms += 20) {
        clock.at(ms);
        sink->push(mono16k(ramp(320)));
    }
    ASSERT_EQ(records().size(), 1u);
    clock.at(1000);
    // The 50th drop since the first record, and a full second after it: the count of 50 is logged
    // here. The next push, at the same time, starts a new count.
    sink->push(mono16k(ramp(320)));
    sink->push(mono16k(ramp(320)));
    out.receiver.close();
    // Dropped because the queue is closed, no longer because it is full. It is the second drop in
    // the pending count.
    sink->push(mono16k(ramp(320)));
    // The end of stream logs the two pending drops. They had different causes, and the record
    // names the later one, "closed".
    sink.reset();

    auto logged = records();
    ASSERT_EQ(logged.size(), 3u);
    struct Expected {
        const char* dropped;
        const char* error;
    };
    const Expected expected[] = {{"1", "full"}, {"50", "full"}, {"2", "closed"}};
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].level, log::Level::Warn);
        EXPECT_EQ(logged[i].field("dropped"), expected[i].dropped) << i;
        EXPECT_EQ(logged[i].field("error"), expected[i].error) << i;
    }
}

// Compares the sink's stereo mixing and rate conversion, byte for byte, with a mono mix made here
// and resampled separately.
TEST(ChannelSink, FortyEightKilohertzStereoBecomesSixteenKilohertzMono) {
    Outbound out;
    SessionFlags flags;
    flags.continuous->store(true);
    ChannelSink sink(Channel::Speaker, silence_always(), 300, out.sender, nullptr);
    sink.share(flags);
    // One resampler for the whole second, fed the same 10 ms pieces as the sink, so that the two
    // outputs can be compared exactly.
    Resampler reference;
    std::vector<float> expected;
    for (int chunk = 0; chunk < 100; ++chunk) {  // one second in 10 ms chunks
        std::vector<float> stereo(960);
        std::vector<float> mono(480);
        for (int i = 0; i < 480; ++i) {
            // The index runs on across chunks, which keeps the tones free of jumps at the chunk
            // borders.
            const double t = (chunk * 480 + i) / 48000.0;
            // The two sides carry different tones at different strengths, so taking just one side,
            // or adding without halving, would not match the expected mix.
            stereo[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
            stereo[2 * i + 1] = static_cast<float>(0.2 * std::sin(2 * M_PI * 1000 * t));
            mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0f;
        }
        auto y = reference.process(mono, 48000, 16000);
        expected.insert(expected.end(), y.begin(), y.end());
        // The chunk names the microphone although the sink was made for the speaker; the frames
        // must carry the sink's channel.
        sink.push(AudioChunk{std::move(stereo), static_cast<uint64_t>(chunk * 10), 48000, 2, Channel::Mic});
    }
    // A third of 48000, which divides into 50 frames of 320 with nothing left waiting in the sink.
    ASSERT_EQ(expected.size(), 16000u);
    auto frames = only<v1::AudioFrame>(out.drain());
    ASSERT_EQ(frames.size(), 50u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].channel, 1) << "the attached channel, not the chunk's";
        EXPECT_EQ(frames[i].pcm, pcm_of({expected.begin() + 320 * i, expected.begin() + 320 * (i + 1)})) << i;
    }
}

// The change of mode takes effect at the next push, which must finish the open segment before it
// sends any continuous audio.
TEST(ChannelSink, SwitchingToContinuousMidSegmentClosesTheSegmentFirst) {
    auto listener = std::make_shared<RecordingListener>();
    Outbound out;
    SessionFlags flags;
    ChannelSink sink(Channel::Mic, speech_always(), 300, out.sender, listener);
    sink.share(flags);
    sink.push(mono16k(ramp(2048), 100));  // a segment is open: six frames out, 128 samples pending
    EXPECT_EQ(only<v1::AudioFrame>(out.drain()).size(), 6u);

    flags.continuous->store(true);
    sink.push(mono16k(ramp(320), 7000));
    auto messages = out.drain();
    // In order: the padded rest of the segment, the segment end, then the new chunk as one
    // continuous frame.
    ASSERT_EQ(messages.size(), 3u);
    auto* last_of_segment = std::get_if<v1::AudioFrame>(&messages[0].msg);
    ASSERT_NE(last_of_segment, nullptr);
    EXPECT_EQ(last_of_segment->seq, 6u);
    // Six frames of 20 ms after the segment's start at 0. Segment stamps count the audio pushed,
    // so the first chunk's own stamp of 100 does not appear.
    EXPECT_EQ(last_of_segment->t_ms, 120u);
    auto* end = std::get_if<v1::SegmentEnd>(&messages[1].msg);
    ASSERT_NE(end, nullptr);
    // Microphone channel, from 0 to 2048 / 16 = 128 ms.
    EXPECT_EQ(*end, (v1::SegmentEnd{2, 0, 128}));
    auto* continuous = std::get_if<v1::AudioFrame>(&messages[2].msg);
    ASSERT_NE(continuous, nullptr);
    // The numbering goes on from 6 across the change of mode; only the time base changes.
    EXPECT_EQ(continuous->seq, 7u);
    // A continuous run starts at its first chunk's stamp, not at the segmenter's time.
    EXPECT_EQ(continuous->t_ms, 7000u);
    EXPECT_EQ(listener->of<event::SegmentClosed>().size(), 1u);

    // Back to segments: the segmenter starts afresh from silence.
    flags.continuous->store(false);
    // Again four windows of speech, enough to confirm a new segment and send its first frames.
    sink.push(mono16k(ramp(2048), 8000));
    EXPECT_FALSE(only<v1::AudioFrame>(out.drain()).empty());
}

// ---- on-device recognition -------------------------------------------------

class FakeRecognizer final : public SpeechRecognizer {
public:
    explicit FakeRecognizer(Result<Transcription> answer, std::chrono::milliseconds delay = 0ms)
        : answer_(std::move(answer)), delay_(delay) {}

    Result<Transcription> transcribe(std::span<const float> samples,
                                     std::optional<std::string_view> language) override {
        // Sleeps before taking the lock, so the mutex is held only while the call is recorded.
        std::this_thread::sleep_for(delay_);
        std::lock_guard lock(mutex_);
        calls.push_back({samples.size(), language ? std::string(*language) : "<none>", current_thread_name()});
        return answer_;
    }
    std::string name() const override { return "fake"; }

    struct Call {
        std::size_t samples;
        std::string language;
        std::string thread;
    };
    // Guards calls, which is filled on the recognition thread. The test reads calls without it,
    // but only after destroying the sink has waited for that thread's work.
    std::mutex mutex_;
    std::vector<Call> calls;

private:
    Result<Transcription> answer_;
    std::chrono::milliseconds delay_;
};

// Covers a recognised text, an empty one and a failure. In each case the listener gets both events
// and no audio is sent; only a real text produces a message.
TEST(ChannelSink, WithARecognizerSegmentsBecomeTextAndNoAudio) {
    struct Case {
        const char* name;
        Channel channel;
        Result<Transcription> answer;
        std::optional<std::string> language;
        // What the recogniser must be given: an empty configured language arrives as none at all.
        std::string expected_language;
    };
    const std::vector<Case> cases = {
        {"text", Channel::Speaker, Transcription{"hello there", "en"}, "en", "en"},
        {"empty text", Channel::Mic, Transcription{"", ""}, "", "<none>"},
        {"failure", Channel::Mic, fail("whisper_full: boom"), std::nullopt, "<none>"},
    };
    for (const auto& c : cases) {
        log::Capture capture;
        auto listener = std::make_shared<RecordingListener>();
        auto recognizer = std::make_shared<FakeRecognizer>(c.answer, 30ms);  // slower than the end of stream
        Outbound out;
        auto sink = std::make_unique<ChannelSink>(c.channel, speech_always(), 300, out.sender, listener);
        ASSERT_TRUE(sink->with_local_stt(recognizer, c.language)) << c.name;
        SessionFlags flags;
        // If this flag took effect here, the chunk would leave as audio frames and the checks
        // below would fail.
        flags.continuous->store(true);  // ignored with on-device recognition
        sink->share(flags);
        sink->push(mono16k(ramp(2048)));
        sink.reset();  // waits for the recognition

        ASSERT_EQ(recognizer->calls.size(), 1u) << c.name;
        // The recogniser gets the segment's 2048 samples as they are, without the zeros that fill
        // up a last audio frame.
        EXPECT_EQ(recognizer->calls[0].samples, 2048u) << c.name;
        EXPECT_EQ(recognizer->calls[0].language, c.expected_language) << c.name;
        EXPECT_EQ(recognizer->calls[0].thread, system_thread_name("lorva-stt-" + std::string(channel_name(c.channel))));

        auto messages = out.drain();
        EXPECT_TRUE(only<v1::AudioFrame>(messages).empty()) << c.name;
        EXPECT_TRUE(only<v1::SegmentEnd>(messages).empty()) << c.name;
        auto texts = only<v1::LocalTranscript>(messages);
        // A failure is expected to look like an empty text from here on; the log check at the end
        // tells the two apart.
        const std::string text = c.answer ? c.answer->text : "";
        if (text.empty()) {
            EXPECT_TRUE(texts.empty()) << c.name;
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], (v1::LocalTranscript{wire_channel(c.channel), text, 0, 128, true}));
        }
        auto events = listener->events();
        std::vector<std::size_t> kinds;
        // Level events are left out, because they follow the clock and not the segments.
        for (auto& e : events)
            if (!std::holds_alternative<event::Level>(e)) kinds.push_back(e.index());
        // The numbers are positions in the event variant, so adding an alternative ahead of these
        // two shifts the expected values.
        EXPECT_EQ(kinds, (std::vector<std::size_t>{7, 9})) << c.name << ": SegmentClosed, then LocalTranscribed";
        auto done = listener->of<event::LocalTranscribed>();
        // One event for every job, even a failed one, so a listener can match each closed segment
        // with its result.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].text, text);
        EXPECT_EQ(done[0].t_start, 0u);
        EXPECT_EQ(done[0].t_end, 128u);
        // The fake sleeps for 30 ms inside transcribe(), and the elapsed time includes that call.
        EXPECT_GE(done[0].elapsed_ms, 30.0);
        EXPECT_EQ(done[0].channel, c.channel);
        // An empty text is a valid answer and logs nothing; only the failure leaves a warning.
        EXPECT_EQ(capture.find("local stt failed", "engine::pipeline").size(), c.answer ? 0u : 1u) << c.name;
    }
}

// A null recogniser is accepted and reported as success, so a caller without one can make the same
// call.
TEST(ChannelSink, WithoutARecognizerNothingChanges) {
    Outbound out;
    ChannelSink sink(Channel::Mic, silence_always(), 300, out.sender, nullptr);
    EXPECT_TRUE(sink.with_local_stt(nullptr, "en"));
}

// The log tells which detector each channel's pipeline uses: the default
// (Silero, here where its runtime is available) or the one it was given.
TEST(ChannelSink, TheLogNamesEachChannelsDetector) {
    struct Case {
        Channel channel;
        bool default_detector;
        const char* channel_text;
        const char* vad_text;
    };
    for (auto c : {Case{Channel::Mic, true, "Mic", "silero"}, Case{Channel::Speaker, true, "Speaker", "silero"},
                   Case{Channel::Mic, false, "Mic", "energy"}, Case{Channel::Speaker, false, "Speaker", "energy"}}) {
        SCOPED_TRACE(std::string(c.channel_text) + " " + c.vad_text);
        // Must exist before the sink is built, since nothing is pushed here and the record comes
        // from construction alone.
        log::Capture capture;
        Outbound out;
        // The shorter constructor picks its own detector, the longer one uses the detector passed
        // in. The expected name is "silero" for the first and "energy" for the second.
        auto sink = c.default_detector
                        ? std::make_unique<ChannelSink>(c.channel, 300, out.sender, nullptr)
                        : std::make_unique<ChannelSink>(c.channel, std::make_unique<EnergyVad>(), 300, out.sender,
                                                        nullptr);
        auto ready = capture.find("channel pipeline ready", "engine::pipeline");
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].level, log::Level::Info);
        EXPECT_EQ(ready[0].field("channel"), c.channel_text);
        EXPECT_EQ(ready[0].field("vad"), c.vad_text);
        // The sink must give the same name as its log record.
        EXPECT_EQ(sink->vad_name(), c.vad_text);
    }
}

}  // namespace
}  // namespace lorva::engine::testing
