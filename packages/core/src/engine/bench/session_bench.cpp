// What a live session costs: two capture threads push 10 ms chunks of 48 kHz
// stereo speech at real time into an Engine session that streams to the test
// service on loopback; then, for comparison, the Silero windows alone at the
// spacing a live session gives them (one 512-sample window per 32 ms and
// channel, one thread per channel).
//
// CPU is process time (getrusage RUSAGE_SELF, user + system) as a share of one
// core over the wall time. The feeding threads are measured apart: each reads
// its own RUSAGE_THREAD and the thread CPU clock around every push, so that
// what a feeder does for itself (pacing, copying its chunk) is taken out and
// what push does (the channel pipeline, which runs on the capture thread in a
// real session too) stays the engine's. The service is a child process and
// not counted.
//
// The run time's worker wake-ups are counted too (voluntary context switches
// of the "lorva-core" threads), since hand-offs between threads are part of
// what a session costs.
//
//   core_session_bench [--seconds=60] [--skip-session] [--skip-silero]
#include <sys/resource.h>
#include <time.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lorva/core/engine.hpp"
#include "lorva/core/segmenter.hpp"
#include "lorva/core/vad.hpp"
#include "lorva/log.hpp"
#include "lorva/test_service/fixture.hpp"
#include "lorva/thread.hpp"
#include "lorva/test_support/wav.hpp"

namespace lorva::engine {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

struct Cpu {
    double user = 0, system = 0;
    double total() const { return user + system; }
};

Cpu usage(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return {seconds_of(ru.ru_utime), seconds_of(ru.ru_stime)};
}

Cpu operator-(const Cpu& a, const Cpu& b) { return {a.user - b.user, a.system - b.system}; }
Cpu operator+(const Cpu& a, const Cpu& b) { return {a.user + b.user, a.system + b.system}; }

double thread_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wake-ups of the run time's workers so far: the voluntary context switches
// of the process's "lorva-core" threads (each wait that ended).
std::size_t worker_wakes() {
    std::size_t total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "lorva-core") continue;
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoul(line.substr(24));
    }
    closedir(dir);
    return total;
}

std::vector<float> speech_16k() {
    auto mono = test_support::read_wav_16k_mono(std::string(LORVA_VAD_FIXTURES) + "/speech.wav");
    return mono ? *mono : std::vector<float>{};
}

// The fixture at 48 kHz stereo (each sample tripled into both channels), cut
// into 10 ms chunks.
std::vector<std::vector<float>> speech_chunks(const std::vector<float>& mono) {
    std::vector<float> stereo;
    for (float s : mono)
        for (int k = 0; k < 3; ++k) stereo.insert(stereo.end(), {s, s});
    std::vector<std::vector<float>> out;
    for (std::size_t at = 0; at + 960 <= stereo.size(); at += 960)
        out.emplace_back(stereo.begin() + at, stereo.begin() + at + 960);
    return out;
}

// What a feeder measured of itself.
struct FeederCpu {
    Cpu thread;            // the whole thread (RUSAGE_THREAD)
    double in_push = 0.0;  // thread CPU spent inside push: the pipeline's
    std::size_t pushes = 0;
};

// A capture source that pushes the looped speech at real time on its own
// thread, starting `offset` chunks into the loop.
class PacedSource final : public AudioSource {
public:
    PacedSource(Channel channel, const std::vector<std::vector<float>>& chunks, std::size_t offset,
                Clock::time_point start, Clock::duration length, FeederCpu& out, std::latch& done)
        : channel_(channel), chunks_(chunks), offset_(offset), start_(start), length_(length), out_(out),
          done_(done) {}
    ~PacedSource() override { stop(); }

    Status start(std::unique_ptr<AudioSink> sink) override {
        sink_ = std::move(sink);
        thread_ = spawn_named("lorva-bench-" + std::string(channel_name(channel_)),
                              [this](std::stop_token stop) { feed(stop); });
        return {};
    }
    void stop() override {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        sink_.reset();
    }
private:
    void feed(std::stop_token stop) {
        const Cpu begin = usage(RUSAGE_THREAD);
        double in_push = 0.0;
        std::size_t n = 0;
        uint64_t t = 0;
        for (auto at = start_; at < start_ + length_ && !stop.stop_requested(); at += 10ms) {
            std::this_thread::sleep_until(at);
            AudioChunk chunk{chunks_[(offset_ + n) % chunks_.size()], t, 48000, 2, channel_};
            const double before = thread_cpu_now();
            sink_->push(std::move(chunk));
            in_push += thread_cpu_now() - before;
            ++n;
            t += 10;
        }
        out_.thread = usage(RUSAGE_THREAD) - begin;
        out_.in_push = in_push;
        out_.pushes = n;
        done_.count_down();
    }

    Channel channel_;
    const std::vector<std::vector<float>>& chunks_;
    std::size_t offset_;
    Clock::time_point start_;
    Clock::duration length_;
    FeederCpu& out_;
    std::unique_ptr<AudioSink> sink_;
    std::latch& done_;
    std::jthread thread_;
};

class CountingListener final : public EventListener {
public:
    void on_event(Event) override { events.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::size_t> events{0};
};

double percent(double cpu, double wall) { return 100.0 * cpu / wall; }

int run_session(const std::vector<std::vector<float>>& chunks, double seconds) {
    test_service::TestService service;
    EngineConfig config;
    config.ws_url = service.ws_url();
    config.source_lang = "en";
    Engine engine(config);
    auto listener = std::make_shared<CountingListener>();
    engine.set_listener(listener);

    FeederCpu speaker_cpu, mic_cpu;
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A little ahead, so that both threads and the connection are up.
    const auto start = Clock::now() + 500ms;
    std::latch done(2);
    auto speaker = std::make_unique<PacedSource>(Channel::Speaker, chunks, 0, start, length, speaker_cpu, done);
    auto mic = std::make_unique<PacedSource>(Channel::Mic, chunks, chunks.size() / 2, start, length, mic_cpu, done);
    engine.attach_source(Channel::Speaker, std::move(speaker));
    engine.attach_source(Channel::Mic, std::move(mic));
    if (auto started = engine.start_session("bench", "token"); !started) {
        std::fprintf(stderr, "session did not start: %s\n", started.error().c_str());
        return 1;
    }
    std::this_thread::sleep_until(start);
    const std::size_t wakes_begin = worker_wakes();
    const Cpu cpu_begin = usage(RUSAGE_SELF);
    const auto wall_begin = Clock::now();
    done.wait();  // one wake-up of this thread, not a poll
    const Cpu cpu = usage(RUSAGE_SELF) - cpu_begin;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_begin).count();
    const std::size_t wakes = worker_wakes() - wakes_begin;
    engine.stop_session();
    service.wait_stream_ended(1, 30s);

    std::size_t messages = 0;
    for (const auto& c : service.stream_connections()) messages += c.raw.size();

    const Cpu feeders = speaker_cpu.thread + mic_cpu.thread;
    const double in_push = speaker_cpu.in_push + mic_cpu.in_push;
    const double feeders_own = feeders.total() - in_push;
    const double engine_cpu = cpu.total() - feeders_own;
    std::printf("session: %.1f s wall, %zu + %zu pushes, %zu messages at the service, %zu events\n", wall,
                speaker_cpu.pushes, mic_cpu.pushes, messages, listener->events.load());
    std::printf("  worker wakes   %6.1f a second\n", static_cast<double>(wakes) / wall);
    std::printf("  process        %6.2f %% of a core (user %.2f %%, system %.2f %%)\n", percent(cpu.total(), wall),
                percent(cpu.user, wall), percent(cpu.system, wall));
    std::printf("  feeders' own   %6.2f %%  (threads %.2f %%, minus push)\n", percent(feeders_own, wall),
                percent(feeders.total(), wall));
    std::printf("  engine         %6.2f %%  (inside push %.2f %%, elsewhere %.2f %%)\n", percent(engine_cpu, wall),
                percent(in_push, wall), percent(engine_cpu - in_push, wall));
    return 0;
}

// One detector per channel on its own thread, one window per 32 ms.
int run_silero(const std::vector<float>& mono, double seconds) {
    auto warm = SileroVad::create();  // loads the runtime outside the measurement
    if (!warm) {
        std::fprintf(stderr, "silero unavailable: %s\n", warm.error().c_str());
        return 1;
    }
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto start = Clock::now() + 200ms;
    std::vector<Cpu> per_thread(2);
    std::vector<std::size_t> windows(2);
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < 2; ++c)
            threads.push_back(spawn_named("lorva-bench-vad", [&, c] {
                auto vad = SileroVad::create();
                if (!vad) {
                    failed = true;
                    return;
                }
                const Cpu begin = usage(RUSAGE_THREAD);
                std::size_t at = c * mono.size() / 2 / Segmenter::kWindow * Segmenter::kWindow;
                std::size_t n = 0;
                for (auto t = start; t < start + length; t += 32ms) {
                    std::this_thread::sleep_until(t);
                    if (at + Segmenter::kWindow > mono.size()) at = 0;
                    (*vad)->speech_prob(std::span<const float>(mono.data() + at, Segmenter::kWindow), 16000);
                    at += Segmenter::kWindow;
                    ++n;
                }
                per_thread[c] = usage(RUSAGE_THREAD) - begin;
                windows[c] = n;
            }));
    }
    if (failed) return 1;
    // The same windows back to back: what one costs with the detector's
    // working set in the caches.
    double back_to_back_us = 0.0;
    {
        auto& vad = *warm;
        const std::size_t n = 2000;
        const double begin = thread_cpu_now();
        for (std::size_t i = 0, at = 0; i < n; ++i, at += Segmenter::kWindow) {
            if (at + Segmenter::kWindow > mono.size()) at = 0;
            vad->speech_prob(std::span<const float>(mono.data() + at, Segmenter::kWindow), 16000);
        }
        back_to_back_us = 1e6 * (thread_cpu_now() - begin) / static_cast<double>(n);
    }
    const double total = per_thread[0].total() + per_thread[1].total();
    const double window_us = 1e6 * total / static_cast<double>(windows[0] + windows[1]);
    std::printf("silero alone: %zu windows in %.1f s, %.1f us a window (%.1f us back to back)\n",
                windows[0] + windows[1], seconds, window_us, back_to_back_us);
    std::printf("  silero         %6.2f %% of a core (user %.2f %%, system %.2f %%)\n", percent(total, seconds),
                percent(per_thread[0].user + per_thread[1].user, seconds),
                percent(per_thread[0].system + per_thread[1].system, seconds));
    return 0;
}

bool flag(std::string_view arg, std::string_view name, std::string_view& value) {
    if (!arg.starts_with(name)) return false;
    value = arg.substr(name.size());
    return true;
}

}  // namespace
}  // namespace lorva::engine

int main(int argc, char** argv) {
    using namespace lorva::engine;
    double seconds = 60.0;
    bool session = true, silero = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i], value;
        if (flag(arg, "--seconds=", value)) {
            seconds = std::stod(std::string(value));
        } else if (arg == "--skip-session") {
            session = false;
        } else if (arg == "--skip-silero") {
            silero = false;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds=60] [--skip-session] [--skip-silero]\n", argv[0]);
            return 2;
        }
    }
    lorva::log::set_filter(*lorva::log::Filter::parse("warn"));
    const auto mono = speech_16k();
    if (mono.empty()) {
        std::fprintf(stderr, "speech fixture missing\n");
        return 1;
    }
    int rc = 0;
    if (session) rc |= run_session(speech_chunks(mono), seconds);
    if (silero) rc |= run_silero(mono, seconds);
    return rc;
}
