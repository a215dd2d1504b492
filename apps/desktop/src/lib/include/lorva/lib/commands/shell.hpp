// The bodies of the commands that ask the desktop for something.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

inline constexpr std::string_view kOnlyWebLinks = "only http(s) links are opened";

// Task: the handler is watched briefly for an early failing exit. url:
// string. Opens an "http://" or "https://" link (exact lower-case prefixes)
// in the user's browser; anything else fails with kOnlyWebLinks, a browser
// that cannot be started with the system's text, one that fails at once
// with "the browser did not start (exit {status})".
Reply open_external(AppState& state, const nlohmann::json& args);
// Exits through the usual exit handling and starts the program again; only
// an error is ever answered.
Reply restart_app(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
