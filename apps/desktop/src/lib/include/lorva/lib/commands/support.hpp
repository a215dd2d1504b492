// The problem-report commands: the diagnostics preview and the report filed
// as a support ticket against the signed-in account. Both run as tasks:
// gathering blocks (the permission probe may take up to 10 s, the log file is
// read) and sending blocks on the service.
#pragma once

#include "lorva/lib/command.hpp"
#include "lorva/support/diagnostics.hpp"

namespace lorva::lib {

// Copies each part of the shared state under its own lock, one at a time,
// and asks the capture module, the speech route, the log file and the
// system for the rest. Holds no lock while it asks. Never fails.
support::Diagnostics collect_diagnostics(AppState& state);

// No arguments. The block rendered with the full budget; never fails.
Reply support_diagnostics(AppState& state, const nlohmann::json& args);
// report: string; doing?: string. {"id", "rateLimited"}; a refusal for too
// many reports is a reply with an empty id, not an error.
Reply support_send(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
