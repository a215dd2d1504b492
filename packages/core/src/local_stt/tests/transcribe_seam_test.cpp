// LocalStt's own logic, checked at the seam where it calls whisper.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lorva/core/local_stt.hpp"
#include "lorva/thread.hpp"
#include "whisper_seam.hpp"

namespace lorva {
namespace {

// What one call of whisper_full received.
struct Run {
    whisper_full_params params;
    std::string language;  // params.language points into the caller's frame
    std::vector<float> samples;
};

// Scripted whisper: each run answers with the next status (0 when the script
// is used up), or throws when told to.
struct Script {
    std::vector<int> statuses;
    std::vector<const char*> segments;  // null: a segment whose text cannot be read
    int lang_id = -1;
    bool throw_on_run = false;
    std::vector<Run> runs;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
};

class FakeWhisper final : public local_stt::Whisper {
public:
    explicit FakeWhisper(Script& script) : script_(script) {}

    int full(const whisper_full_params& params, std::span<const float> samples) override {
        const int now = ++script_.in_flight;
        int seen = script_.most_in_flight.load();
        while (now > seen && !script_.most_in_flight.compare_exchange_weak(seen, now)) {
        }
        script_.runs.push_back({params, params.language ? params.language : "(null)", {samples.begin(), samples.end()}});
        --script_.in_flight;
        if (script_.throw_on_run) throw std::runtime_error("ggml graph allocation failed");
        const auto index = script_.runs.size() - 1;
        return index < script_.statuses.size() ? script_.statuses[index] : 0;
    }
    int n_segments() override { return static_cast<int>(script_.segments.size()); }
    const char* segment_text(int index) override { return script_.segments.at(static_cast<std::size_t>(index)); }
    int lang_id() override { return script_.lang_id; }

private:
    Script& script_;
};

LocalStt recognizer(Script& script, uint32_t threads = 3) {
    return LocalStt("ggml-small-q5_1", std::make_unique<FakeWhisper>(script), threads);
}

TEST(TranscribeSeam, EmptyInputMakesNoCall) {
    Script script;
    auto stt = recognizer(script);
    auto result = stt.transcribe({}, "de");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "");
    EXPECT_EQ(result->language, "");
    EXPECT_TRUE(script.runs.empty());
}

TEST(TranscribeSeam, InputShorterThanOneSecondIsPaddedWithZeros) {
    Script script;
    auto stt = recognizer(script);
    const std::vector<float> half_second(8000, 0.25f);
    ASSERT_TRUE(stt.transcribe(half_second, std::nullopt).has_value());
    ASSERT_EQ(script.runs.size(), 1u);
    const auto& samples = script.runs[0].samples;
    ASSERT_EQ(samples.size(), 16000u);
    EXPECT_EQ(std::count(samples.begin(), samples.begin() + 8000, 0.25f), 8000);
    EXPECT_EQ(std::count(samples.begin() + 8000, samples.end(), 0.0f), 8000);
}

TEST(TranscribeSeam, LongerInputIsUsedAsItIs) {
    Script script;
    auto stt = recognizer(script);
    for (std::size_t n : {16000u, 16001u, 80000u}) {
        std::vector<float> samples(n, 0.5f);
        ASSERT_TRUE(stt.transcribe(samples, std::nullopt).has_value());
        EXPECT_EQ(script.runs.back().samples, samples) << n;
    }
}

TEST(TranscribeSeam, AbsentOrEmptyLanguageRunsWithAuto) {
    const std::pair<std::optional<std::string_view>, std::string> cases[] = {
        {std::nullopt, "auto"}, {"", "auto"}, {"de", "de"}, {"auto", "auto"}};
    for (const auto& [given, sent] : cases) {
        Script script;
        auto stt = recognizer(script);
        ASSERT_TRUE(stt.transcribe(std::vector<float>(16000, 0.0f), given).has_value());
        ASSERT_EQ(script.runs.size(), 1u);
        EXPECT_EQ(script.runs[0].language, sent) << given.value_or("(absent)");
    }
}

TEST(TranscribeSeam, RunsWithTheRecognitionParameters) {
    Script script;
    auto stt = recognizer(script, 5);
    ASSERT_TRUE(stt.transcribe(std::vector<float>(16000, 0.0f), "fr").has_value());
    ASSERT_EQ(script.runs.size(), 1u);
    const auto& p = script.runs[0].params;
    const auto defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(p.greedy.best_of, 1);
    EXPECT_EQ(p.n_threads, 5);
    EXPECT_FALSE(p.translate);
    EXPECT_TRUE(p.no_context);
    EXPECT_TRUE(p.no_timestamps);
    EXPECT_FALSE(p.print_special);
    EXPECT_FALSE(p.print_progress);
    EXPECT_FALSE(p.print_realtime);
    EXPECT_FALSE(p.print_timestamps);
    EXPECT_TRUE(p.suppress_blank);
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.audio_ctx, 1500);
    // Everything else keeps whisper's defaults.
    EXPECT_EQ(p.temperature_inc, defaults.temperature_inc);
    EXPECT_EQ(p.single_segment, defaults.single_segment);
    EXPECT_EQ(p.detect_language, defaults.detect_language);
    EXPECT_EQ(p.n_max_text_ctx, defaults.n_max_text_ctx);
    EXPECT_EQ(p.entropy_thold, defaults.entropy_thold);
    EXPECT_EQ(p.initial_prompt, nullptr);
    EXPECT_FALSE(p.vad);
}

TEST(TranscribeSeam, JoinsSegmentsSkipsUnreadableOnesAndCleansTheText) {
    Script script;
    script.segments = {" Hello", nullptr, " [MUSIC] world", "\xff!", "  (coughs)"};
    script.lang_id = 0;
    auto stt = recognizer(script);
    auto result = stt.transcribe(std::vector<float>(16000, 0.0f), std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "Hello world\uFFFD!");
    EXPECT_EQ(result->language, "en");
}

TEST(TranscribeSeam, LanguageIsEmptyWhenWhisperReportsNone) {
    for (int lang_id : {-1, 100000}) {
        Script script;
        script.lang_id = lang_id;
        auto stt = recognizer(script);
        auto result = stt.transcribe(std::vector<float>(16000, 0.0f), "de");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->language, "") << lang_id;
    }
}

TEST(TranscribeSeam, AFailedRunLeavesTheRecognizerUsable) {
    Script script;
    script.statuses = {-6};
    script.segments = {" next"};
    auto stt = recognizer(script);
    const std::vector<float> second(16000, 0.0f);
    auto failed = stt.transcribe(second, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "whisper_full: recognition failed with code -6");
    auto next = stt.transcribe(second, std::nullopt);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->text, "next");
}

TEST(TranscribeSeam, ARunThatEndsAbnormallyPoisonsTheState) {
    Script script;
    script.throw_on_run = true;
    auto stt = recognizer(script);
    const std::vector<float> second(16000, 0.0f);
    auto aborted = stt.transcribe(second, std::nullopt);
    ASSERT_FALSE(aborted.has_value());
    EXPECT_EQ(aborted.error(), "whisper_full: ggml graph allocation failed");

    script.throw_on_run = false;
    for (int i = 0; i < 2; ++i) {
        auto later = stt.transcribe(second, "en");
        ASSERT_FALSE(later.has_value());
        EXPECT_EQ(later.error(), "whisper state poisoned");
    }
    EXPECT_EQ(script.runs.size(), 1u);  // whisper is not touched again
    EXPECT_TRUE(stt.transcribe({}, std::nullopt).has_value());  // no samples: no state needed
}

TEST(TranscribeSeam, TwoThreadsRunOneAfterTheOther) {
    Script script;
    auto stt = recognizer(script);
    constexpr int runs_each = 50;
    {
        auto caller = [&stt] {
            const std::vector<float> second(16000, 0.0f);
            for (int i = 0; i < runs_each; ++i) EXPECT_TRUE(stt.transcribe(second, std::nullopt).has_value());
        };
        auto speaker = spawn_named("lorva-stt-Speaker", caller);
        auto mic = spawn_named("lorva-stt-Mic", caller);
    }
    EXPECT_EQ(script.runs.size(), 2u * runs_each);
    EXPECT_EQ(script.most_in_flight.load(), 1);
}

TEST(TranscribeSeam, NameIsWhisperAndTheModelName) {
    Script script;
    EXPECT_EQ(recognizer(script).name(), "whisper:ggml-small-q5_1");
    EXPECT_EQ(LocalStt("", std::make_unique<FakeWhisper>(script), 1).name(), "whisper:");
}

}  // namespace
}  // namespace lorva
