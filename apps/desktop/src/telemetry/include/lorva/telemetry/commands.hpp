// Bodies of the two commands of this module; the command table decodes the
// arguments and replies null.
#pragma once

#include "lorva/telemetry/telemetry.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lorva::telemetry {

// "upgrade_clicked" with the sanitised surface.
void track_upgrade_clicked(const Telemetry& telemetry, std::string_view surface);

// A page's error: an absent name is "error", an absent location "unknown".
void report_error(std::string_view kind, const std::optional<std::string>& name,
                  const std::optional<std::string>& location, const std::optional<nlohmann::json>& props);

}  // namespace lorva::telemetry
