// Time of one recognition of a 5-second segment with the generated tiny
// model, by whisper thread count (0: the count LocalStt::load chooses). It
// compares threading and parameter changes; a real model's layers are many
// times wider and deeper, so it says nothing of real recognition speed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <unistd.h>

#include "cpu_cores.hpp"
#include "lorva/core/local_stt.hpp"
#include "speech_sample.hpp"
#include "tiny_model.hpp"
#include "whisper_seam.hpp"

namespace {

struct Fixture {
    std::filesystem::path model;
    std::vector<float> five_seconds;
    std::string error;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        f.model = std::filesystem::temp_directory_path() / ("lorva-bench-" + std::to_string(getpid()) + ".bin");
        if (auto written = lorva::testing::write_tiny_whisper_model(f.model); !written) f.error = written.error();
        auto speech = lorva::testing::spoken_16k(
            "The quarterly numbers look good, and we should plan the next release before the summer.");
        if (!speech) f.error = speech.error();
        else f.five_seconds = std::move(*speech);
        f.five_seconds.resize(5 * 16000, 0.0f);
        return f;
    }();
    return f;
}

void BM_TranscribeFiveSeconds(benchmark::State& state) {
    const auto& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    auto threads = static_cast<uint32_t>(state.range(0));
    if (threads == 0) threads = lorva::local_stt::recognition_threads(lorva::local_stt::physical_cores());
    auto whisper = lorva::local_stt::open_whisper(f.model);
    if (!whisper) {
        state.SkipWithError(whisper.error().c_str());
        return;
    }
    lorva::LocalStt stt("tiny-random", std::move(*whisper), threads);
    state.counters["threads"] = threads;
    for (auto _ : state) {
        auto result = stt.transcribe(f.five_seconds, "en");
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text);
    }
}
BENCHMARK(BM_TranscribeFiveSeconds)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(fixture().model);
    return 0;
}
