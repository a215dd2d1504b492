// A shell without a display, for tests. Its threads are real: a main thread
// "lorva-main" that runs the loop from construction to destruction, a pool of
// four "lorva-task" workers, one "lorva-control" and one "lorva-launch"
// worker, and a thread per run_blocking call, so waits, orderings and
// deadlocks behave as in the desktop shell. The windows, tray,
// shortcuts, monitors, cursor and launch at login are models that a test
// reads and drives; links are recorded, never opened.
//
// Differences from the desktop shell that tests may rely on:
// - run() does not turn the caller into the main thread: it posts the set-up
//   to "lorva-main" and blocks until exit. start() + wait_exit() do the same
//   in two steps. An error from the set-up ends the run without an Exit event.
// - The loop keeps serving posts after exit (until destruction), so nothing
//   posted late waits forever.
// - Clicking a check entry of the tray flips its mark before the menu
//   handler runs, as a check item of a real menu does.
//
// Threads. Every method may be called from any thread. The window models live
// on the main thread: window() and the window operations reach them there
// (inline on it, waiting from elsewhere).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/shell/app_context.hpp"
#include "lorva/shell/granted_paths.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::shell {

// An event as a page would have received it; `window` is "*" for emit_all.
struct LoggedEvent {
    std::string window;
    std::string event;
    nlohmann::ordered_json payload;
};

// A window as the shell shows it. Positions and sizes are physical pixels.
struct WindowModel {
    WindowDescription description;
    bool visible = false;
    bool focused = false;
    Position position;
    Size size;
    double scale = 1.0;
    bool ignore_cursor_events = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool resizable = true;
    std::vector<std::string> scripts;  // eval_script calls, in order
};

struct TrayModel {
    TrayDescription description;  // its menu carries the current marks and enabled states
    std::optional<std::string> title;
};

// The desktop services a headless shell may hand to the real system instead
// of its models: launch at login and opening links. Tests leave them empty.
struct SystemServices {
    std::function<Result<bool>()> autostart_enabled;
    std::function<Status(bool on)> set_autostart;
    std::function<Status(const std::string& url)> open_url;
};

class HeadlessShell final : public Shell {
public:
    static constexpr auto kWaitTimeout = std::chrono::seconds(30);

    // The windows of `context`, as they are at start, on one 1920 × 1080
    // monitor at scale 1. `app_data_dir`, when given, is what app_data_dir()
    // creates (mode 0700) and returns.
    HeadlessShell(const AppContext& context, std::optional<std::filesystem::path> app_data_dir,
                  SystemServices system = {});
    // Stops the pool (queued tasks are dropped, running ones finish) and the
    // main thread. A task blocked for ever blocks the destructor.
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    // --- Shell --------------------------------------------------------------

    bool on_main_thread() const override;
    void post_main(std::function<void()> fn) override;
    void run_on_main(std::function<void()> fn) override;
    void spawn_task(std::function<void()> fn) override;
    void spawn_control(std::function<void()> fn) override;
    void spawn_launch(std::function<void()> fn) override;
    Status run_blocking(std::function<void()> fn) override;

    void set_command_handler(CommandHandler handler) override;
    Result<int> run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) override;
    void exit(int code) override;
    void restart() override;

    Status emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
    Status emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) override;

    bool has_window(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Status set_always_on_top(std::string_view label, bool on) override;
    Status set_visible_on_all_workspaces(std::string_view label, bool on) override;
    Status set_content_protection(std::string_view label, bool on) override;
    Status set_resizable(std::string_view label, bool on) override;
    Result<Position> outer_position(std::string_view label) override;
    Result<Size> outer_size(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Status set_position(std::string_view label, Position position) override;
    Status set_size(std::string_view label, Size size) override;
    Status eval_script(std::string_view label, std::string script) override;

    Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override;
    Result<std::vector<Monitor>> monitors() override;
    Result<Position> cursor_position() override;

    Status create_tray(const TrayDescription& description, std::function<void(const std::string& id)> on_menu) override;
    bool has_tray(std::string_view id) override;
    Status set_tray_title(std::string_view id, std::optional<std::string> title) override;
    Status set_menu_checked(std::string_view item, bool checked) override;
    Status set_menu_enabled(std::string_view item, bool enabled) override;

    Status register_shortcuts(std::vector<std::string> accelerators,
                              std::function<void(const std::string& accelerator, bool pressed)> handler) override;

    Result<bool> autostart_enabled() override;
    Status set_autostart(bool on) override;
    Status open_url(const std::string& url) override;
    std::optional<std::filesystem::path> app_data_dir() override;
    bool is_user_granted(const std::filesystem::path& path) override;

    // --- driving the run ------------------------------------------------------

    // Posts the Ready event and `setup` to the main thread and returns at
    // once. Fails when the run has started before.
    Status start(std::function<Status()> setup, std::function<void(RunEvent)> on_event);
    // Blocks until exit() or restart() has been handled (the code) or the
    // set-up failed (its error).
    Result<int> wait_exit();
    bool restart_requested() const override;
    // Waits until the main thread has handled everything posted before.
    void flush();

    // A page of `window` calls `command`: the invocation goes to the command
    // handler on the main thread; a handler that does not know the command
    // (or none installed) gives "Command {name} not found". The future holds
    // the first reply.
    std::future<Result<nlohmann::ordered_json>> invoke(std::string command, nlohmann::json args,
                                                       std::string window = "main");

    // --- events ---------------------------------------------------------------

    std::vector<LoggedEvent> events() const;
    std::vector<LoggedEvent> events_named(std::string_view event) const;
    // Waits until at least `count` events named `event` are logged (or the
    // timeout passes) and returns those logged by then.
    std::vector<LoggedEvent> wait_events(std::string_view event, std::size_t count,
                                         std::chrono::milliseconds timeout = kWaitTimeout) const;
    void clear_events();

    // --- models ---------------------------------------------------------------

    Result<WindowModel> window(std::string_view label);
    // A change of display scale for one window (its size keeps its physical pixels).
    Status set_window_scale(std::string_view label, double scale);
    void set_monitors(std::vector<Monitor> monitors, std::size_t primary_index = 0);
    void set_cursor(Position position);

    std::optional<TrayModel> tray(std::string_view id) const;
    // The user clicks a menu entry: an unknown or disabled entry is an error;
    // otherwise the handler runs on the main thread (this call waits for it
    // unless it is made there).
    Status click_menu(std::string_view id);

    std::vector<std::string> shortcuts() const;
    // The user presses (or releases) a registered accelerator; the handler
    // runs on the main thread (this call waits for it unless it is made there).
    Status press(std::string_view accelerator, bool pressed);

    std::vector<std::string> opened_urls() const;
    void grant_path(const std::filesystem::path& path);

    // The next call of operation `op` (the Shell method's name: "create_tray",
    // "register_shortcuts", "set_autostart", "show_window", "open_url",
    // "emit_all", "run_blocking", …) fails with `text` and changes nothing.
    // "app_data_dir" makes the next call give none.
    void fail_next(std::string op, std::string text);
    // The next call of operation `op` throws std::runtime_error(`text`), as a
    // library under the desktop shell may.
    void throw_next(std::string op, std::string text);

private:
    struct Loop;
    struct Pool;

    std::optional<std::string> take_failure(std::string_view op);
    // Runs `fn` on the window model of `label` on the main thread.
    template <class T>
    Result<T> with_window(std::string_view op, std::string_view label, std::function<Result<T>(WindowModel&)> fn);
    Status log_event(std::string_view op, std::string window, std::string_view event,
                     const nlohmann::ordered_json& payload);
    // Checks that `item` exists, then posts `change` of it to the main thread.
    Status update_menu_entry(std::string_view op, std::string_view item, std::function<void(MenuEntry&)> change);
    void end_run(int code, bool restart);
    void finish(Result<int> outcome, bool restart);

    std::unique_ptr<Loop> loop_;
    std::unique_ptr<Pool> pool_;
    std::thread::id main_id_;

    // Main thread only.
    std::vector<WindowModel> windows_;

    mutable std::mutex mutex_;  // everything below
    mutable std::condition_variable changed_;
    std::vector<std::string> labels_;  // fixed at construction
    CommandHandler handler_;
    std::function<void(RunEvent)> on_event_;
    bool started_ = false;
    bool exiting_ = false;
    std::optional<Result<int>> outcome_;
    bool restart_ = false;
    std::vector<LoggedEvent> events_;
    std::vector<Monitor> monitors_;
    std::size_t primary_ = 0;
    Position cursor_;
    std::map<std::string, TrayModel, std::less<>> trays_;
    std::map<std::string, std::function<void(const std::string&)>, std::less<>> menu_handlers_;
    std::vector<std::string> shortcuts_;  // in registration order
    std::map<std::string, std::function<void(const std::string&, bool)>, std::less<>> shortcut_handlers_;
    bool autostart_ = false;
    std::vector<std::string> opened_urls_;
    std::optional<std::filesystem::path> app_data_dir_;
    SystemServices system_;  // fixed at construction
    std::map<std::string, std::string, std::less<>> failures_;
    std::map<std::string, std::string, std::less<>> throws_;
    GrantedPaths granted_;
};

}  // namespace lorva::shell
