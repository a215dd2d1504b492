// The bodies of the eight history commands of the web interface.
//
// The command table runs them on a worker of its task pool, since they block
// on the store's lock, with the `History` of `AppState`. Each reads its
// arguments before touching the store. A result is the reply value (null for
// commands without one); an error is the text the page shows, SQLite's
// message or "meeting not found" from the export.
//
// history_set_accepted also counts an accepted suggestion for the meeting in
// progress.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

Reply history_list(AppState& state, const nlohmann::json& args);          // limit?: u32, cursor?: string
Reply history_get(AppState& state, const nlohmann::json& args);           // id: string → record or null
Reply history_search(AppState& state, const nlohmann::json& args);        // q: string, limit?: u32
Reply history_delete(AppState& state, const nlohmann::json& args);        // id: string
Reply history_clear(AppState& state, const nlohmann::json& args);         // no arguments
Reply history_name_speaker(AppState& state, const nlohmann::json& args);  // meetingId, speaker, name: string
Reply history_export(AppState& state, const nlohmann::json& args);        // id, format: string; translation?: bool
Reply history_set_accepted(AppState& state, const nlohmann::json& args);  // id: i64, accepted: bool

}  // namespace lorva::lib
