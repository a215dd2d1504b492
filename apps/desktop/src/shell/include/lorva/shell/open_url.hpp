// Hands a link to the desktop's handler.
#pragma once

#include <string>

#include "lorva/error.hpp"

namespace lorva::shell {

// Starts `xdg-open` (looked up in PATH) with `url` as its one argument: an
// argument list, never a shell, so nothing in the link is interpreted. Waits
// for it no longer than the launch settle time (lorva/spawn.hpp); its exit is
// collected in the background so that it leaves no zombie. The error is the
// system's text ("No such file or directory") when it cannot be started, and
// "the browser did not start (exit {status})" when it ends with a failure
// within that time. Which links may be opened is the caller's decision. Any
// thread but the main one: it blocks up to the settle time.
Status open_url(const std::string& url);

}  // namespace lorva::shell
