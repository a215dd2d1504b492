// The tray icon with its menu and the five global shortcuts (Alt+Super with
// S, Space, L, P, O): the main window, the feature switches, the overlays,
// suggestions, pause and quit.
//
// Threads: the handlers and setup_tray run on the main thread. The tray
// checks' lock is held only to store or update the five check items.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorva/error.hpp"
#include "lorva/lib/app.hpp"
#include "lorva/settings/settings.hpp"

namespace lorva::lib {

// The menu ids of the five check items, in switch order.
struct TrayChecks {
    std::array<std::string, 5> items;
};

// TRAY_CHECKS: empty until the tray is built.
struct TrayChecksSlot {
    std::mutex mutex;
    std::optional<TrayChecks> checks;
};
TrayChecksSlot& tray_checks();

// The thirteen menu entries for the switches `features`.
std::vector<shell::MenuEntry> tray_menu(const settings::Features& features);

// Builds the tray "main" (tooltip "Lorva", menu on left click) and fills
// the tray checks; the shell's error fails it.
Status setup_tray(App& app);

void on_tray_menu_event(App& app, std::string_view id);

// The accelerators in registration order, as the shell binds them.
inline constexpr std::array<std::string_view, 5> kShortcuts{
    "<Alt><Super>s", "<Alt><Super>space", "<Alt><Super>l", "<Alt><Super>p", "<Alt><Super>o"};

// Binds the five shortcuts to on_global_shortcut; every one or none.
Status register_shortcuts(App& app);

void on_global_shortcut(App& app, std::string_view accelerator, bool pressed);

}  // namespace lorva::lib
