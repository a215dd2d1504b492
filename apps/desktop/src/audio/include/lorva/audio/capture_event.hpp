// How capture sources tell the shell that capture broke: `Restarted` (and was
// restored) or `Lost` (the source gave up).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace lorva::audio {

enum class CaptureEvent : uint8_t { Restarted, Lost };

std::string_view capture_event_name(CaptureEvent event);  // "Restarted", "Lost"

// Calls the installed handler, if any, with the event; without one the event
// is dropped. Any thread. The handler runs with the handler lock held: it must
// neither install a handler nor report an event.
void report_capture_event(CaptureEvent event);

// Installs the one handler, replacing (and destroying) the one before. An
// empty function removes it.
void on_capture_event(std::function<void(CaptureEvent)> handler);

}  // namespace lorva::audio
