// Speed of the per-channel audio path: rate conversion and one Silero window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "lorva/core/resampler.hpp"
#include "lorva/core/vad.hpp"

namespace {

using lorva::engine::Resampler;
using lorva::engine::SileroVad;

// 48 kHz stereo in 10 ms chunks to 16 kHz mono; the counter is seconds of
// audio per second of CPU time.
void BM_Resample48kStereoTo16kMono(benchmark::State& state) {
    lorva::AudioChunk chunk;
    chunk.sample_rate = 48000;
    chunk.channel_count = 2;
    for (int i = 0; i < 480; ++i) {
        const float s = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
        chunk.samples.push_back(s);
        chunk.samples.push_back(-s);
    }
    Resampler r;
    for (auto _ : state) benchmark::DoNotOptimize(r.frame(chunk));
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.010, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample48kStereoTo16kMono);

// 44.1 kHz mono in 10 ms chunks: a step that is not a whole number.
void BM_Resample44k1MonoTo16k(benchmark::State& state) {
    std::vector<float> chunk(441);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    Resampler r;
    for (auto _ : state) benchmark::DoNotOptimize(r.process(chunk, 44100, 16000));
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.010, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample44k1MonoTo16k);

void BM_SileroWindow(benchmark::State& state) {
    auto vad = SileroVad::create();
    if (!vad) {
        state.SkipWithError(vad.error().c_str());
        return;
    }
    std::vector<float> window(SileroVad::kWindow);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = 0.2f * std::sin(static_cast<float>(i) * 0.1f);
    for (auto _ : state) benchmark::DoNotOptimize((*vad)->speech_prob(window, 16000));
}
BENCHMARK(BM_SileroWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
