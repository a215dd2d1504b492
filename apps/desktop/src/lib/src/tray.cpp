/*
 * Builds the tray icon's menu and routes its clicks, along with the global shortcuts, to shared
 * actions on the App. Menu entries are matched by id and shortcuts by their position in
 * kShortcuts, but overlay toggling, layout reset and unlocking go through the same helpers, so
 * both routes behave alike. The callbacks given to the shell hold the App by reference, so it must
 * outlive any call to them.
 */
#include "lorva/lib/tray.hpp"

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/commands/overlay.hpp"
#include "lorva/lib/features.hpp"
#include "lorva/lib/session.hpp"
#include "lorva/lib/startup.hpp"
#include "lorva/overlay/click_through.hpp"
#include "lorva/overlay/layout.hpp"
#include "lorva/overlay/windows.hpp"

namespace lorva::lib {
namespace {

using shell::MenuEntry;
using shell::MenuKind;

constexpr std::string_view kTray = "main";
constexpr std::string_view kFeaturePrefix = "f_";

MenuEntry item(std::string id, std::string title) { return {.kind = MenuKind::Item, .id = std::move(id), .title = std::move(title)}; }

MenuEntry check(std::string id, std::string title, bool checked, bool enabled = true) {
    return {.kind = MenuKind::Check, .id = std::move(id), .title = std::move(title), .enabled = enabled, .checked = checked};
}

MenuEntry separator() { return {.kind = MenuKind::Separator}; }

void toggle_overlays(App& app) {
    overlay::toggle(app.shell(), [&app] { show_overlays_for_features(app); });
}

void toggle_unlocked(App& app) { (void)overlay::set_interactive(app.shell(), !overlay::unlocked().load()); }

void reset_layout(App& app) {
    if (auto state = app.state()) (void)reset_overlay_layout(*state, nlohmann::json::object());
}

// Pause or resume a running session with the steps of the session commands
// (a resume also starts the silence watch afresh).
void flip_pause(App& app) {
    auto state = app.state();
    // Without a state or a running engine there is nothing to pause, so the shortcut does nothing.
    if (!state || !state->engine->is_running()) return;
    if (state->paused.get()) resume_session(app);
    else pause_session(app);
}

}  // namespace

TrayChecksSlot& tray_checks() {
    // Built on the first call and shared by every later one; lock its mutex before touching the
    // checks.
    static TrayChecksSlot slot;
    return slot;
}

// The ids must match those tested in on_tray_menu_event. The automatic suggestion entry keeps its
// own tick while the prompter is off: prompter false with prompter_auto true gives a ticked but
// disabled entry.
std::vector<MenuEntry> tray_menu(const settings::Features& f) {
    return {
        item("show", "Open Lorva"),
        separator(),
        check("f_transcript", "Live transcript", f.transcript),
        check("f_translation", "Translation", f.translation),
        check("f_prompter", "Prompter (what to say)", f.prompter),
        check("f_prompterAuto", "    Suggest automatically", f.prompter_auto, f.prompter),
        check("f_recording", "Record to history", f.recording),
        separator(),
        item("overlay", "Show / hide overlay  Alt+Super+S"),
        item("overlay_reset", "Reset window positions  Alt+Super+L"),
        item("overlay_move", "Scroll back in the overlay  Alt+Super+O"),
        separator(),
        item("quit", "Quit Lorva"),
    };
}

Status setup_tray(App& app) {
    // With no state to read settings from, every feature is shown as on.
    settings::Features features{true, true, true, true, true};
    if (auto state = app.state()) features = state->settings.with([](const settings::Settings& s) { return s.features; });
    shell::TrayDescription tray{.id = std::string(kTray), .tooltip = "Lorva", .menu = tray_menu(features)};
    // A failed creation returns before the slot is filled, so it never gets ids for a tray that
    // was not made.
    if (auto made = app.shell().create_tray(tray, [&app](const std::string& id) { on_tray_menu_event(app, id); }); !made)
        return made;
    auto& slot = tray_checks();
    std::lock_guard lock(slot.mutex);
    // These repeat the ids of the check entries in tray_menu; a new check entry has to be added in
    // both places.
    slot.checks = TrayChecks{{"f_transcript", "f_translation", "f_prompter", "f_prompterAuto", "f_recording"}};
    return {};
}

void on_tray_menu_event(App& app, std::string_view id) {
    if (id == "show") {
        show_main(app);
    } else if (id.starts_with(kFeaturePrefix)) {
        // The handler gets the bare feature name: "f_prompterAuto" arrives as "prompterAuto".
        toggle_feature(app, id.substr(kFeaturePrefix.size()));
    } else if (id == "quit") {
        // The exit's run event finishes the session, once, after cutting off
        // capture and call detection.
        app.shell().exit(0);
    } else if (id == "overlay") {
        toggle_overlays(app);
    } else if (id == "overlay_move") {
        toggle_unlocked(app);
    } else if (id == "overlay_reset") {
        reset_layout(app);
    }
}

Status register_shortcuts(App& app) {
    return app.shell().register_shortcuts(
        std::vector<std::string>(kShortcuts.begin(), kShortcuts.end()),
        [&app](const std::string& accelerator, bool pressed) { on_global_shortcut(app, accelerator, pressed); });
}

void on_global_shortcut(App& app, std::string_view accelerator, bool pressed) {
    // Acting on the release as well would run each toggle twice and undo it.
    if (!pressed) return;
    // The order of kShortcuts decides what each key does, so reordering that array rebinds the
    // actions.
    if (accelerator == kShortcuts[0]) {
        toggle_overlays(app);
    } else if (accelerator == kShortcuts[1]) {
        auto state = app.state();
        if (!state) return;
        // The request reaches the engine even when no session is running; only showing the
        // prompter window depends on that.
        state->engine->request_suggestion(std::nullopt);
        if (state->engine->is_running()) overlay::show_window(app.shell(), overlay::kPrompter, true);
    } else if (accelerator == kShortcuts[2]) {
        reset_layout(app);
    } else if (accelerator == kShortcuts[3]) {
        flip_pause(app);
    } else if (accelerator == kShortcuts[4]) {
        toggle_unlocked(app);
    }
}

}  // namespace lorva::lib
