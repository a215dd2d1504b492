/*
 * Exercises the single process-wide slot for capture event handlers: a new handler replaces the
 * one before it, a null handler empties the slot, and an exception thrown by a handler stays
 * inside the report call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lorva/audio/capture_event.hpp"

namespace lorva::audio {
namespace {

TEST(CaptureEvents, GoToTheOneInstalledHandlerAndAreDroppedWithoutOne) {
    on_capture_event(nullptr);
    report_capture_event(CaptureEvent::Lost);  // nobody listens: nothing happens

    std::vector<CaptureEvent> first, second;
    on_capture_event([&](CaptureEvent e) { first.push_back(e); });
    report_capture_event(CaptureEvent::Restarted);
    on_capture_event([&](CaptureEvent e) { second.push_back(e); });
    report_capture_event(CaptureEvent::Lost);
    // The handler refers to the local vectors, so it goes before they do. The report after it must
    // add to neither.
    on_capture_event(nullptr);
    report_capture_event(CaptureEvent::Lost);

    EXPECT_EQ(first, std::vector<CaptureEvent>{CaptureEvent::Restarted});
    EXPECT_EQ(second, std::vector<CaptureEvent>{CaptureEvent::Lost});
    EXPECT_EQ(capture_event_name(CaptureEvent::Restarted), "Restarted");
    EXPECT_EQ(capture_event_name(CaptureEvent::Lost), "Lost");
}

TEST(CaptureEvents, AThrowingHandlerDoesNotEscape) {
    // An int is no std::exception, so catching only that type would not be enough.
    on_capture_event([](CaptureEvent) { throw 1; });
    EXPECT_NO_THROW(report_capture_event(CaptureEvent::Lost));
    on_capture_event(nullptr);
}

}  // namespace
}  // namespace lorva::audio
