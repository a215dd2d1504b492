// One channel's whole pipeline (48 kHz stereo in, 10 ms chunks of real
// speech): resampling, level, echo gate, segmentation with the energy or the
// Silero detector, framing and queueing.
//
// Counters: "audio_x" = audio seconds processed per CPU second;
// "push_us_mean"/"push_us_max" = time inside push for chunks that queued a
// frame, which bounds the latency the pipeline adds between a push and the
// frame entering the outbound queue.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <chrono>

#include "lorva/core/channel_sink.hpp"
#include "lorva/log.hpp"
#include "lorva/test_support/wav.hpp"

namespace lorva::engine {
namespace {

// The speech fixture at 48 kHz stereo (each 16 kHz sample tripled into both
// channels), cut into 10 ms chunks.
const std::vector<std::vector<float>>& speech_chunks() {
    static const auto chunks = [] {
        std::vector<std::vector<float>> out;
        auto mono = test_support::read_wav_16k_mono(std::string(LORVA_VAD_FIXTURES) + "/speech.wav");
        if (!mono) return out;
        std::vector<float> stereo;
        for (float s : *mono)
            for (int k = 0; k < 3; ++k) stereo.insert(stereo.end(), {s, s});
        for (std::size_t at = 0; at + 960 <= stereo.size(); at += 960)
            out.emplace_back(stereo.begin() + at, stereo.begin() + at + 960);
        return out;
    }();
    return chunks;
}

void run(benchmark::State& state, std::unique_ptr<Vad> vad) {
    const auto& chunks = speech_chunks();
    if (chunks.empty()) {
        state.SkipWithError("speech fixture missing");
        return;
    }
    boost::asio::io_context io;
    auto [tx, rx] = rt::make_queue<v1::ClientMessage>(io.get_executor(), 1 << 16);
    ChannelSink sink(Channel::Mic, std::move(vad), 300, std::move(tx), nullptr);
    std::size_t i = 0;
    uint64_t t = 0;
    double framed_ns = 0, framed_max_ns = 0;
    std::size_t framed = 0, frames = 0;
    for (auto _ : state) {
        AudioChunk chunk{chunks[i], t, 48000, 2, Channel::Mic};
        const auto begin = std::chrono::steady_clock::now();
        sink.push(std::move(chunk));
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        std::size_t got = 0;
        while (rx.try_receive()) ++got;
        if (got > 0) {
            frames += got;
            ++framed;
            framed_ns += ns;
            framed_max_ns = std::max(framed_max_ns, ns);
        }
        i = (i + 1) % chunks.size();
        t += 10;
    }
    state.counters["audio_x"] = benchmark::Counter(0.01 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["push_us_mean"] = framed ? framed_ns / static_cast<double>(framed) / 1000.0 : 0.0;
    state.counters["push_us_max"] = framed_max_ns / 1000.0;
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_PipelineEnergy(benchmark::State& state) { run(state, std::make_unique<EnergyVad>()); }

void BM_PipelineSilero(benchmark::State& state) {
    auto silero = SileroVad::create();
    if (!silero) {
        state.SkipWithError(silero.error().c_str());
        return;
    }
    run(state, std::move(*silero));
}

BENCHMARK(BM_PipelineEnergy)->MinTime(2.0);
BENCHMARK(BM_PipelineSilero)->MinTime(2.0);

}  // namespace
}  // namespace lorva::engine

int main(int argc, char** argv) {
    lorva::log::set_filter(*lorva::log::Filter::parse("warn"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
