// The bodies of the overlay window commands: stealth, saved bounds and their
// reset, opacity, the pages' clickable regions and unlocked mode.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// enabled: bool. Stores the switch (a failed save only warns "settings:
// stealth not saved"), then applies it to both windows: the shell's error,
// or "no overlay window".
Reply set_stealth(AppState& state, const nlohmann::json& args);
// Stores the calling window's outer frame: "prompter" as prompterBounds,
// any other window as bounds. Null without storing when the frame cannot be
// read; the store's error when the save fails (the bounds stay in memory).
Reply save_overlay_bounds(AppState& state, const nlohmann::json& args, std::string_view window);
// Forgets both saved frames and places both windows by the default layout;
// a failed save is the error and moves nothing.
Reply reset_overlay_layout(AppState& state, const nlohmann::json& args);
// opacity: u32. Only logged; the pages take it from the settings.
Reply set_overlay_opacity(AppState& state, const nlohmann::json& args);
// rects: a list of {x, y, w, h} or [x, y, w, h] in the calling window's page
// pixels; replaces its regions. A bad rectangle refuses the whole list.
Reply overlay_set_regions(AppState& state, const nlohmann::json& args, std::string_view window);
// interactive: bool. Unlocked mode on or off; the shell's error when a
// window cannot be made resizable.
Reply set_overlay_interactive(AppState& state, const nlohmann::json& args);
// Whether unlocked mode is on.
Reply overlay_interactive(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
