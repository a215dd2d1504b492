// What call detection's platform questions cost per tick: the running
// applications as the steady tick asks for them, a scan that reads every
// process (the first tick's), and the frontmost application (needs a
// display: run it under scripts/with-testenv). Compare the CPU time per
// iteration with a tick every 3 s: 1 ms per tick is 0.033 % of one core.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "lorva_capture.hpp"
#include "process_scan.hpp"

namespace {

void RunningApps(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lorva::capture::running_app_ids());
}
BENCHMARK(RunningApps)->Unit(benchmark::kMicrosecond);

void RunningAppsFirstScan(benchmark::State& state) {
    for (auto _ : state) {
        lorva::capture::ProcessScan scan;
        benchmark::DoNotOptimize(scan.scan());
    }
}
BENCHMARK(RunningAppsFirstScan)->Unit(benchmark::kMicrosecond);

void FrontmostApp(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display (scripts/with-testenv)");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(lorva::capture::frontmost_app_id());
}
BENCHMARK(FrontmostApp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
