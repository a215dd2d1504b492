// The one shape of every command body: the shared state and the invocation's
// argument object in, the reply value or the error text the page shows out.
// A body reads its arguments with `Args` (lorva/lib/args.hpp) before it does
// anything else, and calls the modules' typed operations.
#pragma once

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::lib {

struct AppState;

using Reply = Result<nlohmann::ordered_json>;
using Command = Reply (*)(AppState& state, const nlohmann::json& args);
// The same for the few commands that act on the window that called them:
// the shell supplies its label, never the page.
using WindowCommand = Reply (*)(AppState& state, const nlohmann::json& args, std::string_view window);

using shell::unknown_command;

// The reply of a command without a result: null, or the error's text.
inline Reply null_reply(const Status& done) {
    if (!done) return fail(done.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace lorva::lib
