// The desktop shell as the application sees it: the main thread and its
// event loop, a pool for commands that run as tasks, windows by label, events
// to the pages, the tray, global shortcuts and a few system services. Two
// implementations: the GTK/WebKit one of the desktop and a headless one for
// tests (lorva/shell/headless.hpp). No GTK type appears here.
//
// Threads. Every method may be called from any thread unless its comment
// says otherwise. Events, tray titles and menu marks are posted to the main
// thread and never wait. Window operations called off the main thread are
// carried out on it and wait for the answer: never call one while holding a
// lock that the main thread may take. On the main thread they run inline.
// A window, tray or menu item that does not exist is an error ("no window
// overlay"), except where a method says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"

namespace lorva::shell {

// A command invoked by a page: its name, its argument object (camelCase
// keys), the label of the calling window and the one-shot reply, which may
// be called from any thread. A reply that is never called leaves the page's
// call pending (`restart_app`).
struct Invocation {
    std::string command;
    nlohmann::json args;
    std::string window;
    std::function<void(Result<nlohmann::ordered_json>)> reply;
};

// Returns false for a command it does not know; the shell then replies
// "Command {name} not found". Called on the main thread.
using CommandHandler = std::function<bool(Invocation&)>;

enum class RunEvent {
    Ready,  // the loop runs; the set-up has not run yet
    Exit,   // the application is about to exit (quit, exit(), restart())
};

struct Position {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Positions and sizes of windows and monitors are physical screen pixels;
// `scale` turns the pages' logical pixels into them.
struct Monitor {
    Position position;
    Size size;
    double scale = 1.0;
    bool operator==(const Monitor&) const = default;
};

enum class MenuKind { Item, Check, Separator };

struct MenuEntry {
    MenuKind kind = MenuKind::Item;
    std::string id;  // empty for a separator
    std::string title;
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuEntry&) const = default;
};

struct TrayDescription {
    std::string id;
    std::string tooltip;
    std::vector<MenuEntry> menu;
    bool icon_as_template = true;    // the default window icon drawn as a monochrome mask
    bool menu_on_left_click = true;
};

class Shell {
public:
    virtual ~Shell() = default;

    // --- threads and run time -------------------------------------------

    virtual bool on_main_thread() const = 0;
    // Queues `fn` for the main thread; never waits, also on the main thread.
    virtual void post_main(std::function<void()> fn) = 0;
    // Runs `fn` on the main thread and waits for it (inline when called there).
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Runs `fn` on a worker of the command pool; never waits. Tasks may
    // block on the network; several run at once.
    virtual void spawn_task(std::function<void()> fn) = 0;
    // Runs `fn` on the one "lorva-control" worker, after the control jobs
    // queued before it; never waits. For what must not queue behind the
    // pool's tasks (stopping a session); `fn` must not wait on the pool.
    virtual void spawn_control(std::function<void()> fn) = 0;
    // Runs `fn` on the one "lorva-launch" worker, after the launch jobs
    // queued before it; never waits. For handing a link or a settings
    // program to the desktop, which no call to the service may hold up;
    // `fn` waits at most for a launch to settle, never on the pool.
    virtual void spawn_launch(std::function<void()> fn) = 0;
    // Runs `fn` on a worker thread of its own and waits for it to return.
    // Fails with the shell's text when the worker cannot be started or `fn`
    // ends with an exception. Never call it on the main thread.
    virtual Status run_blocking(std::function<void()> fn) = 0;

    // --- loop -------------------------------------------------------------

    // Installs the handler of page commands; call before run().
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Runs the event loop on the calling thread, which becomes the main
    // thread: `setup` runs first, on the main thread; an error from it ends
    // the loop and run() returns that error. `on_event` hears every run
    // event on the main thread. Returns the exit code once the loop ends.
    virtual Result<int> run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) = 0;
    // Ends the loop with `code` after the Exit run event. Never waits.
    virtual void exit(int code) = 0;
    // As exit(0), and the run then starts the program again with its own
    // arguments (restart_program, lorva/shell/restart.hpp).
    virtual void restart() = 0;
    // Whether the loop ended through restart().
    virtual bool restart_requested() const = 0;

    // --- events -----------------------------------------------------------

    // Sends `event` with `payload` to every window (emit_all) or to one. The
    // payload reaches the page as JSON text, its key order kept.
    virtual Status emit_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    virtual Status emit_to(std::string_view window, std::string_view event,
                           const nlohmann::ordered_json& payload) = 0;

    // --- windows by label ("main", "overlay", "prompter") -------------------

    virtual bool has_window(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    // Clicks pass through the window to what lies below.
    virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
    virtual Status set_always_on_top(std::string_view label, bool on) = 0;
    virtual Status set_visible_on_all_workspaces(std::string_view label, bool on) = 0;
    // Keeping a window out of screen capture does not exist on X11: turning
    // it on fails, turning it off succeeds.
    virtual Status set_content_protection(std::string_view label, bool on) = 0;
    virtual Status set_resizable(std::string_view label, bool on) = 0;
    virtual Result<Position> outer_position(std::string_view label) = 0;
    virtual Result<Size> outer_size(std::string_view label) = 0;
    virtual Result<double> scale_factor(std::string_view label) = 0;
    virtual Status set_position(std::string_view label, Position position) = 0;
    virtual Status set_size(std::string_view label, Size size) = 0;
    // Runs a script in the window's page (fixed scripts of our own only); a
    // window still loading its first page runs it once that page has loaded.
    virtual Status eval_script(std::string_view label, std::string script) = 0;

    // --- monitors and pointer -----------------------------------------------

    virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<Position> cursor_position() = 0;

    // --- tray -------------------------------------------------------------

    // Builds the tray; `on_menu` is called on the main thread with the id of
    // the clicked entry.
    virtual Status create_tray(const TrayDescription& description, std::function<void(const std::string& id)> on_menu) = 0;
    virtual bool has_tray(std::string_view id) = 0;
    // Shows `title` beside the tray icon; nothing removes it.
    virtual Status set_tray_title(std::string_view id, std::optional<std::string> title) = 0;
    // Changing a mark does not call the menu handler.
    virtual Status set_menu_checked(std::string_view item, bool checked) = 0;
    virtual Status set_menu_enabled(std::string_view item, bool enabled) = 0;

    // --- global shortcuts ---------------------------------------------------

    // Binds every accelerator ("<Alt><Super>s") or none: when one cannot be
    // bound, those bound so far are released and the error names it.
    // `handler` is called on the main thread with the accelerator and
    // whether the key went down.
    virtual Status register_shortcuts(std::vector<std::string> accelerators,
                                      std::function<void(const std::string& accelerator, bool pressed)> handler) = 0;

    // --- system -------------------------------------------------------------

    // Launch at login (an XDG autostart entry that starts the program
    // without arguments).
    virtual Result<bool> autostart_enabled() = 0;
    virtual Status set_autostart(bool on) = 0;
    // Opens a link with the desktop's handler (xdg-open, given the link as
    // its one argument; no shell). Waits only for an early failing exit, up
    // to the launch settle time (lorva/spawn.hpp): not on the main thread.
    // The error is the system's text, or "the browser did not start (exit
    // {status})".
    virtual Status open_url(const std::string& url) = 0;
    // ${XDG_DATA_HOME:-~/.local/share}/me.lorva.desktop, created with mode
    // 0700; nothing when it cannot be resolved or created.
    virtual std::optional<std::filesystem::path> app_data_dir() = 0;
    // Whether the user picked `path` in a file dialog or dropped it on a
    // window during this run: the only local files a page may hand to us.
    virtual bool is_user_granted(const std::filesystem::path& path) = 0;
};

// "Command {name} not found": the pages take exactly this text, and no
// other, for a command that the host does not offer.
std::string unknown_command(std::string_view name);

}  // namespace lorva::shell
