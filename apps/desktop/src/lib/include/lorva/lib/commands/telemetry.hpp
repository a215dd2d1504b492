// The bodies of the two commands through which the pages report to the
// usage events and the crash reports. Both run in the dispatcher call and
// answer null.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// surface: string. Sends "upgrade_clicked" with the sanitised surface.
Reply track_upgrade_clicked(AppState& state, const nlohmann::json& args);
// kind: string; name?, location?: string; props?: any JSON. Reports the
// page's error through crash::report_ui_error (absent name "error", absent
// location "unknown").
Reply report_error(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
