/*
 * Tests the mixing of interleaved float samples down to one channel, their conversion to 16-bit
 * little-endian PCM, the names and wire numbers of channels, and event delivery to a listener.
 * Expected values are written out by hand, except in the PCM sweep, which checks one property over
 * many inputs. Some positions in the Event variant are pinned as well, so moving those
 * alternatives fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lorva/core/audio.hpp"
#include "lorva/core/events.hpp"

namespace lorva {
namespace {

struct DownmixCase {
    std::vector<float> in;
    std::size_t channels;
    std::vector<float> out;
};

TEST(Downmix, Table) {
    // Two channels are averaged, (0.2 + 0.4) / 2 = 0.3, while three keep the first sample of each
    // frame, 1 and 4 out of six.
    const DownmixCase cases[] = {
        {{0.2f, 0.4f, 1.0f}, 2, {0.3f}},                    // partial frame dropped
        {{1, 2, 3, 4, 5, 6}, 3, {1, 4}},                    // channel 0 of each frame
        {{0.5f, -0.5f, 0.25f}, 0, {0.5f, -0.5f, 0.25f}},    // 0 channels copies
        {{0.5f, -0.5f}, 1, {0.5f, -0.5f}},
        {{}, 0, {}}, {{}, 2, {}}, {{}, 5, {}},
        {{1, 2, 3}, 4, {}},                                 // not one whole frame
    };
    for (const auto& c : cases) {
        auto got = audio::downmix_with(c.in, c.channels);
        // Must stop on a mismatch, since the loop indexes c.out by the size of got.
        ASSERT_EQ(got.size(), c.out.size()) << "channels " << c.channels;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]);
    }
}

TEST(Pcm16, BytesFollowClampTruncateAndNan) {
    const float inf = std::numeric_limits<float>::infinity();
    // The scale is 32767 with truncation towards zero: 0.5 gives 16383.5, then 16383 = 0x3FFF,
    // stored as FF 3F. Rounding would give 00 40. NaN becomes 0.
    auto bytes = audio::f32_to_pcm16le({1.5f, -1.0f, 0.5f, -0.5f, NAN, inf, -inf, -2.0f});
    const std::vector<uint8_t> want = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0x01, 0xC0,
                                       0x00, 0x00, 0xFF, 0x7F, 0x01, 0x80, 0x01, 0x80};
    EXPECT_EQ(bytes, want);
    EXPECT_TRUE(audio::f32_to_pcm16le({}).empty());
}

TEST(Pcm16, NeverProducesMinimumValue) {
    std::vector<float> sweep;
    // Runs from -1.1 to 1.1 in steps of 0.001, so both clamps are crossed.
    for (int i = -1100; i <= 1100; ++i) sweep.push_back(static_cast<float>(i) / 1000.0f);
    auto bytes = audio::f32_to_pcm16le(sweep);
    ASSERT_EQ(bytes.size(), sweep.size() * 2);
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        // Joins the low byte first; the cast brings back the sign.
        auto v = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        EXPECT_NE(v, std::numeric_limits<int16_t>::min());
    }
}

TEST(Channel, TextAndWireForms) {
    EXPECT_EQ(channel_name(Channel::Speaker), "Speaker");
    EXPECT_EQ(channel_name(Channel::Mic), "Mic");
    EXPECT_EQ(wire_channel(Channel::Speaker), 1);
    EXPECT_EQ(wire_channel(Channel::Mic), 2);
}

struct Recorder : EventListener {
    std::vector<Event> events;
    void on_event(Event e) override { events.push_back(std::move(e)); }
};

TEST(Emit, DeliversToListenerOrDrops) {
    auto recorder = std::make_shared<Recorder>();
    engine::emit(recorder, event::State{SessionState::Live});
    engine::emit(nullptr, event::State{SessionState::Stopped});  // no listener: dropped
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].index(), 6u);
    EXPECT_EQ(std::get<event::State>(recorder->events[0]).state, SessionState::Live);
    // Variant order is part of the seam.
    EXPECT_EQ(Event(v1::Transcript{}).index(), 0u);
    EXPECT_EQ(Event(v1::Error{}).index(), 4u);
    EXPECT_EQ(Event(event::LocalTranscribed{}).index(), 9u);
}

}  // namespace
}  // namespace lorva
