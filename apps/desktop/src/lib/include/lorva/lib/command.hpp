// The one shape of every command body: the shared state and the invocation's
// argument object in, the reply value or the error text the page shows out.
// A body reads its arguments with `Args` (lorva/lib/args.hpp) before it does
// anything else, and calls the modules' typed operations.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"

namespace lorva::lib {

struct AppState;

using Reply = Result<nlohmann::ordered_json>;
using Command = Reply (*)(AppState& state, const nlohmann::json& args);

// The error of a command the table does not have: "Command {name} not found".
// The pages take exactly this text, and no other, for a missing command, so
// that a real error that merely contains "not found" is never mistaken for
// one.
std::string unknown_command(std::string_view name);

}  // namespace lorva::lib
