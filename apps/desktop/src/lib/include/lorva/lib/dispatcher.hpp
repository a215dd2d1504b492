// The handler of every command a page invokes: finds the command in the
// table, runs it now (on the main thread, replying before it returns), as
// a task of the shell's pool or on its control or launch worker, and sends
// the body's reply. A command that arrives before the set-up has built the
// state is refused with `kStateNotManaged` and its body does not run.
#pragma once

#include "lorva/lib/app.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::lib {

inline constexpr std::string_view kStateNotManaged = "state not managed: the application is still starting";

// False for a name this build does not offer (the shell then answers
// "Command {name} not found"); otherwise the reply is taken care of.
// Called on the main thread.
bool command_dispatcher(App& app, shell::Invocation& invocation);

}  // namespace lorva::lib
