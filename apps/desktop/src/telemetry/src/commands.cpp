/*
 * Passes both commands straight on with their strings unchecked: report_ui_error reduces a page's
 * texts to tokens and makes both the crash report and the usage event from them.
 */
#include "lorva/telemetry/commands.hpp"

#include "lorva/crash/crash.hpp"
#include "lorva/telemetry/events.hpp"

namespace lorva::telemetry {

void track_upgrade_clicked(const Telemetry& telemetry, std::string_view surface) {
    events::upgrade_clicked(telemetry, surface);
}

void report_error(std::string_view kind, const std::optional<std::string>& name,
                  const std::optional<std::string>& location, const std::optional<nlohmann::json>& props) {
    crash::report_ui_error(kind, name.value_or("error"), location.value_or("unknown"), props);
}

}  // namespace lorva::telemetry
