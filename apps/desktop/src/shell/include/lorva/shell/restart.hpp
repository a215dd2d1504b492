// Starting the program again in place of the running one.
#pragma once

#include "lorva/error.hpp"

namespace lorva::shell {

// Replaces the process with a fresh run of its own executable and arguments
// (/proc/self/exe, or the file now at its path when an update replaced it,
// and /proc/self/cmdline); returns only on failure, with the
// system's text. Call it once the exit handling is over, on the thread that
// ran the loop.
Status restart_program();

}  // namespace lorva::shell
