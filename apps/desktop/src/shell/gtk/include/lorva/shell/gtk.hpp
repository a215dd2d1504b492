// The desktop shell: GTK 3 windows holding WebKitGTK views of the built-in
// pages, the page bridge, the tray (Ayatana AppIndicator) and global
// shortcuts (keybinder, X11). No GTK type appears here; the program sees
// only the Shell seam.
//
// Global shortcuts report presses only (keybinder sees no releases).
//
// Threads. create() and run() are called on one thread, which becomes the
// main thread. Everything else may be called from any thread, as the seam
// says. Window queries from other threads wait for the main thread, except
// once the loop has ended: then they fail at once ("the shell has stopped")
// and nothing posted runs any more.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/shell/app_context.hpp"
#include "lorva/shell/shell.hpp"

namespace lorva::shell {

// The answer to one request of the pages' scheme: a file of the built-in
// pages, and for pages the content security policy to send as a header.
struct PageFile {
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;
};

// `address` is what follows "lorva://localhost" (may be empty, may carry a
// query); nothing answers "not found". Called on the main thread.
using PageSource = std::function<std::optional<PageFile>(std::string_view address)>;

struct GtkShellOptions {
    PageSource pages;
    // The application data folder: the web views keep their local storage
    // and caches below it. None: they keep nothing on disk.
    std::optional<std::filesystem::path> data_dir;
    // The launch-at-login entry; none: launch at login is unavailable.
    std::optional<std::filesystem::path> autostart_file;
    // Started by a WebDriver server (its --automation argument): WebKit's
    // automation is allowed and the driver is handed our windows.
    bool automation = false;
    // The web views print the pages' console messages on standard error.
    bool console_to_stderr = false;
};

class GtkShell;

// Opens the display and builds the windows of `context` (not shown yet:
// run() shows those visible at start). Fails when GTK cannot start ("cannot
// open the display"). The calling thread becomes the main thread.
Result<std::shared_ptr<GtkShell>> create_gtk_shell(const AppContext& context, GtkShellOptions options);

// The pages' scheme address of a window's page: "lorva://localhost/" + page.
std::string page_address(std::string_view page);

class GtkShell final : public Shell {
public:
    struct Impl;
    explicit GtkShell(std::unique_ptr<Impl> impl);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    bool on_main_thread() const override;
    void post_main(std::function<void()> fn) override;
    // Once the loop has ended, `fn` does not run and the call returns at once.
    void run_on_main(std::function<void()> fn) override;
    void spawn_task(std::function<void()> fn) override;
    void spawn_control(std::function<void()> fn) override;
    void spawn_launch(std::function<void()> fn) override;
    Status run_blocking(std::function<void()> fn) override;

    void set_command_handler(CommandHandler handler) override;
    Result<int> run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) override;
    void exit(int code) override;
    void restart() override;
    bool restart_requested() const override;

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

    // What a file dialog or a drop does for the paths it hands to a page
    // (also for tests, which have no user to pick files).
    void grant_path(const std::filesystem::path& path);
    // Loads `uri` in the window past the navigation rule, so that tests can
    // check what stands behind it (a page of another origin).
    Status load_uri_unchecked(std::string_view label, std::string uri);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lorva::shell
