// A scripted capture module behind the real C interface, for watchdog tests.
#pragma once

#include <cstdint>
#include <deque>

namespace fake_capture {

void reset();
// Codes returned by the next starts, in order; 0 once the script runs out.
void script_start_codes(std::deque<int32_t> codes);
void set_health(int32_t health);  // reported while a session is active
// While held, lorva_capture_health blocks (until released) before answering.
void hold_health(bool hold);
bool wait_health_held();  // a health call is blocked now
// While held, lorva_capture_start blocks on entry, like a slow server.
void hold_start(bool hold);
bool wait_start_held();

// Delivers `frames` frames of `value` to the active session's callback.
bool deliver(intptr_t frames, float value);

int starts();
int stops();
bool active();
bool wait_stops(int count);

}  // namespace fake_capture
