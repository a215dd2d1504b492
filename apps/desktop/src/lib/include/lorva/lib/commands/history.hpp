// The bodies of the eight history commands of the web interface.
//
// The command table of the shell calls them with the `History` it holds and
// the invocation's argument object (camelCase keys; an optional key may be
// absent or null), on a worker of its task pool, since they block on the
// store's lock. Each checks its arguments before touching the store: a missing
// required key or a value of the wrong type or range is refused with
// "invalid args `{key}` for command `{command}`: {reason}". A result is the
// reply value (null for commands without one); an error is the text the page
// shows, SQLite's message or "meeting not found" from the export.
//
// history_set_accepted only stores the flag; counting the accepted suggestion
// for the meeting in progress is the caller's part.
#pragma once

#include "lorva/error.hpp"
#include "lorva/history/history.hpp"
#include "lorva/history/records.hpp"

namespace lorva::history {

Result<Json> history_list(History& history, const Json& args);          // limit?: u32, cursor?: string
Result<Json> history_get(History& history, const Json& args);           // id: string → record or null
Result<Json> history_search(History& history, const Json& args);        // q: string, limit?: u32
Result<Json> history_delete(History& history, const Json& args);        // id: string
Result<Json> history_clear(History& history, const Json& args);         // no arguments
Result<Json> history_name_speaker(History& history, const Json& args);  // meetingId, speaker, name: string
Result<Json> history_export(History& history, const Json& args);        // id, format: string; translation?: bool
Result<Json> history_set_accepted(History& history, const Json& args);  // id: i64, accepted: bool

}  // namespace lorva::history
