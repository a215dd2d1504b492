/*
 * Pins the text forms of UTC times and the cleaning of error codes. Each test starts from a fixed
 * calendar time, so the expected strings are exact and do not depend on the clock.
 */
#include "lorva/telemetry/error_note.hpp"
#include "lorva/telemetry/time_text.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace lorva::telemetry;

TEST(TimeText, EventTimeUsesTheFewestExactFractionDigits) {
    sys_seconds base = sys_days{2026y / March / 1} + 9h + 15min + 2s;
    // The fraction grows in groups of three digits: 500ms stays .500, while 1us needs six.
    struct Case {
        nanoseconds extra;
        const char* text;
    } cases[] = {
        {0ns, "2026-03-01T09:15:02+00:00"},
        {47ms, "2026-03-01T09:15:02.047+00:00"},
        {47391us, "2026-03-01T09:15:02.047391+00:00"},
        {47391001ns, "2026-03-01T09:15:02.047391001+00:00"},
        {500ms, "2026-03-01T09:15:02.500+00:00"},
        {1us, "2026-03-01T09:15:02.000001+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_event_time(base + c.extra), c.text);
}

TEST(TimeText, SecondsZ) {
    sys_seconds t = sys_days{2026y / December / 17} + 1h + 2min + 3s;
    // The fraction is cut off, not rounded: 999ms leaves the second at 03.
    EXPECT_EQ(utc_seconds_z(t + 999ms), "2026-12-17T01:02:03Z");
}

TEST(ErrorNote, KeepsTheSanitisedCodeOrUnknown) {
    sys_seconds t = sys_days{2026y / December / 17};
    EXPECT_EQ(make_error_note(" Capture_Failed ", t), (ErrorNote{"2026-12-17T00:00:00Z", "capture_failed"}));
    EXPECT_EQ(make_error_note("no: this is a message", t).code, "unknown");
    EXPECT_EQ(make_error_note("", t).code, "unknown");
}
