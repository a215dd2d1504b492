// The desktop shell's insides, shared by its source files: the windows, the
// replies that pages wait for, and the state behind GtkShell. Main thread
// unless a field says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/shell/granted_paths.hpp"
#include "lorva/shell/gtk.hpp"
#include "lorva/shell/job_queue.hpp"

namespace lorva::shell {

inline constexpr std::string_view kGtkTarget = "shell::gtk";
inline constexpr std::string_view kStopped = "the shell has stopped";

inline std::string no_window(std::string_view label) { return "no window " + std::string(label); }

inline std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}


namespace gtk {

// One window with its view. Created and used on the main thread only.
struct Window {
    GtkShell::Impl* impl = nullptr;
    WindowDescription description;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool ignore_cursor_events = false;
    std::string unchecked_uri;  // one navigation let past the rule
    Position last_position;
    Size last_size;
    // Until its first page has loaded, scripts for the window wait here: run
    // earlier they would land in the blank document the load replaces.
    bool first_load_done = false;
    std::vector<std::string> scripts_after_load;
    // WebKit asks for a drag's data while the pointer merely crosses the
    // window: the paths wait here and count only once that drag is dropped.
    GdkDragContext* drag = nullptr;  // weak: GObject clears it when the drag ends
    std::vector<std::string> drag_paths;
    bool drag_dropped = false;

    ~Window() {
        if (drag) g_object_remove_weak_pointer(G_OBJECT(drag), reinterpret_cast<gpointer*>(&drag));
    }
};

// One page message that waits for its reply: the reply and the script
// context it came from, released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::thread::id main;

    ~PendingReply() {
        // Off the main thread (only after the loop has ended) they are left.
        if (std::this_thread::get_id() != main) return;
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }

    // JSON text never holds a NUL: it escapes one as \u0000.
    void resolve(const std::string& json) {
        JSCValue* value = jsc_value_new_string(context, json.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    void reject(const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); }
};

}  // namespace gtk

using gtk::PendingReply;
using gtk::Window;

struct GtkShell::Impl {
    AppContext context;
    GtkShellOptions options;
    std::thread::id main_id;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::unique_ptr<Window>> windows;  // fixed after creation
    std::vector<std::string> labels;               // the same, readable from any thread
    GMainLoop* loop = nullptr;
    GtkShell* shell = nullptr;

    JobQueue pool_queue;
    std::vector<std::jthread> pool;
    JobQueue control_queue;
    std::jthread control;
    JobQueue launch_queue;
    std::jthread launch;

    std::mutex mutex;  // the fields below
    std::deque<std::function<void()>> jobs;
    bool drain_scheduled = false;
    std::shared_ptr<std::atomic<Impl*>> alive = std::make_shared<std::atomic<Impl*>>(this);
    bool ended = false;
    bool started = false;
    bool exiting = false;
    bool restart = false;
    std::optional<Status> setup_error;
    int exit_code = 0;
    CommandHandler handler;
    std::function<void(RunEvent)> on_event;
    std::string tray_id;

    // Main thread only.
    std::map<std::string, GtkWidget*, std::less<>> menu_items;  // by entry id
    std::vector<std::string> shortcuts;                          // bound accelerators
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> on_menu;
    bool marking_menu = false;  // a mark set from code is not a click
    std::function<void(const std::string&, bool)> on_shortcut;

    GrantedPaths granted;

    ~Impl();

    Window* find(std::string_view label) {
        for (auto& w : windows)
            if (w->description.label == label) return w.get();
        return nullptr;
    }

    bool on_main() const { return std::this_thread::get_id() == main_id; }

    void post(std::function<void()> fn);
    void drain();
    // Runs `fn` on the main thread and waits; false when the loop has ended
    // and `fn` did not run.
    bool call_on_main(const std::function<void()>& fn);
    template <class T>
    Result<T> with_window(std::string_view label, std::function<Result<T>(Window&)> fn);

    void build_windows();
    void create_window(const WindowDescription& description);
    void apply_input_shape(Window& w);
    double scale_of(Window& w);
    void dispatch(Window& w, std::string_view event, const std::string& payload_json);
    void emit_local(Window& w, std::string_view event, const nlohmann::ordered_json& payload);

    void on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_message(Window& w, const std::string& text, std::shared_ptr<PendingReply> pending);
    void answer(std::shared_ptr<PendingReply> pending, Result<std::string> outcome);
    void run_dialog(Window& w, bool save, const nlohmann::json& options, std::shared_ptr<PendingReply> pending);
    void end(int code, bool restart_after);
};

template <class T>
Result<T> GtkShell::Impl::with_window(std::string_view label, std::function<Result<T>(Window&)> fn) {
    std::optional<Result<T>> result;
    bool ran = call_on_main([&] {
        Window* w = find(label);
        if (!w) result = fail(no_window(label));
        else result = fn(*w);
    });
    if (!ran) return fail(std::string(kStopped));
    return std::move(*result);
}

}  // namespace lorva::shell
