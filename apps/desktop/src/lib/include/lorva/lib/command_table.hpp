// The command table: every command body by the name the pages invoke it with.
// Whether a command runs in the dispatcher call or as a task of the shell's
// pool is the dispatcher's choice; the table only finds and runs the body.
#pragma once

#include <span>
#include <string_view>

#include "lorva/lib/command.hpp"

namespace lorva::lib {

struct CommandEntry {
    std::string_view name;
    Command body;
};

// Every registered command, in name order.
std::span<const CommandEntry> command_table();

// The body registered under `name`, or null.
Command find_command(std::string_view name);

// Runs the body of `name` on the calling thread; a name the table does not
// have fails with `unknown_command(name)`.
Reply invoke(AppState& state, std::string_view name, const nlohmann::json& args);

}  // namespace lorva::lib
