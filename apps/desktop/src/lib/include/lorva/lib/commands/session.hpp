// The bodies of the session commands. start_session runs as a task (it waits
// for the service); stop_session on the shell's control worker (it waits for
// the engine to stop, and must not queue behind the pool's tasks); the others
// run in the dispatcher call. Bad arguments are answered before anything
// happens.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// targetLang: string, sourceLang?: string, presetId?: string. Null, or the
// text of why the session did not start.
Reply start_session(AppState& state, const nlohmann::json& args);
// Replies null once the engine has stopped; the summary comes later.
Reply stop_session(AppState& state, const nlohmann::json& args);
Reply pause_session(AppState& state, const nlohmann::json& args);
Reply resume_session(AppState& state, const nlohmann::json& args);
// The state text.
Reply engine_state(AppState& state, const nlohmann::json& args);
// targetLang: string, sourceLang?: string. "no session is running" without one.
Reply set_session_languages(AppState& state, const nlohmann::json& args);
// id: string, mode: string ("shorter", "longer", anything else an alternative).
Reply regenerate(AppState& state, const nlohmann::json& args);
// hint?: string. Asks the service for a suggestion now (nothing happens
// without a session); never fails.
Reply request_suggestion(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
