#include "lorva/audio/system_audio.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "lorva/audio/capture_event.hpp"
#include "lorva/log.hpp"
#include "lorva/thread.hpp"
#include "lorva_capture.h"

namespace lorva::audio {
namespace macos {
namespace {

constexpr std::string_view kTarget = "audio::macos";
constexpr std::chrono::milliseconds kPollInterval{1000};
constexpr uint64_t kStallLimitMs = 10'000;
constexpr uint64_t kCalmPeriodMs = 60'000;
constexpr uint32_t kMaxRestartsInARow = 5;

// The C callback carries no context, so what it needs is process-wide.
struct Active {
    std::unique_ptr<AudioSink> sink;
    uint64_t start_ms = 0;  // chunk time stamps count from here, across restarts
};

std::mutex active_lock;
std::optional<Active> active;  // guarded by active_lock
std::atomic<bool> in_use{false};
std::atomic<uint64_t> generation{0};
// Monotonic time of the last buffer (or of the start or last restart); 0 while
// no source runs. Monotonic, so a clock change or a resume from suspend is no
// stall.
std::atomic<uint64_t> last_frame_ms{0};
std::atomic<Clock*> clock_in_use{real_clock().get()};

// Serialises start, stop and the watchdog's restart. Lock order: before
// anything the capture module takes; never held while reporting an event.
std::mutex operation_lock;

std::optional<Active> take_active() {
    std::lock_guard held(active_lock);
    return std::exchange(active, std::nullopt);
}

}  // namespace

// Runs on the capture module's audio thread, inside its session lock.
void trampoline(const float* samples, intptr_t frames, uint32_t sample_rate, uint32_t channels, void*) {
    if (!samples || frames <= 0) return;
    const uint64_t now = clock_in_use.load()->now_ms();
    last_frame_ms.store(now);
    std::lock_guard held(active_lock);
    if (!active) return;
    AudioChunk chunk;
    chunk.samples.assign(samples, samples + frames);
    chunk.t_ms = now >= active->start_ms ? now - active->start_ms : 0;
    chunk.sample_rate = sample_rate;
    chunk.channel_count = static_cast<uint16_t>(channels);
    chunk.channel = Channel::Speaker;
    active->sink->push(std::move(chunk));
}

void watchdog(uint64_t g, bool exclude_self, Clock& clock, std::stop_token stop) {
    uint32_t restarts = 0;
    uint64_t good_since = clock.now_ms();
    auto retired = [&] { return generation.load() != g || !in_use.load(); };
    for (;;) {
        if (!clock.sleep_for(kPollInterval, stop)) return;
        if (retired()) return;
        const int32_t health = lorva_capture_health();
        const uint64_t now = clock.now_ms();
        const uint64_t last = last_frame_ms.load();
        const bool stalled = last != 0 && now > last && now - last > kStallLimitMs;
        if (health == 0 && !stalled) continue;

        if (now - good_since >= kCalmPeriodMs) {
            restarts = 0;
        } else if (restarts >= kMaxRestartsInARow) {
            log::error(kTarget, "system audio stopped and will not restart", {{"health", health}, {"stalled", stalled}});
            report_capture_event(CaptureEvent::Lost);
            return;
        }
        ++restarts;
        log::warn(kTarget, "system audio stopped; restarting",
                  {{"health", health}, {"stalled", stalled}, {"restarts", restarts}});

        int32_t code = 0;
        {
            std::lock_guard held(operation_lock);
            // A stop that came after the health check wins: restarting now
            // would leave a session running behind a stopped source.
            if (retired()) return;
            lorva_capture_stop();
            code = lorva_capture_start(trampoline, nullptr, exclude_self);
            if (code == 0) last_frame_ms.store(clock.now_ms());
        }
        if (code != 0) {
            log::error(kTarget, "system audio restart failed", {{"code", code}});
            report_capture_event(CaptureEvent::Lost);
            return;
        }
        good_since = clock.now_ms();
        report_capture_event(CaptureEvent::Restarted);
    }
}

}  // namespace macos

SystemAudioSource::SystemAudioSource(bool exclude_self, std::shared_ptr<Clock> clock)
    : exclude_self_(exclude_self),
      clock_(clock ? std::move(clock) : real_clock()) {}

SystemAudioSource::~SystemAudioSource() { stop(); }

Status SystemAudioSource::start(std::unique_ptr<AudioSink> sink) {
    using namespace macos;
    if (started_) return fail(coded("busy", "this system audio source is already started"));
    if (in_use.exchange(true)) return fail(coded("busy", "system audio capture is already running in this process"));

    clock_in_use.store(clock_.get());
    {
        std::lock_guard held(active_lock);
        active = Active{std::move(sink), clock_->now_ms()};
    }
    int32_t code = 0;
    {
        std::lock_guard held(operation_lock);
        code = lorva_capture_start(trampoline, nullptr, exclude_self_);
    }
    if (code != 0) {
        take_active();  // the sink goes here, outside the lock
        in_use.store(false);
        if (code == 1) return fail(coded("permission_denied", "the sound server does not allow Lorva to record system audio"));
        return fail(coded("capture_failed", "the sound server could not start (code " + std::to_string(code) + ")"));
    }

    started_ = true;
    last_frame_ms.store(clock_->now_ms());
    const uint64_t g = generation.fetch_add(1) + 1;
    try {
        watchdog_ = spawn_named("lorva-capture-watchdog",
                                [g, exclude = exclude_self_, clock = clock_](std::stop_token stop) {
                                    macos::watchdog(g, exclude, *clock, std::move(stop));
                                });
    } catch (const std::system_error& e) {
        // Capture runs on without restarts rather than not at all.
        log::error("audio::macos", "cannot start the capture watchdog", {{"error", e.what()}});
    }
    return {};
}

void SystemAudioSource::stop() {
    using namespace macos;
    if (!started_) return;
    {
        std::lock_guard held(operation_lock);
        generation.fetch_add(1);
        lorva_capture_stop();
    }
    if (watchdog_.joinable()) {
        watchdog_.request_stop();
        if (watchdog_.get_id() == std::this_thread::get_id())
            watchdog_.detach();  // stopped from an event handler: the thread ends by itself
        else
            watchdog_.join();
    }
    take_active();
    started_ = false;
    last_frame_ms.store(0);
    clock_in_use.store(real_clock().get());
    in_use.store(false);
}

}  // namespace lorva::audio
