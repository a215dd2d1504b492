// Starting a helper program that outlives the call: a settings window, a
// link handler.
#pragma once

#include <string>
#include <vector>

#include "lorva/error.hpp"

namespace lorva {

// Starts `argv` (argv[0] looked up in PATH) as an argument list, never
// through a shell, and does not wait for it. The program gets default
// handling and no mask for the signals this process changes (quit signals,
// SIGPIPE). Its exit is collected by a short "lorva-reap" thread that ends
// with it, so it leaves no zombie. The error is the system's text ("No such
// file or directory"). Any thread.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace lorva
