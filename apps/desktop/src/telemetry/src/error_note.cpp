/*
 * Pairs the given time, as text, with the cleaned error code, or "unknown" when sanitize_tag
 * rejects it.
 */
#include "lorva/telemetry/error_note.hpp"

#include "lorva/telemetry/props.hpp"
#include "lorva/telemetry/time_text.hpp"

namespace lorva::telemetry {

ErrorNote make_error_note(std::string_view code, std::chrono::system_clock::time_point now) {
    return {utc_seconds_z(now), sanitize_tag(code).value_or("unknown")};
}

}  // namespace lorva::telemetry
