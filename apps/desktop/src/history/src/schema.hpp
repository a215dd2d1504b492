// The database schema and its one migration.
#pragma once

#include "connection.hpp"

namespace lorva::history {

// Creates whatever is missing of the schema, then adds the speaker column to
// databases made before utterances had one. Running it again changes nothing.
// Errors: "history schema", "history migrations".
Status init_schema(Connection& connection);

}  // namespace lorva::history
