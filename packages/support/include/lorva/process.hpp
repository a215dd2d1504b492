// Set-up of the process itself, done once by the program's main before any
// thread starts.
#pragma once

#include "lorva/error.hpp"

namespace lorva {

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of killing the process with SIGPIPE. The sound server, the service
// and any helper process may vanish at any moment; the code that writes to
// them handles the error, so the signal must never end the program.
Status ignore_broken_pipe();

}  // namespace lorva
