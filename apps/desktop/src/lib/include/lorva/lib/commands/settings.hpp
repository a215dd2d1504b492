// The bodies of the settings commands.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// The current settings record.
Reply get_settings(AppState& state, const nlohmann::json& args);
// settings: a whole record. Replaces and saves it and switches usage events
// by it; then "overlay_settings" and "features" go out, a changed switch set
// is applied and a changed launch at login follows. A failed save puts the
// previous record and usage-event switch back and is the error.
Reply set_settings(AppState& state, const nlohmann::json& args);
// name: string, on: bool. The five switches after the change.
Reply set_feature(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
