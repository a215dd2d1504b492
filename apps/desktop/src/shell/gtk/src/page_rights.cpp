/*
 * Answers what a page may do by looking names up in fixed tables: which window labels have rights,
 * which group and operation pairs they share, and which pair each bridge operation needs. A posted
 * text goes through parse_page_message for its operation name, requirement_of turns that name into
 * a pair, and operation_granted tells whether a window label holds the pair. These functions do
 * not call one another, so joining the steps is left to the caller. The tables are compile-time
 * constants and no call changes state.
 */
#include "page_rights.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace lorva::shell::gtk {
namespace {

using Grant = std::pair<std::string_view, std::string_view>;

// The shell's core groups with their default grants, seven further window
// operations, the two file dialogs, two file operations and the global
// shortcuts.
constexpr std::array kGranted = std::to_array<Grant>({
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"}, {"app", "register_listener"},
    {"app", "remove_listener"}, {"app", "supports_multiple_windows"}, {"app", "version"}, {"app", "shell_version"},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"}, {"menu", "is_checked"},
    {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"}, {"menu", "popup"}, {"menu", "prepend"},
    {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "set_accelerator"}, {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_checked"}, {"menu", "set_enabled"},
    {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"}, {"path", "join"},
    {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"resources", "close"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_icon_with_as_template"}, {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"}, {"tray", "set_temp_dir_path"}, {"tray", "set_title"},
    {"tray", "set_tooltip"}, {"tray", "set_visible"},
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"}, {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "activity_name"}, {"window", "available_monitors"}, {"window", "current_monitor"},
    {"window", "cursor_position"}, {"window", "get_all_windows"}, {"window", "hide"}, {"window", "inner_position"},
    {"window", "inner_size"}, {"window", "internal_toggle_maximize"}, {"window", "is_always_on_top"},
    {"window", "is_closable"}, {"window", "is_decorated"}, {"window", "is_enabled"}, {"window", "is_focused"},
    {"window", "is_fullscreen"}, {"window", "is_maximizable"}, {"window", "is_maximized"},
    {"window", "is_minimizable"}, {"window", "is_minimized"}, {"window", "is_resizable"}, {"window", "is_visible"},
    {"window", "monitor_from_point"}, {"window", "outer_position"}, {"window", "outer_size"},
    {"window", "primary_monitor"}, {"window", "scale_factor"}, {"window", "scene_identifier"},
    {"window", "set_always_on_top"}, {"window", "set_ignore_cursor_events"}, {"window", "set_position"},
    {"window", "show"}, {"window", "start_dragging"}, {"window", "start_resize_dragging"}, {"window", "theme"},
    {"window", "title"},
    {"dialog", "open"}, {"dialog", "save"},
    {"fs", "read_text_file"}, {"fs", "write_text_file"},
    {"global_shortcut", "is_registered"}, {"global_shortcut", "register"}, {"global_shortcut", "unregister"},
});
// A change to the table has to change this number as well, or the build stops.
static_assert(kGranted.size() == 106);

constexpr std::array<std::string_view, 3> kWindows = {"main", "overlay", "prompter"};

// The bridge's operations and the grant each needs.
constexpr std::array kBridgeOps = std::to_array<std::pair<std::string_view, Requirement>>({
    {"invoke", {"", ""}},
    {"emit_to", {"event", "emit_to"}},
    {"start_dragging", {"window", "start_dragging"}},
    {"start_resize_dragging", {"window", "start_resize_dragging"}},
    {"toggle_maximize", {"window", "internal_toggle_maximize"}},
    {"open_dialog", {"dialog", "open"}},
    {"save_dialog", {"dialog", "save"}},
    {"read_text_file", {"fs", "read_text_file"}},
    {"write_text_file", {"fs", "write_text_file"}},
});

}  // namespace

bool operation_granted(std::string_view label, std::string_view group, std::string_view op) {
    // An unlisted label is refused before the grants are searched, whatever it asks for.
    if (std::find(kWindows.begin(), kWindows.end(), label) == kWindows.end()) return false;
    // Group and operation must both match exactly: "window" with "show" is found, while "window"
    // with "close" is not in the table and gives false.
    return std::find(kGranted.begin(), kGranted.end(), Grant{group, op}) != kGranted.end();
}

std::size_t granted_operation_count() { return kGranted.size(); }

bool is_own_address(std::string_view uri) {
    constexpr std::string_view kOrigin = "lorva://localhost";
    if (!uri.starts_with(kOrigin)) return false;
    uri.remove_prefix(kOrigin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

Result<PageMessage> parse_page_message(std::string_view text) {
    // With exceptions turned off by the last argument, malformed text yields a discarded value
    // instead of throwing.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return fail("a bridge message must be a JSON object");
    auto op = message.find("op");
    // An object such as {"op": 5} stops here, since get<std::string> would throw on a number. A
    // name the bridge does not know still passes; requirement_of tells those apart.
    if (op == message.end() || !op->is_string()) return fail("a bridge message must name its operation");
    // Braced initialisers run left to right, so the name is copied out before the object that `op`
    // points into is moved away.
    return PageMessage{op->get<std::string>(), std::move(message)};
}

std::optional<Requirement> requirement_of(std::string_view bridge_op) {
    for (const auto& [name, requirement] : kBridgeOps)
        if (name == bridge_op) return requirement;
    // No value means an unknown operation, unlike "invoke", whose table entry makes it return a
    // Requirement.
    return std::nullopt;
}

}  // namespace lorva::shell::gtk
