// What a page may ask of the shell beyond the program's commands: one set of
// granted operations for the three windows of our own pages, and the paths
// of page messages. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"

namespace lorva::shell::gtk {

// Whether `group`'s operation `op` ("window", "start_dragging") is granted to
// the window `label`. Only "main", "overlay" and "prompter" have rights.
bool operation_granted(std::string_view label, std::string_view group, std::string_view op);

// How many operations are granted (the same for each of the three windows).
std::size_t granted_operation_count();

// Whether `uri` is one of our pages: "lorva://localhost" followed by "/",
// "?", "#" or nothing.
bool is_own_address(std::string_view uri);

// One message that a page's bridge object posts: its operation and fields.
struct PageMessage {
    std::string op;
    nlohmann::json fields;  // the whole message object
};

// Parses the JSON text that the bridge posts: an object with a text "op".
Result<PageMessage> parse_page_message(std::string_view text);

// The shell group and operation that a bridge operation needs, or none when
// the bridge has no such operation: ("invoke" is the program's own and needs
// no grant: both empty).
struct Requirement {
    std::string_view group;
    std::string_view op;
};
std::optional<Requirement> requirement_of(std::string_view bridge_op);

}  // namespace lorva::shell::gtk
