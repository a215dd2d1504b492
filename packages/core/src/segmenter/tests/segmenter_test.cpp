/*
 * Drives the Segmenter with scripted probabilities instead of a real model, so each state change
 * can be placed on an exact window. Windows are filled with their own index and the resulting
 * events are flattened to a string, which lets one comparison cover order, timestamps and which
 * audio was sent. A table of cases covers opening, pre-roll, hangover and closing. Separate tests
 * cover partial windows, uneven chunks, the end-silence setting and the detector's name.
 */
#include "lorva/core/segmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scripted_vad.hpp"

namespace lorva::engine {
namespace {

using testing::ScriptedVad;
constexpr float S = 1.0f;  // a speech window
constexpr float Q = 0.0f;  // a quiet window

// Events in a compact form: "S352", "A352#11" (window 11's audio at 352 ms), "E0-128".
// Every window pushed is filled with its own index, so the audio shows which window it is.
std::string describe(const std::vector<SegmentEvent>& events) {
    std::ostringstream out;
    for (const auto& e : events) {
        if (!out.str().empty()) out << ' ';
        if (auto* s = std::get_if<segment_event::Start>(&e)) out << 'S' << s->t_ms;
        if (auto* a = std::get_if<segment_event::Audio>(&e)) {
            // The first sample is the window's index, and at() throws on empty audio instead of
            // reading past it.
            out << 'A' << a->t_ms << '#' << a->samples.at(0);
            if (a->samples.size() != Segmenter::kWindow) out << "(size " << a->samples.size() << ')';
        }
        if (auto* end = std::get_if<segment_event::End>(&e)) out << 'E' << end->t_start << '-' << end->t_end;
    }
    return out.str();
}

// "A<t>#<i>" for `count` windows from window `first`, stamped from `t`.
std::string audio(uint64_t t, int first, int count) {
    // The step of 32 is one window in milliseconds, 512 samples at 16 kHz.
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? " A" : "A") + std::to_string(t + 32 * i) + '#' + std::to_string(first + i);
    return s;
}

std::vector<float> window_of(int index) { return std::vector<float>(Segmenter::kWindow, static_cast<float>(index)); }

std::vector<float> repeat(float p, int n) { return std::vector<float>(static_cast<std::size_t>(n), p); }
// Joins scripts so that a case reads as a timeline, such as three speech windows followed by one
// quiet one.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    std::string name;
    std::vector<float> script;  // one probability per window pushed
    bool finish;
    std::string want;
};

class SegmenterScript : public ::testing::TestWithParam<Case> {};

TEST_P(SegmenterScript, EmitsTheExpectedEvents) {
    const Case& c = GetParam();
    Segmenter seg(std::make_unique<ScriptedVad>(c.script), 300);
    std::vector<SegmentEvent> events;
    for (int i = 0; i < static_cast<int>(c.script.size()); ++i)
        for (auto& e : seg.push(window_of(i))) events.push_back(std::move(e));
    // Cases without finish show what push alone emits, so a segment still open has no E at the end
    // of its expected text.
    if (c.finish)
        for (auto& e : seg.finish()) events.push_back(std::move(e));
    EXPECT_EQ(describe(events), c.want);
}

// Every comparison with NaN is false, so such a window counts as quiet and breaks a run: three
// speech windows on either side of it never add up to four.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The numbers follow from 32 ms windows. Four speech windows in a row open a segment. After twenty
// quiet ones the pre-roll holds windows 11 to 19, so the start is 11 * 32 = 352 and thirteen
// windows go out. In the hangover the first six quiet windows are sent, up to a gap of 192 ms, and
// later ones are dropped. The tenth brings the gap to 320 and closes the segment, while nine give
// only 288.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmenterScript,
    ::testing::Values(
        Case{"FourSpeechWindowsFromTheStart", repeat(S, 4), false, "S0 " + audio(0, 0, 4)},
        Case{"PrerollOfNineWindows", repeat(Q, 20) + repeat(S, 4), false, "S352 " + audio(352, 11, 13)},
        Case{"ShortRunsNeverOpenASegment", repeat(S, 3) + repeat(Q, 1) + repeat(S, 3) + repeat(Q, 1), true, ""},
        // ...but they stay in the pre-roll of the segment that follows.
        Case{"ShortRunsBecomePreroll", repeat(S, 3) + repeat(Q, 1) + repeat(S, 3) + repeat(Q, 1) + repeat(S, 4), false,
             "S0 " + audio(0, 0, 12)},
        Case{"SilenceClosesAfterTheTenthWindow", repeat(S, 4) + repeat(Q, 10), false,
             "S0 " + audio(0, 0, 4) + ' ' + audio(128, 4, 6) + " E0-128"},
        Case{"NineSilentWindowsKeepTheSegmentOpen", repeat(S, 4) + repeat(Q, 9), false,
             "S0 " + audio(0, 0, 4) + ' ' + audio(128, 4, 6)},
        Case{"SpeechResumingInTheHangoverContinuesTheSegment", repeat(S, 4) + repeat(Q, 8) + repeat(S, 1), true,
             "S0 " + audio(0, 0, 4) + ' ' + audio(128, 4, 6) + " A384#12 E0-416"},
        Case{"AfterAnEndANewOnsetStartsFromAnEmptyPreroll", repeat(S, 4) + repeat(Q, 10) + repeat(S, 4), false,
             "S0 " + audio(0, 0, 4) + ' ' + audio(128, 4, 6) + " E0-128 S448 " + audio(448, 14, 4)},
        Case{"HalfIsSpeech", repeat(0.5f, 4), false, "S0 " + audio(0, 0, 4)},
        Case{"JustBelowHalfIsNot", repeat(0.4999f, 4), true, ""},
        Case{"NaNIsNotSpeech", repeat(S, 3) + repeat(kNaN, 1) + repeat(S, 3), true, ""},
        Case{"FinishInSilenceReturnsNothing", repeat(Q, 3), true, ""},
        Case{"FinishClosesAnOpenSegment", repeat(S, 5), true, "S0 " + audio(0, 0, 5) + " E0-160"}),
    [](const auto& info) { return info.param.name; });

TEST(Segmenter, FinishPadsThePartialWindowThenEnds) {
    // Declared before the segmenter, so that it outlives the detector that writes to it through a
    // pointer.
    std::vector<ScriptedVad::Seen> seen;
    Segmenter seg(std::make_unique<ScriptedVad>(repeat(S, 5), &seen), 300);
    for (int i = 0; i < 4; ++i) seg.push(window_of(i));
    // 100 samples do not fill a window, so the detector is not asked and nothing comes out until
    // finish.
    EXPECT_EQ(seg.push(std::vector<float>(100, 7.0f)).size(), 0u);
    auto events = seg.finish();
    ASSERT_EQ(events.size(), 2u);
    const auto& padded = std::get<segment_event::Audio>(events[0]);
    EXPECT_EQ(padded.t_ms, 128u);
    ASSERT_EQ(padded.samples.size(), 512u);
    EXPECT_EQ(padded.samples[99], 7.0f);
    EXPECT_EQ(padded.samples[100], 0.0f);
    EXPECT_EQ(padded.samples[511], 0.0f);
    // The padded window counts as a whole one: it starts at 128 and the segment ends at 160,
    // although only 100 of its samples were pushed.
    EXPECT_EQ(std::get<segment_event::End>(events[1]), (segment_event::End{0, 160}));
    EXPECT_EQ(seg.state(), Segmenter::State::Silence);
    // The buffer is empty and the state is Silence by now, so a second finish has nothing to pad
    // or end.
    EXPECT_TRUE(seg.finish().empty());
}

TEST(Segmenter, CutsArbitraryChunksIntoWindowsOnItsOwnClock) {
    std::vector<ScriptedVad::Seen> seen;
    Segmenter seg(std::make_unique<ScriptedVad>(repeat(Q, 2) + repeat(S, 4), &seen), 300);
    std::vector<float> stream;
    for (int i = 0; i < 6; ++i) {
        auto w = window_of(i);
        stream.insert(stream.end(), w.begin(), w.end());
    }
    std::vector<SegmentEvent> events;
    std::size_t off = 0;
    // The lengths add up to 3072, exactly six windows, but none falls on a window edge until the
    // last. The calls complete 0, 1, 0, 1, 2 and 2 windows, which covers calls that yield none and
    // calls that yield several.
    for (std::size_t len : {100u, 700u, 1u, 511u, 1000u, 760u}) {
        for (auto& e : seg.push(std::span(stream).subspan(off, len))) events.push_back(std::move(e));
        off += len;
    }
    ASSERT_EQ(off, stream.size());
    // The two quiet windows come back as pre-roll: confirmation at 192 ms minus 128 of speech and
    // 64 of pre-roll gives a start of 0.
    EXPECT_EQ(describe(events), "S0 " + audio(0, 0, 6));
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].samples, 512u);
        EXPECT_EQ(seen[i].sample_rate, 16000u);
        // A first sample equal to the index proves that no sample was lost, repeated or shifted
        // between chunks.
        EXPECT_EQ(seen[i].first, static_cast<float>(i));
    }
}

TEST(Segmenter, TheEndSilenceIsConfigurable) {
    // With 100 ms the fourth silent window (gap 128 ms) closes the segment.
    Segmenter seg(std::make_unique<ScriptedVad>(repeat(S, 4) + repeat(Q, 4)), 100);
    std::vector<SegmentEvent> events;
    for (int i = 0; i < 8; ++i)
        for (auto& e : seg.push(window_of(i))) events.push_back(std::move(e));
    // The third quiet window has a gap of 96, still under 100. The closing window's audio is sent
    // before the End, so all four quiet windows appear.
    EXPECT_EQ(describe(events), "S0 " + audio(0, 0, 4) + ' ' + audio(128, 4, 4) + " E0-128");
}

TEST(Segmenter, ReportsItsDetector) {
    Segmenter seg(std::make_unique<EnergyVad>(), 300);
    EXPECT_EQ(seg.vad_name(), "energy");
}

}  // namespace
}  // namespace lorva::engine
