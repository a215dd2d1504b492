// The command table: every command the pages may invoke, by name, with how
// it runs and its body. A name whose body this build does not have yet is
// listed without one and answered like a name that does not exist.
#pragma once

#include <span>
#include <string_view>

#include "lorva/lib/command.hpp"

namespace lorva::lib {

enum class Run {
    Now,   // in the dispatcher call, on the main thread
    Task,  // on a worker of the shell's pool; may block on the service
    // On the shell's control worker, in order: for what must take effect at
    // once however busy the pool is; may wait for the engine, not the service.
    Control,
    // On the shell's launch worker, in order: for handing a link or the sound
    // settings to the desktop, which no call to the service may hold up.
    Launch,
};

struct CommandEntry {
    std::string_view name;
    Run run;
    Command body;  // null: not offered by this build
    // False for the commands that end the process when they succeed
    // (`restart_app`): only an error is answered.
    bool replies_on_success = true;
    // Instead of `body`, for a command about its calling window.
    WindowCommand window_body = nullptr;
};

// Every command, in name order.
std::span<const CommandEntry> command_table();

// The entry of `name` (compared byte for byte) when this build offers it,
// else null.
const CommandEntry* find_command(std::string_view name);

// Runs the body of `name` on the calling thread as if `window` had called
// it; a name this build does not offer fails with `unknown_command(name)`.
Reply invoke(AppState& state, std::string_view name, const nlohmann::json& args, std::string_view window = "main");

}  // namespace lorva::lib
