// What a meeting costs the application: the real set-up on the headless
// shell, a session started with "start_session" against the test service,
// speech played at real time by the sound server, in turns into the default
// output and into a test microphone, for the whole run; then "stop_session".
//
// CPU is this process's time (getrusage RUSAGE_SELF, user + system) over the
// session's wall time, as a share of one core; the service and the players
// are other processes and not counted. Peak memory is this process's maximum
// resident set. Frames are the audio frames the service received, per second
// of session.
//
//   lib_meeting_bench [--seconds=60]   (inside scripts/with-testenv)
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "../tests/app_run.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/pulse/pulse_env.hpp"
#include "lorva/test_service/fixture.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace pulse = lorva::pulse::testing;

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int seconds_from(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with("--seconds=")) std::from_chars(arg.data() + 10, arg.data() + arg.size(), seconds);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = seconds_from(argc, argv);
    if (!pulse::run("pactl info").ok) {
        std::fprintf(stderr, "bench: no sound server; run inside scripts/with-testenv\n");
        return 1;
    }
    pulse::unload_test_modules();
    pulse::TestMic mic("lorva_test_bench_mic");
    if (!mic.loaded() || !mic.make_default()) {
        std::fprintf(stderr, "bench: cannot load the test microphone\n");
        return 1;
    }
    lorva::test_support::TempDir work;
    const auto speaker_words = (work.path() / "speaker.wav").string();
    const auto mic_words = (work.path() / "mic.wav").string();
    if (!pulse::run({"espeak-ng", "-w", speaker_words, "good morning everyone, let us look at the plan for today"}).ok ||
        !pulse::run({"espeak-ng", "-w", mic_words, "hello from the microphone, I can hear you well"}).ok) {
        std::fprintf(stderr, "bench: espeak-ng failed\n");
        return 1;
    }

    lorva::test_service::TestService service;
    lorva::lib::testing::TempHome home;
    lorva::lib::testing::AppRun run(home.config(service.http_url()));
    const auto session = service.create_session();
    const nlohmann::json tokens = {{"access", session.access}, {"refresh", session.refresh}};
    run.state().api =
        std::make_shared<lorva::api::ApiClient>(service.http_url(), lorva::api::testing::store_with(tokens.dump()));

    const double cpu_before = cpu_seconds();
    const auto began = std::chrono::steady_clock::now();
    if (auto started = run.call("start_session", {{"targetLang", "de"}, {"sourceLang", "en"}}); !started) {
        std::fprintf(stderr, "bench: start_session: %s\n", started.error().c_str());
        return 1;
    }
    std::atomic<bool> playing = true;
    std::thread player([&] {
        while (playing) {
            pulse::run({"paplay", "-d", pulse::kDefaultSink, speaker_words});
            if (!playing) break;
            pulse::run({"paplay", "-d", mic.name() + "_in", mic_words});
        }
    });
    std::this_thread::sleep_until(began + std::chrono::seconds(seconds));
    playing = false;
    player.join();
    (void)run.call("stop_session");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = cpu_seconds() - cpu_before;

    std::size_t frames[3] = {};
    for (const auto& connection : service.stream_connections())
        for (const auto& m : connection.messages)
            if (m.has_audio() && m.audio().channel() >= 1 && m.audio().channel() <= 2) ++frames[m.audio().channel()];
    std::printf("meeting: %.1f s, CPU %.2f %% of one core, peak RSS %.1f MiB, frames/s %.1f (speaker %.1f, mic %.1f)\n",
                wall, 100.0 * cpu / wall, static_cast<double>(peak_rss_kib()) / 1024.0,
                static_cast<double>(frames[1] + frames[2]) / wall, static_cast<double>(frames[1]) / wall,
                static_cast<double>(frames[2]) / wall);
    run.quit();
    return 0;
}
