// A whole session against the project's test service: two capture sources
// push real speech (espeak-ng, 48 kHz stereo, 10 ms chunks), one after the
// other so that the echo gate lets the microphone's through; the service
// answers with scripted messages; then the session stops.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "engine_fixture.hpp"
#include "lorva/core/resampler.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva::engine::testing {
namespace {

namespace fs = std::filesystem;
using lorva::test_service::StreamScript;
using lorva::test_service::TestService;
namespace step = lorva::test_service::step;

constexpr std::size_t kChunkFrames = 480;  // 10 ms at 48 kHz

// Speech made with espeak-ng, as 48 kHz stereo float chunks of 10 ms.
std::vector<std::vector<float>> speech_chunks(const std::string& text, const fs::path& dir, const std::string& name) {
    const fs::path wav = dir / (name + ".wav");
    const fs::path raw = dir / (name + ".raw");
    const std::string make = "espeak-ng -w '" + wav.string() + "' '" + text + "' && sox '" + wav.string() +
                             "' -r 48000 -c 2 -b 16 -e signed-integer -t raw '" + raw.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        samples[i] = static_cast<float>(v) / 32768.0f;
    }
    std::vector<std::vector<float>> chunks;
    for (std::size_t at = 0; at + 2 * kChunkFrames <= samples.size(); at += 2 * kChunkFrames)
        chunks.emplace_back(samples.begin() + at, samples.begin() + at + 2 * kChunkFrames);
    return chunks;
}

std::vector<std::vector<float>> silence_chunks(int ms) {
    return std::vector<std::vector<float>>(ms / 10, std::vector<float>(2 * kChunkFrames, 0.0f));
}

// One channel's script: its chunks, and what the pipeline should make of them.
struct Track {
    std::vector<std::vector<float>> chunks;
    std::vector<float> at16k;  // the same audio resampled independently
    uint64_t speech_start_ms = 0;
    uint64_t speech_end_ms = 0;

    void append(std::vector<std::vector<float>> more) {
        for (auto& c : more) chunks.push_back(std::move(c));
    }
    void expect() {
        Resampler reference;
        for (auto& c : chunks) {
            auto y = reference.frame(AudioChunk{c, 0, 48000, 2, Channel::Speaker});
            at16k.insert(at16k.end(), y.begin(), y.end());
        }
        std::size_t first = at16k.size(), last = 0;
        for (std::size_t i = 0; i < at16k.size(); ++i)
            if (std::fabs(at16k[i]) > 0.02f) {
                first = std::min(first, i);
                last = i;
            }
        speech_start_ms = first / 16;
        speech_end_ms = last / 16;
    }
};

// Lets the microphone start once the speaker's speech is over.
struct Baton {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool passed = false;
    int finished = 0;
    void pass() {
        std::lock_guard lock(mutex);
        passed = true;
        cv.notify_all();
    }
    void finish() {
        std::lock_guard lock(mutex);
        ++finished;
        cv.notify_all();
    }
};

FakeSource::Script play(const Track& track, Baton& baton, bool wait_for_baton) {
    return [&track, &baton, wait_for_baton](AudioSink& sink, std::stop_token stop) {
        if (wait_for_baton) {
            std::unique_lock lock(baton.mutex);
            if (!baton.cv.wait(lock, stop, [&] { return baton.passed; })) return;
            lock.unlock();
            // The echo gate looks back 250 ms for loud speaker audio.
            std::this_thread::sleep_for(300ms);
        }
        uint64_t t = 0;
        for (const auto& c : track.chunks) {
            if (stop.stop_requested()) return;
            sink.push(AudioChunk{c, t, 48000, 2, Channel::Speaker});
            t += 10;
            std::this_thread::sleep_for(2ms);  // paced like a capture thread, faster than real time
        }
        if (!wait_for_baton) baton.pass();
        baton.finish();
    };
}

class FixedRecognizer final : public SpeechRecognizer {
public:
    Result<Transcription> transcribe(std::span<const float> samples, std::optional<std::string_view>) override {
        calls.fetch_add(1);
        if (samples.empty()) return fail("no samples");
        return Transcription{"fixed text", "en"};
    }
    std::string name() const override { return "fixed"; }
    std::atomic<int> calls{0};
};

class EngineSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = std::make_unique<TestService>();
        dir = fs::temp_directory_path() / ("lorva-engine-e2e-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        speaker.append(silence_chunks(300));
        speaker.append(speech_chunks("The quarterly numbers look strong this year.", dir, "speaker"));
        speaker.append(silence_chunks(1000));
        mic.append(silence_chunks(300));
        mic.append(speech_chunks("Thank you. Let us move on to the next topic.", dir, "mic"));
        mic.append(silence_chunks(1000));
        speaker.expect();
        mic.expect();
    }
    static void TearDownTestSuite() {
        service.reset();
        fs::remove_all(dir);
    }
    void SetUp() override {
        service->reset();
        ASSERT_GT(speaker.chunks.size(), 200u) << "espeak-ng and sox make the speech";
        ASSERT_GT(mic.chunks.size(), 200u);
    }

    // Runs a session until both sources have played, then stops it.
    void run_session(Engine& engine) {
        engine.set_listener(listener);
        engine.attach_source(Channel::Speaker,
                             std::make_unique<FakeSource>(Channel::Speaker, journal, play(speaker, baton, false)));
        engine.attach_source(Channel::Mic, std::make_unique<FakeSource>(Channel::Mic, journal, play(mic, baton, true)));
        ASSERT_TRUE(engine.start_session("meet-42", "tok+1"));
        {
            std::unique_lock lock(baton.mutex);
            ASSERT_TRUE(baton.cv.wait_for(lock, 120s, [&] { return baton.finished == 2; }));
        }
        engine.stop_session();
        ASSERT_TRUE(service->wait_stream_ended(1, 30s));
    }

    static EngineConfig config() {
        EngineConfig c;
        c.ws_url = service->ws_url() + "///";
        c.source_lang = "en";
        c.target_lang = "ru";
        return c;
    }

    static inline std::unique_ptr<TestService> service;
    static inline fs::path dir;
    static inline Track speaker;
    static inline Track mic;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<SourceJournal> journal = std::make_shared<SourceJournal>();
    Baton baton;
};

std::vector<int16_t> pcm16(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return out;
}

// The segmenter's rules, as far as the frames show them. A segment's audio is
// whole 512-sample windows on the segmenter's clock, in order. Inside a
// segment windows go missing only in a pause of the speech: after the last
// speech window six silent windows are still sent (192 ms), and the next ones
// are dropped until speech resumes or the silence reaches the end of speech;
// with 300 ms that drops at most three windows (224, 256 and 288 ms). A gap
// thus needs six silent windows after speech before it: ten windows after the
// segment opened (four to confirm the speech), seven after an earlier gap
// (the window that resumed the speech). A segment closed by silence ends with
// those six windows, 192 ms after the end of its last speech window.
constexpr std::size_t kWindow = 512;
constexpr std::size_t kMaxDropped = 3;
constexpr int kRunBeforeGap = 7;
constexpr int kFirstRunBeforeGap = 10;
constexpr uint64_t kTrailingMs = 192;

// Whether the segment's window k equals the input window at index pos.
bool window_matches(const std::vector<int16_t>& got, std::size_t k, const std::vector<int16_t>& expected,
                    std::size_t pos) {
    if ((pos + 1) * kWindow > expected.size()) return false;
    for (std::size_t i = 0; i < kWindow; ++i)
        if (std::abs(int(got[k * kWindow + i]) - int(expected[pos * kWindow + i])) > 1) return false;
    return true;
}

// Places every window of one segment in the input: the first at the
// segment's start, each next one right after its predecessor or after a gap
// the rules allow, the last one where the segment end says. Returns the
// number of gaps, or a failure naming the first window that fits nowhere.
::testing::AssertionResult place_segment(const std::vector<int16_t>& got, std::size_t windows,
                                         const std::vector<int16_t>& expected, uint64_t t_start, uint64_t t_end,
                                         int* gaps) {
    const std::size_t first = t_start * 16 / kWindow;
    const std::size_t last = (t_end + kTrailingMs) * 16 / kWindow - 1;
    if (t_start % 32 != 0 || t_end % 32 != 0)
        return ::testing::AssertionFailure() << "segment " << t_start << ".." << t_end << " is off the window grid";
    // State after placing a window: its input index, windows placed since the
    // last gap (from the segment's start, counted so that ten are needed
    // there), and the gaps so far.
    struct Place {
        std::size_t pos;
        int run;
        int gaps;
        auto operator<=>(const Place&) const = default;
    };
    std::set<Place> reach;
    if (windows == 0) return ::testing::AssertionFailure() << "segment " << t_start << " has no audio";
    if (!window_matches(got, 0, expected, first))
        return ::testing::AssertionFailure() << "the first window of segment " << t_start << " is not the input there";
    reach.insert({first, 1 + kRunBeforeGap - kFirstRunBeforeGap, 0});
    for (std::size_t k = 1; k < windows; ++k) {
        std::set<Place> next;
        for (const auto& p : reach) {
            if (window_matches(got, k, expected, p.pos + 1))
                next.insert({p.pos + 1, std::min(p.run + 1, kRunBeforeGap), p.gaps});
            if (p.run < kRunBeforeGap) continue;
            for (std::size_t d = 1; d <= kMaxDropped; ++d)
                if (window_matches(got, k, expected, p.pos + 1 + d)) next.insert({p.pos + 1 + d, 1, p.gaps + 1});
        }
        if (next.empty())
            return ::testing::AssertionFailure() << "window " << k << " of segment " << t_start << " (t_ms "
                                                 << t_start + k * 32 << " if contiguous) is no input window the "
                                                 << "segmenter could have sent next";
        reach = std::move(next);
    }
    for (const auto& p : reach)
        if (p.pos == last && p.run >= kRunBeforeGap) {
            *gaps = p.gaps;
            return ::testing::AssertionSuccess();
        }
    return ::testing::AssertionFailure() << "segment " << t_start << ".." << t_end << " does not end with its "
                                         << "trailing silence at " << t_end + kTrailingMs;
}

// Frames and segment ends of one channel, checked against the track.
void check_channel(const std::vector<ref::ClientMessage>& messages, int wire, const Track& track) {
    SCOPED_TRACE("channel " + std::to_string(wire));
    const auto expected = pcm16([&] {
        auto bytes = audio::f32_to_pcm16le(track.at16k);
        return std::string(bytes.begin(), bytes.end());
    }());
    uint32_t next_seq = 0;
    std::vector<int16_t> in_segment;  // PCM of the current segment's frames
    std::vector<uint64_t> stamps;     // their t_ms
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    int gaps = 0;
    for (const auto& m : messages) {
        if (m.has_segment_end() && m.segment_end().channel() == wire) {
            const uint64_t t_start = m.segment_end().t_start(), t_end = m.segment_end().t_end();
            SCOPED_TRACE("segment " + std::to_string(t_start) + ".." + std::to_string(t_end));
            segments.emplace_back(t_start, t_end);
            // The frames are stamped from the segment's start on, 20 ms apart,
            // whatever windows were left out.
            for (std::size_t i = 0; i < stamps.size(); ++i) ASSERT_EQ(stamps[i], t_start + 20 * i) << "frame " << i;
            // The windows fill the frames; the last frame is padded with zeros.
            const std::size_t windows = in_segment.size() / kWindow;
            for (std::size_t i = windows * kWindow; i < in_segment.size(); ++i)
                ASSERT_EQ(in_segment[i], 0) << "padding sample " << i;
            int segment_gaps = 0;
            ASSERT_TRUE(place_segment(in_segment, windows, expected, t_start, t_end, &segment_gaps));
            gaps += segment_gaps;
            in_segment.clear();
            stamps.clear();
        }
        if (!m.has_audio() || m.audio().channel() != wire) continue;
        const auto& f = m.audio();
        EXPECT_EQ(f.seq(), next_seq++) << "no frame was dropped";
        ASSERT_EQ(f.pcm().size(), 640u);
        const auto got = pcm16(f.pcm());
        in_segment.insert(in_segment.end(), got.begin(), got.end());
        stamps.push_back(f.t_ms());
    }
    EXPECT_TRUE(in_segment.empty()) << "every frame belongs to a closed segment";
    std::printf("channel %d: %u frames, %zu segments, %d gaps\n", wire, next_seq, segments.size(), gaps);
    EXPECT_GT(next_seq, 20u);
    ASSERT_FALSE(segments.empty());
    EXPECT_GE(segments.front().first + 400, track.speech_start_ms);
    EXPECT_LE(segments.front().first, track.speech_start_ms + 200);
    EXPECT_GE(segments.back().second + 300, track.speech_end_ms);
    EXPECT_LE(segments.back().second, track.speech_end_ms + 200);
}

TEST_F(EngineSession, StreamsBothChannelsAndTurnsServerMessagesIntoEvents) {
    ref::ServerMessage transcript, translation, suggestion, quota, error, latency;
    transcript.mutable_transcript()->set_text("the quarterly numbers");
    transcript.mutable_transcript()->set_channel(1);
    transcript.mutable_transcript()->set_utterance_id("u1");
    translation.mutable_translation()->set_text("квартальные цифры");
    translation.mutable_translation()->set_utterance_id("u1");
    suggestion.mutable_suggestion()->set_id("s1");
    suggestion.mutable_suggestion()->set_chunk_target("ask about Q3");
    quota.mutable_quota()->set_minutes_left(12);
    quota.mutable_quota()->set_warn(true);
    error.mutable_error()->set_code("translate_failed");
    error.mutable_error()->set_retryable(true);
    latency.mutable_latency()->set_utterance_id("u1");
    latency.mutable_latency()->set_stt_ms(120);
    service->script_stream({StreamScript{.steps = {step::wait_messages(1), step::send(transcript),
                                                   step::send(translation), step::send(suggestion), step::send(quota),
                                                   step::send(error), step::send(latency)}}});
    {
        Engine engine(config(), short_timings());
        run_session(engine);
        auto journal_entries = journal->entries();
        EXPECT_EQ(std::ranges::count(journal_entries, "Speaker stop"), 1);
        EXPECT_EQ(std::ranges::count(journal_entries, "Mic stop"), 1);
    }

    auto states = states_of(*listener);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], SessionState::Connecting);
    EXPECT_EQ(states[1], SessionState::Live);
    EXPECT_EQ(states.back(), SessionState::Stopped);
    EXPECT_EQ(std::ranges::count(states, SessionState::Stopped), 1);

    std::vector<std::size_t> server_events;
    for (auto& e : listener->events())
        if (e.index() <= 5) server_events.push_back(e.index());
    EXPECT_EQ(server_events, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(listener->of<v1::Transcript>().size(), 1u);
    EXPECT_EQ(listener->of<v1::Transcript>()[0].text, "the quarterly numbers");
    EXPECT_EQ(listener->of<v1::Translation>()[0].text, "квартальные цифры");
    EXPECT_EQ(listener->of<v1::Suggestion>()[0].chunk_target, "ask about Q3");
    EXPECT_EQ(listener->of<v1::Quota>()[0], (v1::Quota{12, true}));
    EXPECT_EQ(listener->of<v1::Error>()[0], (v1::Error{"translate_failed", true, ""}));
    EXPECT_EQ(listener->of<v1::Latency>()[0].stt_ms, 120u);
    EXPECT_FALSE(listener->of<event::Level>().empty());
    EXPECT_FALSE(listener->of<event::SegmentClosed>().empty());

    auto connections = service->stream_connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& conn = connections[0];
    EXPECT_EQ(conn.target, "/ws?token=tok+1");
    EXPECT_TRUE(conn.end == "close" || conn.end == "eof") << conn.end;
    ASSERT_FALSE(conn.messages.empty());
    ASSERT_TRUE(conn.messages[0].has_hello());
    const auto& hello = conn.messages[0].hello();
    EXPECT_EQ(hello.meeting_id(), "meet-42");
    EXPECT_EQ(hello.client_version(), kVersion);  // the program's own, "0.1.4" at this writing
    EXPECT_FALSE(hello.features().local_stt());
    EXPECT_EQ(hello.langs().source(), "en");
    EXPECT_EQ(hello.langs().target(), "ru");
    check_channel(conn.messages, 1, speaker);
    check_channel(conn.messages, 2, mic);
}

TEST_F(EngineSession, WithARecognizerOnlyTextReachesTheService) {
    auto recognizer = std::make_shared<FixedRecognizer>();
    {
        Engine engine(config(), short_timings());
        engine.set_local_stt(recognizer);
        run_session(engine);
    }
    auto connections = service->stream_connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& messages = connections[0].messages;
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages[0].hello().features().local_stt());
    std::map<int, int> texts;
    for (const auto& m : messages) {
        EXPECT_FALSE(m.has_audio());
        EXPECT_FALSE(m.has_segment_end());
        if (m.has_local_transcript()) {
            EXPECT_EQ(m.local_transcript().text(), "fixed text");
            EXPECT_TRUE(m.local_transcript().is_final());
            ++texts[m.local_transcript().channel()];
        }
    }
    EXPECT_GE(texts[1], 1);
    EXPECT_GE(texts[2], 1);
    auto done = listener->of<event::LocalTranscribed>();
    EXPECT_EQ(done.size(), static_cast<std::size_t>(recognizer->calls.load()));
    EXPECT_EQ(done.size(), listener->of<event::SegmentClosed>().size());
    for (auto& d : done) EXPECT_EQ(d.text, "fixed text");
}

}  // namespace
}  // namespace lorva::engine::testing
