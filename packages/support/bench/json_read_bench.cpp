// The JSON reader over texts of many small objects in one array, as a large
// account answer or settings file may hold them: its time per object must
// stay the same however many there are. The library's plain parse, which
// checks nothing, is the reference.
#include <string>

#include <benchmark/benchmark.h>

#include "lorva/json_read.hpp"

namespace {

// {"items":[{},{},…]}: `count` objects, three bytes each; 1,360,000 of them
// just fit under the client's 4 MiB bound on an answer.
std::string many_objects(std::size_t count) {
    std::string text = R"({"items":[)";
    text.reserve(text.size() + 3 * count + 2);
    for (std::size_t i = 0; i < count; ++i) text.append(i == 0 ? "{}" : ",{}");
    text.append("]}");
    return text;
}

void counts(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : {10'000, 20'000, 40'000, 80'000, 170'000, 340'000, 680'000, 1'360'000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond);
}

// Reads `text` once per iteration; the rate counts `objects` a read.
template <class Json>
void read_each_time(benchmark::State& state, const std::string& text, const lorva::JsonChecks& checks) {
    for (auto _ : state) {
        auto value = lorva::read_json<Json>(text, checks);
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// As an answer of the service is read: no key twice among the outermost
// object's members.
void BM_AnswerRead(benchmark::State& state) {
    read_each_time<nlohmann::json>(state, many_objects(static_cast<std::size_t>(state.range(0))),
                                   {.duplicates = lorva::Duplicates::TopLevel});
}
BENCHMARK(BM_AnswerRead)->Apply(counts);

constexpr lorva::JsonChecks kSettingsChecks{.duplicates = lorva::Duplicates::Allowed, .max_depth = 256};

// As the settings file is read: members in their order, depth bounded.
void BM_SettingsRead(benchmark::State& state) {
    read_each_time<nlohmann::ordered_json>(state, many_objects(static_cast<std::size_t>(state.range(0))),
                                           kSettingsChecks);
}
BENCHMARK(BM_SettingsRead)->Apply(counts);

// One object with that many members: the ordered form's index at work.
void BM_SettingsReadManyKeys(benchmark::State& state) {
    std::string text = "{";
    for (std::int64_t i = 0; i < state.range(0); ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    text += "}";
    read_each_time<nlohmann::ordered_json>(state, text, kSettingsChecks);
}
BENCHMARK(BM_SettingsReadManyKeys)->Apply(counts);

void BM_PlainParse(benchmark::State& state) {
    const std::string text = many_objects(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainParse)->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
