// The two UTC time texts of this module.
#pragma once

#include <chrono>
#include <string>

namespace lorva::telemetry {

// RFC 3339 in UTC with "+00:00" and the fewest of 0, 3, 6 or 9 fraction
// digits that represent the instant exactly (usage events).
std::string utc_event_time(std::chrono::system_clock::time_point t);

// RFC 3339 in UTC, whole seconds, suffix "Z" (the recent-error ring, crash
// reports).
std::string utc_seconds_z(std::chrono::system_clock::time_point t);

}  // namespace lorva::telemetry
