/*
 * Finds out whether system audio can be captured by recording while a tone plays and measuring the
 * loudest sample. start() claims a process-wide flag and spawns the thread; run() starts the
 * source, plays the tone through TonePlayer, waits, then closes playback and source before it
 * reads the peak shared with PeakSink. Early ends come through stop_requested under stop_lock,
 * apart from the thread_lock that guards the thread object, so a stop gets through while wait() is
 * joining. The flag is cleared last, after the report, which keeps a second test out until then.
 */
#include "lorva/audio/sound_test.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <optional>
#include <system_error>
#include <thread>

#include "lorva/audio/system_audio.hpp"
#include "lorva/log.hpp"
#include "lorva/pulse/pulse.hpp"
#include "lorva/thread.hpp"

namespace lorva::audio {

// ---- the tone ----

namespace {

// decode_tone returns samples without their rate, so play_tone relies on this constant; a tone
// recorded at another rate would play at the wrong speed unless this changes with it.
constexpr uint32_t kToneRateHz = 48000;

// Takes at most 4 bytes and does not check bounds; the callers do that first. The bytes 80 BB 00
// 00 give 0xBB80 = 48,000.
uint32_t read_le(std::span<const std::byte> bytes, std::size_t at, std::size_t width) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return v;
}

bool tag_at(std::span<const std::byte> bytes, std::size_t at, const char* tag) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

struct WavFormat {
    uint16_t tag = 0;  // 1 integer PCM, 3 float
    uint16_t channels = 0;
    uint32_t rate_hz = 0;
    uint16_t bits = 0;
};

}  // namespace

Result<std::vector<float>> decode_tone(std::span<const std::byte> wav) {
    auto bad = [](std::string_view why) { return fail("parse test_tone.wav: " + std::string(why)); };
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return bad("not a RIFF/WAVE file");
    std::optional<WavFormat> format;
    std::span<const std::byte> data;
    bool have_data = false;
    // Starts after the 12-byte RIFF header and walks the chunks; unknown ones are skipped, and
    // fewer than 8 bytes left at the end are ignored.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = read_le(wav, at + 4, 4);
        const std::size_t body = at + 8;
        // The loop condition keeps `body` within the file, so this subtraction cannot wrap below
        // zero.
        if (size > wav.size() - body) return bad("chunk runs past the end");
        if (tag_at(wav, at, "fmt ")) {
            if (size < 16) return bad("short format chunk");
            format = WavFormat{static_cast<uint16_t>(read_le(wav, body, 2)), static_cast<uint16_t>(read_le(wav, body + 2, 2)),
                               read_le(wav, body + 4, 4), static_cast<uint16_t>(read_le(wav, body + 14, 2))};
        } else if (tag_at(wav, at, "data")) {
            data = wav.subspan(body, size);
            have_data = true;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!format) return bad("no format chunk");
    if (!have_data) return bad("no data chunk");
    const bool is_float = format->tag == 3 && format->bits == 32;
    const bool is_int = format->tag == 1 && (format->bits == 8 || format->bits == 16 || format->bits == 24 || format->bits == 32);
    if (!is_float && !is_int) return bad("unsupported sample format");

    const std::size_t width = format->bits / 8;
    // Comes after the format check, which leaves `width` at 1 to 4; a bit depth below 8 would make
    // it 0 and the remainder undefined.
    if (data.size() % width != 0) return fail(std::string("read test_tone.wav: the last sample is cut short"));
    const std::size_t count = data.size() / width;
    std::vector<float> samples(count);
    const double scale = std::ldexp(1.0, format->bits - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t raw = read_le(data, i * width, width);
        if (is_float) {
            float v;
            std::memcpy(&v, &raw, sizeof v);
            samples[i] = v;
        } else if (format->bits == 8) {
            samples[i] = static_cast<float>((static_cast<double>(raw) - 128.0) / scale);  // 8-bit WAV is unsigned
        } else {
            // Sign-extended from the sample's width.
            const int shift = 32 - format->bits;
            // A 24-bit 0xFFFFFF shifts left by 8 to 0xFFFFFF00, and the signed shift back copies
            // the sign bit down, giving -1. At 32 bits the shift is 0.
            const int32_t value = static_cast<int32_t>(raw << shift) >> shift;
            samples[i] = static_cast<float>(value / scale);
        }
    }

    // A file that claims 0 channels is read as mono; a step of 0 would keep the loop below from
    // advancing.
    const std::size_t n = format->channels == 0 ? 1 : format->channels;
    std::vector<float> mono;
    mono.reserve((count + n - 1) / n);
    for (std::size_t at = 0; at < count; at += n) {
        float sum = 0.0f;
        for (std::size_t c = at; c < std::min(count, at + n); ++c) sum += samples[c];
        mono.push_back(sum / static_cast<float>(n));
    }
    return mono;
}

TonePlayer::TonePlayer(std::vector<float> mono, uint32_t tone_rate_hz, uint32_t output_rate_hz, uint32_t channels)
    : mono_(std::move(mono)),
      channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(tone_rate_hz) / static_cast<double>(output_rate_hz == 0 ? tone_rate_hz : output_rate_hz)) {}

// Takes samples without interpolation: on a 96 kHz output the step is 48,000 / 96,000 = 0.5, so
// the frames read samples 0, 0, 1, 1 and so on. `samples` must hold frames * channels_ floats,
// interleaved.
void TonePlayer::fill(float* samples, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        const auto index = static_cast<std::size_t>(position_);
        const float value = index < mono_.size() ? mono_[index] : 0.0f;
        for (uint32_t c = 0; c < channels_; ++c) samples[f * channels_ + c] = value;
        position_ += step_;
    }
}

void PeakSink::push(AudioChunk chunk) {
    float m = 0.0f;
    for (float s : chunk.samples)
        if (!std::isnan(s)) m = std::max(m, std::fabs(s));
    std::lock_guard held(peak_->lock);
    if (m > peak_->value) peak_->value = m;
}

double level_dbfs(float peak) { return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -120.0; }

namespace sound_test {
namespace {

constexpr std::string_view kTarget = "audio::audio_test";
constexpr std::chrono::milliseconds kListenTime{4000};
constexpr std::chrono::milliseconds kOutputTimeout{10000};
// A level of -50 dBFS is a peak of about 0.0032 of full scale.
constexpr double kCapturedDbfs = -50.0;

std::atomic<bool> running_flag{false};
std::mutex stop_lock;
std::condition_variable_any stop_changed;
bool stop_requested = false;  // guarded by stop_lock

std::mutex thread_lock;
std::jthread test_thread;  // guarded by thread_lock

// An error of the test: `message` is what the page sees, `cause` what lies
// under it (logged).
struct Failure {
    std::string message;
    std::string cause;
    std::string text() const { return cause.empty() ? message : message + ": " + cause; }
};

// The tone on the default output, at that output's own rate and channel
// count. Destroyed stream first, then the player it reads, then the
// connection.
struct Playback {
    std::unique_ptr<pulse::Connection> connection;
    std::unique_ptr<TonePlayer> player;
    std::unique_ptr<pulse::PlaybackStream> stream;

    void close() {
        stream.reset();
        player.reset();
        connection.reset();
    }
};

Result<Playback> play_tone() {
    auto tone = decode_tone(test_tone_wav());
    if (!tone) return fail(tone.error());
    const auto deadline = pulse::deadline_in(kOutputTimeout);
    Playback playback;
    auto connection = pulse::Connection::open("Lorva sound test", deadline);
    if (!connection) return fail(connection.error().text);
    playback.connection = std::move(*connection);
    auto server = playback.connection->server_info(deadline);
    if (!server) return fail(server.error().text);
    if (server->default_sink.empty()) return fail(coded("no_output_device", "no default output"));
    auto sink = playback.connection->sink(server->default_sink, deadline);
    if (!sink) return fail("default output config: " + sink.error().text);

    playback.player = std::make_unique<TonePlayer>(std::move(*tone), kToneRateHz, sink->spec.rate_hz, sink->spec.channels);
    pulse::PlayOptions options;
    options.device = sink->name;
    options.stream_name = "Lorva sound test";
    options.rate_hz = sink->spec.rate_hz;
    options.channels = sink->spec.channels;
    // The player lives on the heap, so this pointer stays good when `playback` is moved out to the
    // caller.
    TonePlayer* player = playback.player.get();
    auto stream = playback.connection->play(
        options, [player](float* samples, std::size_t frames) { player->fill(samples, frames); },
        [](const std::string& error) { log::warn(kTarget, "test tone output error", {{"error", error}}); }, deadline);
    if (!stream) return fail("start output stream: " + stream.error().text);
    playback.stream = std::move(*stream);
    return playback;
}

std::expected<Outcome, Failure> run(std::stop_token stop) {
    auto peak = std::make_shared<PeakSink::Peak>();
    // Recording starts before the tone so that its early, loudest part is not missed; if the
    // source cannot start, no tone is played.
    SystemAudioSource source(/*exclude_self=*/false);
    if (auto started = source.start(std::make_unique<PeakSink>(peak)); !started)
        return std::unexpected(Failure{started.error(), {}});

    auto playback = play_tone();
    if (!playback) {
        source.stop();
        return std::unexpected(Failure{"play test tone", playback.error()});
    }
    // The tone lasts 3.0 s; the last second lets its end come back through
    // the server's buffers.
    {
        // Ends after 4 s, on request_stop() or on the thread's stop token. The flag is tested
        // before waiting, so a request made earlier ends the wait at once. An early end is no
        // error: the outcome is still `done`, with the level heard so far.
        std::unique_lock held(stop_lock);
        stop_changed.wait_for(held, stop, kListenTime, [] { return stop_requested; });
    }
    playback->close();
    // Stopping destroys the sink, so the peak read next can no longer change.
    source.stop();

    float heard = 0.0f;
    {
        std::lock_guard held(peak->lock);
        heard = peak->value;
    }
    Outcome outcome;
    outcome.done = true;
    outcome.level_db = level_dbfs(heard);
    outcome.captured = outcome.level_db >= kCapturedDbfs;
    log::info(kTarget, "audio test done", {{"peak_dbfs", outcome.level_db}, {"captured", outcome.captured}});
    return outcome;
}

}  // namespace

std::string_view phase(const Outcome& outcome) { return outcome.done ? "done" : "error"; }

bool running() { return running_flag.load(); }

// The exchange lets one caller through and turns others away until the flag is cleared. `report`
// runs on the test's thread and must not call wait(), which would have that thread join itself.
Status start(Report report) {
    if (running_flag.exchange(true)) return fail("audio test already running");
    {
        std::lock_guard held(stop_lock);
        stop_requested = false;
    }
    std::lock_guard held(thread_lock);
    // The last test has reported; its thread is ending or has ended.
    if (test_thread.joinable()) test_thread.join();
    try {
        test_thread = spawn_named("lorva-audio-test", [report = std::move(report)](std::stop_token stop) {
            auto outcome = run(stop);
            if (!outcome) {
                log::warn(kTarget, "audio test failed", {{"error", outcome.error().text()}});
                report(Outcome{.done = false, .captured = false, .level_db = -120.0, .message = outcome.error().message});
            } else {
                report(*outcome);
            }
            running_flag.store(false);
        });
    } catch (const std::system_error& e) {
        // No thread will clear the flag after a failed spawn, so without this each later start
        // would be refused.
        running_flag.store(false);
        return fail(std::string("spawn audio test thread: ") + e.what());
    }
    return {};
}

void request_stop() {
    std::lock_guard held(stop_lock);
    stop_requested = true;
    stop_changed.notify_all();
}

// Does not ask the test to stop: a test left alone runs its full listening time first. Returns
// without waiting when no thread is left to join.
void wait() {
    std::lock_guard held(thread_lock);
    if (test_thread.joinable()) test_thread.join();
}

}  // namespace sound_test
}  // namespace lorva::audio
