#include "lorva/shell/gtk.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "bridge_script.hpp"
#include "lorva/log.hpp"
#include "lorva/private_dirs.hpp"
#include "lorva/shell/granted_paths.hpp"
#include "lorva/shell/job_queue.hpp"
#include "lorva/shell/open_url.hpp"
#include "lorva/shell/xdg.hpp"
#include "lorva/thread.hpp"
#include "page_rights.hpp"

namespace lorva::shell {
namespace {

constexpr std::string_view kTarget = "shell::gtk";
constexpr std::size_t kTaskWorkers = 4;
constexpr std::string_view kStopped = "the shell has stopped";

std::string no_window(std::string_view label) { return "no window " + std::string(label); }

std::string text_of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    return text;
}

std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string page_address(std::string_view page) { return "lorva://localhost/" + std::string(page); }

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

GtkShell::Impl::~Impl() {
    for (auto& worker : pool) worker.request_stop();
    pool.clear();
    // Nothing of GTK may call back into what goes now.
    alive->store(nullptr);
    if (!on_main()) return;
    for (auto& accelerator : shortcuts) keybinder_unbind_all(accelerator.c_str());
    for (auto& w : windows) {
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(GTK_WIDGET(w->window));
        g_object_unref(w->content);
    }
    if (menu) gtk_widget_destroy(menu);
    if (indicator) g_object_unref(indicator);
    if (web_context) g_object_unref(web_context);
}

// --- the main loop ----------------------------------------------------------------

void GtkShell::Impl::post(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex);
        if (ended) return;
        jobs.push_back(std::move(fn));
        if (!drain_scheduled) drain_scheduled = schedule = true;
    }
    if (!schedule) return;
    // The source outlives nothing: it asks the token whether we still exist.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (Impl* impl = static_cast<std::shared_ptr<std::atomic<Impl*>>*>(data)->get()->load()) impl->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::atomic<Impl*>>(alive),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<Impl*>>*>(data); });
}

void GtkShell::Impl::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(jobs);
        drain_scheduled = false;
    }
    for (auto& job : batch) run_guarded(job, kTarget, "lorva-main");
}

bool GtkShell::Impl::call_on_main(const std::function<void()>& fn) {
    if (on_main()) {
        fn();
        return true;
    }
    // The job holds the waiter: when the loop ends with the job still queued,
    // dropping it wakes the caller.
    struct Waiter {
        std::promise<bool> done;
        bool ran = false;
        ~Waiter() {
            if (!ran) done.set_value(false);
        }
    };
    auto waiter = std::make_shared<Waiter>();
    auto finished = waiter->done.get_future();
    {
        std::lock_guard lock(mutex);
        if (ended) return false;
    }
    post([waiter, &fn] {
        waiter->ran = true;
        try {
            fn();
            waiter->done.set_value(true);
        } catch (...) {
            waiter->done.set_exception(std::current_exception());
        }
    });
    // post() drops the job at once when the loop has just ended.
    waiter.reset();
    return finished.get();
}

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

void GtkShell::Impl::end(int code, bool restart_after) {
    post([this, code, restart_after] {
        std::function<void(RunEvent)> event;
        {
            std::lock_guard lock(mutex);
            if (exiting) return;
            exiting = true;
            event = on_event;
        }
        if (event) event(RunEvent::Exit);
        {
            std::lock_guard lock(mutex);
            exit_code = code;
            restart = restart_after;
        }
        if (loop) g_main_loop_quit(loop);
    });
}

// --- windows ------------------------------------------------------------------------

double GtkShell::Impl::scale_of(Window& w) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
}

void GtkShell::Impl::apply_input_shape(Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return;
    if (w.ignore_cursor_events) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void GtkShell::Impl::dispatch(Window& w, std::string_view event, const std::string& payload_json) {
    if (!gtk::is_own_address(webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "")) return;
    // Event and payload are arguments of the call, never script text.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    static const std::string body =
        "const d = window." + std::string(gtk::kDispatchGlobal) + "; if (d) d(event, payload);";
    webkit_web_view_call_async_javascript_function(w.view, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void GtkShell::Impl::emit_local(Window& w, std::string_view event, const nlohmann::ordered_json& payload) {
    dispatch(w, event, json_text(payload));
}

static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data);
static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer);
static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data);
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                                  guint, gpointer data);
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);

static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    // The window manager watches the window's shape only once it manages it:
    // applied earlier, its frame keeps taking the clicks.
    auto* w = static_cast<Window*>(data);
    w->impl->apply_input_shape(*w);
    return FALSE;
}

static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
    // Windows live as long as the program: closing one hides it.
    gtk_widget_hide(widget);
    return TRUE;
}

static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto position = w->impl->shell->outer_position(w->description.label);
    auto size = w->impl->shell->outer_size(w->description.label);
    if (position && *position != w->last_position) {
        w->last_position = *position;
        w->impl->emit_local(*w, gtk::kMovedEvent, {{"x", position->x}, {"y", position->y}});
    }
    if (size && *size != w->last_size) {
        w->last_size = *size;
        w->impl->emit_local(*w, gtk::kResizedEvent, {{"width", size->width}, {"height", size->height}});
    }
    return FALSE;
}

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* w = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            bool let_past = uri && !w->unchecked_uri.empty() && w->unchecked_uri == uri;
            if (let_past) w->unchecked_uri.clear();
            if (uri && (gtk::is_own_address(uri) || let_past)) {
                webkit_policy_decision_use(decision);
            } else {
                log::warn(kTarget, "navigation away refused", {{"uri", uri ? uri : ""}});
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->impl->on_message(*w, value, reply);
    return TRUE;
}

static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                                  guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return;
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (gchar** uri = uris; *uri; ++uri) {
        gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!file) continue;
        // A dropped folder hands over everything below it.
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) w->impl->granted.grant_tree(file);
        else w->impl->granted.grant(file);
        paths.push_back(file);
        g_free(file);
    }
    g_strfreev(uris);
    if (!paths.empty()) w->impl->emit_local(*w, gtk::kDragDropEvent, {{"paths", paths}});
}

static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(kTarget, "the page's web process ended; reloading",
               {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
    webkit_web_view_reload(view);
}

void GtkShell::Impl::create_window(const WindowDescription& d) {
    auto w = std::make_unique<Window>();
    w->impl = this;
    w->description = d;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, d.title.c_str());
    gtk_window_set_default_size(w->window, static_cast<gint>(d.width), static_cast<gint>(d.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(d.min_width);
    hints.min_height = static_cast<gint>(d.min_height);
    int mask = GDK_HINT_MIN_SIZE;
    if (d.max_width || d.max_height) {
        hints.max_width = d.max_width ? static_cast<gint>(*d.max_width) : G_MAXSHORT;
        hints.max_height = d.max_height ? static_cast<gint>(*d.max_height) : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_decorated(w->window, d.decorations);
    gtk_window_set_resizable(w->window, d.resizable);
    gtk_window_set_deletable(w->window, d.closable);
    gtk_window_set_keep_above(w->window, d.always_on_top);
    gtk_window_set_keep_below(w->window, d.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w->window, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->window, d.skip_taskbar);
    gtk_window_set_focus_on_map(w->window, d.focus);
    gtk_window_set_accept_focus(w->window, d.focusable);
    if (d.visible_on_all_workspaces) gtk_window_stick(w->window);
    if (d.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
    if (d.maximized) gtk_window_maximize(w->window);
    if (d.fullscreen) gtk_window_fullscreen(w->window);
    // See-through only where a compositor blends it; elsewhere it would be black.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w->window));
    bool see_through = d.transparent && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
    if (see_through) {
        gtk_widget_set_visual(GTK_WIDGET(w->window), gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    }
    if (!context.default_window_icon.rgba.empty()) {
        const Icon& icon = context.default_window_icon;
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(w->window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    // One content manager per window: a message names its window by the
    // manager it arrives at.
    w->content = webkit_user_content_manager_new();
    const char* allowed[] = {"lorva://localhost/*", nullptr};
    const std::string script = gtk::bridge_script(d.label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, gtk::kMessageHandler, nullptr);
    g_signal_connect(w->content, (std::string("script-message-with-reply-received::") + gtk::kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), w.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stderr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Our pages are small and static: drawn on the CPU they paint sooner and
    // spare the web process a GL driver's memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The windows share one web process: each of its own would cost tens of
    // megabytes more for pages this small.
    WebKitWebView* related = windows.empty() ? nullptr : windows.front()->view;
    if (related)
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               w->content, "settings", settings, "is-controlled-by-automation",
                                               options.automation ? TRUE : FALSE, nullptr));
    else
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", w->content, "settings", settings,
                                               "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                               nullptr));
    g_object_unref(settings);
    if (see_through) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    if (d.drag_drop) g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure_event), w.get());

    webkit_web_view_load_uri(w->view, page_address(d.page).c_str());
    labels.push_back(d.label);
    windows.push_back(std::move(w));
}

// --- the pages' scheme ---------------------------------------------------------------

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageFile> file;
    if (gtk::is_own_address(uri) && impl->options.pages) {
        file = impl->options.pages(std::string_view(uri).substr(std::string_view("lorva://localhost").size()));
    }
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    if (file->content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The driver starts on the main window.
    auto* impl = static_cast<GtkShell::Impl*>(data);
    Window* main = impl->find("main");
    if (!main && !impl->windows.empty()) main = impl->windows.front().get();
    if (!main) return nullptr;
    gtk_widget_show(GTK_WIDGET(main->window));
    return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->context.identity.product_name.c_str());
    const auto& v = impl->context.identity.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

}  // namespace

void GtkShell::Impl::build_windows() {
    WebKitWebsiteDataManager* data = nullptr;
    if (options.data_dir && create_private_dirs(*options.data_dir)) {
        const auto base = (*options.data_dir / "webview").string();
        const auto cache = (*options.data_dir / "webview-cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context, "lorva", on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "lorva");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lorva");
    // Three small pages of our own: no page cache or large memory caches.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_automation_allowed(web_context, options.automation);
    if (options.automation)
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    for (const auto& description : context.windows)
        if (description.create_at_start) create_window(description);
}

// --- page messages -----------------------------------------------------------------------

void GtkShell::Impl::answer(std::shared_ptr<PendingReply> pending, Result<std::string> outcome) {
    auto send = [pending = std::move(pending), outcome = std::move(outcome)] {
        if (outcome) pending->resolve(*outcome);
        else pending->reject(outcome.error());
    };
    if (on_main()) send();
    else post(std::move(send));
}

void GtkShell::Impl::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    pending->main = main_id;
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !gtk::is_own_address(uri)) {
        log::warn(kTarget, "page message from another origin refused", {{"uri", uri ? uri : ""}});
        pending->reject("refused: messages are accepted only from the application's own pages");
        return;
    }
    handle_message(w, text_of(value), std::move(pending));
}

namespace {

Result<std::filesystem::path> granted_file(GrantedPaths& granted, const nlohmann::json& fields) {
    auto path = fields.find("path");
    if (path == fields.end() || !path->is_string()) return fail("a file operation needs a path");
    std::filesystem::path p(path->get<std::string>());
    if (!granted.contains(p)) return fail("forbidden path: " + p.string());
    return p.lexically_normal();
}

GdkWindowEdge edge_of(std::string_view direction) {
    static const std::map<std::string_view, GdkWindowEdge> kEdges = {
        {"North", GDK_WINDOW_EDGE_NORTH},         {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},           {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    auto it = kEdges.find(direction);
    return it == kEdges.end() ? static_cast<GdkWindowEdge>(-1) : it->second;
}

// The pointer's root position and pressed button, for drags started by a page.
struct Pointer {
    gint x = 0;
    gint y = 0;
    gint button = 1;
    GdkDevice* device = nullptr;
};

Pointer pointer_of(GtkWindow* window) {
    Pointer p;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    p.device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (p.device) gdk_device_get_position(p.device, nullptr, &p.x, &p.y);
    return p;
}

}  // namespace

void GtkShell::Impl::handle_message(Window& w, const std::string& text, std::shared_ptr<PendingReply> pending) {
    auto message = gtk::parse_page_message(text);
    if (!message) return answer(std::move(pending), fail(message.error()));
    const auto& op = message->op;
    const auto& fields = message->fields;
    auto requirement = gtk::requirement_of(op);
    if (!requirement) return answer(std::move(pending), fail("unknown bridge operation " + op));
    if (!requirement->group.empty() &&
        !gtk::operation_granted(w.description.label, requirement->group, requirement->op))
        return answer(std::move(pending), fail(std::string(requirement->group) + "." +
                                               std::string(requirement->op) + " not allowed for window " +
                                               w.description.label));
    auto text_field = [&](const char* name) -> std::string {
        auto it = fields.find(name);
        return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    if (op == "invoke") {
        const std::string command = text_field("cmd");
        auto args = nlohmann::json::parse(text_field("args"), nullptr, false);
        if (args.is_discarded() || !args.is_object())
            return answer(std::move(pending), fail("the arguments of " + command + " must be a JSON object"));
        CommandHandler command_handler;
        {
            std::lock_guard lock(mutex);
            command_handler = handler;
        }
        auto replied = std::make_shared<std::atomic<bool>>(false);
        Invocation invocation{command, std::move(args), w.description.label,
                              [this, pending, replied](Result<nlohmann::ordered_json> reply) {
                                  if (replied->exchange(true)) return;
                                  if (reply) answer(pending, json_text(*reply));
                                  else answer(pending, fail(reply.error()));
                              }};
        bool known = false;
        try {
            known = command_handler && command_handler(invocation);
        } catch (const std::exception& e) {
            invocation.reply(fail(e.what()));
            return;
        }
        if (!known) invocation.reply(fail(unknown_command(command)));
        return;
    }
    if (op == "emit_to") {
        const std::string label = text_field("label");
        Window* target = find(label);
        if (!target) return answer(std::move(pending), fail(no_window(label)));
        auto payload = nlohmann::ordered_json::parse(text_field("payload"), nullptr, false);
        if (payload.is_discarded()) return answer(std::move(pending), fail("the payload must be JSON text"));
        dispatch(*target, text_field("event"), json_text(payload));
        return answer(std::move(pending), std::string("null"));
    }
    if (op == "start_dragging" || op == "start_resize_dragging") {
        Pointer p = pointer_of(w.window);
        if (op == "start_dragging") {
            gtk_window_begin_move_drag(w.window, p.button, p.x, p.y, GDK_CURRENT_TIME);
        } else {
            auto edge = edge_of(text_field("direction"));
            if (static_cast<int>(edge) < 0)
                return answer(std::move(pending), fail("unknown resize direction " + text_field("direction")));
            gtk_window_begin_resize_drag(w.window, edge, p.button, p.x, p.y, GDK_CURRENT_TIME);
        }
        return answer(std::move(pending), std::string("null"));
    }
    if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
        else if (w.description.maximizable) gtk_window_maximize(w.window);
        return answer(std::move(pending), std::string("null"));
    }
    if (op == "open_dialog" || op == "save_dialog") {
        auto options_json = nlohmann::json::parse(text_field("options"), nullptr, false);
        if (options_json.is_discarded() || !options_json.is_object())
            return answer(std::move(pending), fail("dialog options must be a JSON object"));
        return run_dialog(w, op == "save_dialog", options_json, std::move(pending));
    }
    if (op == "read_text_file") {
        auto path = granted_file(granted, fields);
        if (!path) return answer(std::move(pending), fail(path.error()));
        std::ifstream in(*path, std::ios::binary);
        if (!in) return answer(std::move(pending), fail("cannot read " + path->string()));
        std::ostringstream content;
        content << in.rdbuf();
        return answer(std::move(pending), json_text(content.str()));
    }
    if (op == "write_text_file") {
        auto path = granted_file(granted, fields);
        if (!path) return answer(std::move(pending), fail(path.error()));
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        const std::string contents = text_field("contents");
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        if (!out) return answer(std::move(pending), fail("cannot write " + path->string()));
        return answer(std::move(pending), std::string("null"));
    }
    answer(std::move(pending), fail("unknown bridge operation " + op));
}

namespace {

struct DialogRun {
    GtkShell::Impl* impl;
    std::shared_ptr<PendingReply> pending;
    bool save;
    bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data);

}  // namespace

void GtkShell::Impl::run_dialog(Window& w, bool save, const nlohmann::json& options,
                                std::shared_ptr<PendingReply> pending) {
    auto text = [&](const char* key) -> std::string {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const bool multiple = !save && options.value("multiple", false) == true;
    std::string title = text("title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), w.window,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        std::filesystem::path suggested(text("defaultPath"));
        if (suggested.is_absolute() && suggested.has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        if (suggested.has_filename()) gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& f : *filters) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
            if (auto extensions = f.find("extensions"); extensions != f.end() && extensions->is_array()) {
                for (const auto& extension : *extensions) {
                    if (!extension.is_string()) continue;
                    // Both cases: X11 file names are case-sensitive.
                    std::string lower, upper;
                    for (char c : extension.get<std::string>()) {
                        lower += static_cast<char>(g_ascii_tolower(c));
                        upper += static_cast<char>(g_ascii_toupper(c));
                    }
                    gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                    if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
                }
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* run = new DialogRun{this, std::move(pending), save, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    nlohmann::ordered_json result;  // null: cancelled
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (GSList* it = files; it; it = it->next) {
            auto* name = static_cast<char*>(it->data);
            run->impl->granted.grant(name);
            paths.push_back(name);
            g_free(name);
        }
        g_slist_free(files);
        if (run->save) result = paths.empty() ? nlohmann::ordered_json() : paths.front();
        else if (!paths.empty()) result = run->multiple ? paths : paths.front();
    }
    run->impl->answer(run->pending, json_text(result));
    g_object_unref(dialog);
}

}  // namespace

// --- GtkShell ---------------------------------------------------------------------------

Result<std::shared_ptr<GtkShell>> create_gtk_shell(const AppContext& context, GtkShellOptions options) {
    // Global shortcuts, keep-above and window positions need X11: under
    // Wayland the shell runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    auto impl = std::make_unique<GtkShell::Impl>();
    impl->context = context;
    impl->options = std::move(options);
    impl->main_id = std::this_thread::get_id();
    keybinder_init();
    // Raw accelerators: cooked ones miss the key while Caps Lock is on.
    keybinder_set_use_cooked_accelerators(FALSE);
    auto* raw = impl.get();
    auto shell = std::make_shared<GtkShell>(std::move(impl));
    raw->shell = shell.get();
    raw->build_windows();
    for (std::size_t i = 0; i < kTaskWorkers; ++i)
        raw->pool.push_back(spawn_named("lorva-task", [raw](std::stop_token stop) {
            while (auto job = raw->pool_queue.pop(stop)) run_guarded(*job, kTarget, "lorva-task");
        }));
    return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::post_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

void GtkShell::run_on_main(std::function<void()> fn) { (void)impl_->call_on_main(fn); }

void GtkShell::spawn_task(std::function<void()> fn) { impl_->pool_queue.push(std::move(fn)); }

Status GtkShell::run_blocking(std::function<void()> fn) {
    if (on_main_thread()) return fail("run_blocking must not be called on the main thread");
    return run_on_blocking_thread(fn);
}

void GtkShell::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

Result<int> GtkShell::run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) {
    if (!on_main_thread()) return fail("run() must be called on the thread that created the shell");
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->started) return fail("the shell runs already");
        impl_->started = true;
        impl_->on_event = std::move(on_event);
    }
    for (auto& w : impl_->windows)
        if (w->description.visible) {
            gtk_widget_show(GTK_WIDGET(w->window));
            if (w->description.focus) gtk_window_present(w->window);
        }
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    impl_->post([this, setup = std::move(setup)] {
        std::function<void(RunEvent)> event;
        {
            std::lock_guard lock(impl_->mutex);
            event = impl_->on_event;
        }
        if (event) event(RunEvent::Ready);
        Status ready = setup ? setup() : Status{};
        if (!ready) {
            {
                std::lock_guard lock(impl_->mutex);
                impl_->setup_error = ready;
                impl_->exiting = true;
            }
            g_main_loop_quit(impl_->loop);
        }
    });
    g_main_loop_run(impl_->loop);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ended = true;
        dropped.swap(impl_->jobs);
    }
    dropped.clear();  // wakes callers waiting on them
    for (auto& accelerator : impl_->shortcuts) keybinder_unbind_all(accelerator.c_str());
    impl_->shortcuts.clear();
    for (auto& w : impl_->windows) gtk_widget_hide(GTK_WIDGET(w->window));
    g_main_loop_unref(impl_->loop);
    impl_->loop = nullptr;
    std::lock_guard lock(impl_->mutex);
    if (impl_->setup_error) return fail(impl_->setup_error->error());
    return impl_->exit_code;
}

void GtkShell::exit(int code) { impl_->end(code, false); }

void GtkShell::restart() { impl_->end(0, true); }

bool GtkShell::restart_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended && impl_->restart;
}

// --- events ---------------------------------------------------------------------------------

Status GtkShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
    impl_->post([impl = impl_.get(), event = std::string(event), json = json_text(payload)] {
        for (auto& w : impl->windows) impl->dispatch(*w, event, json);
    });
    return {};
}

Status GtkShell::emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) {
    if (!has_window(window)) return fail(no_window(window));
    impl_->post([impl = impl_.get(), label = std::string(window), event = std::string(event), json = json_text(payload)] {
        if (Window* w = impl->find(label)) impl->dispatch(*w, event, json);
    });
    return {};
}

// --- windows ----------------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) {
    return std::find(impl_->labels.begin(), impl_->labels.end(), label) != impl_->labels.end();
}

Status GtkShell::show_window(std::string_view label) {
    return impl_->with_window<void>(label, [](Window& w) -> Status {
        gtk_widget_show(GTK_WIDGET(w.window));
        return {};
    });
}

Status GtkShell::hide_window(std::string_view label) {
    return impl_->with_window<void>(label, [](Window& w) -> Status {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return {};
    });
}

Status GtkShell::focus_window(std::string_view label) {
    return impl_->with_window<void>(label, [](Window& w) -> Status {
        gtk_window_present(w.window);
        return {};
    });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
    return impl_->with_window<bool>(label, [](Window& w) -> Result<bool> {
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)));
    });
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    return impl_->with_window<void>(label, [this, ignore](Window& w) -> Status {
        w.ignore_cursor_events = ignore;
        impl_->apply_input_shape(w);
        return {};
    });
}

Status GtkShell::set_always_on_top(std::string_view label, bool on) {
    return impl_->with_window<void>(label, [on](Window& w) -> Status {
        gtk_window_set_keep_above(w.window, on);
        return {};
    });
}

Status GtkShell::set_visible_on_all_workspaces(std::string_view label, bool on) {
    // Sticky is desktop 0xFFFFFFFF in _NET_WM_DESKTOP.
    return impl_->with_window<void>(label, [on](Window& w) -> Status {
        if (on) gtk_window_stick(w.window);
        else gtk_window_unstick(w.window);
        return {};
    });
}

Status GtkShell::set_content_protection(std::string_view label, bool on) {
    return impl_->with_window<void>(label, [on](Window&) -> Status {
        if (on) return fail("stealth: not supported on this desktop");
        return {};
    });
}

Status GtkShell::set_resizable(std::string_view label, bool on) {
    return impl_->with_window<void>(label, [on](Window& w) -> Status {
        gtk_window_set_resizable(w.window, on);
        return {};
    });
}

Result<Position> GtkShell::outer_position(std::string_view label) {
    return impl_->with_window<Position>(label, [this](Window& w) -> Result<Position> {
        double scale = impl_->scale_of(w);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        gint x = 0, y = 0;
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        } else {
            gtk_window_get_position(w.window, &x, &y);
        }
        return Position{static_cast<int32_t>(std::lround(x * scale)), static_cast<int32_t>(std::lround(y * scale))};
    });
}

Result<Size> GtkShell::outer_size(std::string_view label) {
    return impl_->with_window<Size>(label, [this](Window& w) -> Result<Size> {
        double scale = impl_->scale_of(w);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        gint width = 0, height = 0;
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(w.window, &width, &height);
        }
        return Size{static_cast<uint32_t>(std::lround(width * scale)), static_cast<uint32_t>(std::lround(height * scale))};
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return impl_->with_window<double>(label, [this](Window& w) -> Result<double> { return impl_->scale_of(w); });
}

Status GtkShell::set_position(std::string_view label, Position position) {
    return impl_->with_window<void>(label, [this, position](Window& w) -> Status {
        double scale = impl_->scale_of(w);
        gtk_window_move(w.window, static_cast<gint>(std::lround(position.x / scale)),
                        static_cast<gint>(std::lround(position.y / scale)));
        return {};
    });
}

Status GtkShell::set_size(std::string_view label, Size size) {
    return impl_->with_window<void>(label, [this, size](Window& w) -> Status {
        double scale = impl_->scale_of(w);
        gtk_window_resize(w.window, std::max(1, static_cast<gint>(std::lround(size.width / scale))),
                          std::max(1, static_cast<gint>(std::lround(size.height / scale))));
        return {};
    });
}

Status GtkShell::eval_script(std::string_view label, std::string script) {
    return impl_->with_window<void>(label, [&script](Window& w) -> Status {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    });
}

// --- monitors and pointer ----------------------------------------------------------------------

namespace {

Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{{area.x * scale, area.y * scale},
                   {static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale)},
                   static_cast<double>(scale)};
}

std::vector<Monitor> all_monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
        out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
}

}  // namespace

Result<std::optional<Monitor>> GtkShell::current_monitor(std::string_view label) {
    return impl_->with_window<std::optional<Monitor>>(label, [](Window& w) -> Result<std::optional<Monitor>> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) return std::optional<Monitor>{};
        return std::optional<Monitor>(monitor_of(monitor));
    });
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
    std::optional<Monitor> out;
    if (!impl_->call_on_main([&] {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (monitor) out = monitor_of(monitor);
        }))
        return fail(std::string(kStopped));
    return out;
}

Result<std::optional<Monitor>> GtkShell::monitor_from_point(double x, double y) {
    auto all = monitors();
    if (!all) return fail(all.error());
    for (const auto& m : *all)
        if (x >= m.position.x && x < static_cast<double>(m.position.x) + m.size.width && y >= m.position.y &&
            y < static_cast<double>(m.position.y) + m.size.height)
            return std::optional<Monitor>(m);
    return std::optional<Monitor>{};
}

Result<std::vector<Monitor>> GtkShell::monitors() {
    std::vector<Monitor> out;
    if (!impl_->call_on_main([&] { out = all_monitors(); })) return fail(std::string(kStopped));
    return out;
}

Result<Position> GtkShell::cursor_position() {
    Position out;
    if (!impl_->call_on_main([&] {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return;
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            out = Position{x * scale, y * scale};
        }))
        return fail(std::string(kStopped));
    return out;
}

// --- tray ---------------------------------------------------------------------------------------

namespace {

// The window icon as a PNG the indicator can load; as a template, white with
// the icon's alpha.
Result<std::filesystem::path> write_tray_icon(const Icon& icon, bool as_template, const std::filesystem::path& dir) {
    if (icon.rgba.empty()) return fail("no window icon");
    std::vector<uint8_t> pixels = icon.rgba;
    if (as_template)
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0xff;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    if (auto made = create_private_dirs(dir); !made) {
        g_object_unref(pixbuf);
        return fail(made.error());
    }
    auto file = dir / "lorva-tray.png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "cannot save the tray icon";
        if (error) g_error_free(error);
        return fail(text);
    }
    return file;
}

struct MenuActivation {
    GtkShell::Impl* impl;
    std::string id;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<MenuActivation*>(data);
    auto* impl = activation->impl;
    if (impl->marking_menu || !impl->on_menu) return;
    auto handler = impl->on_menu;
    handler(activation->id);
}

}  // namespace

Status GtkShell::create_tray(const TrayDescription& description, std::function<void(const std::string& id)> on_menu) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto* impl = impl_.get();
        if (impl->indicator) {
            outcome = fail("tray " + description.id + " exists already");
            return;
        }
        std::filesystem::path dir = impl->options.data_dir ? *impl->options.data_dir
                                                           : std::filesystem::path(g_get_user_runtime_dir()) / "lorva";
        auto icon = write_tray_icon(impl->context.default_window_icon, description.icon_as_template, dir);
        if (!icon) {
            outcome = fail("tray icon: " + icon.error());
            return;
        }
        impl->indicator = app_indicator_new_with_path(description.id.c_str(), icon->stem().c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      icon->parent_path().c_str());
        app_indicator_set_title(impl->indicator, description.tooltip.c_str());
        impl->menu = gtk_menu_new();
        for (const auto& entry : description.menu) {
            GtkWidget* item = nullptr;
            switch (entry.kind) {
                case MenuKind::Separator:
                    item = gtk_separator_menu_item_new();
                    break;
                case MenuKind::Check:
                    item = gtk_check_menu_item_new_with_label(entry.title.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                    break;
                case MenuKind::Item:
                    item = gtk_menu_item_new_with_label(entry.title.c_str());
                    break;
            }
            gtk_widget_set_sensitive(item, entry.enabled);
            if (entry.kind != MenuKind::Separator) {
                auto* activation = new MenuActivation{impl, entry.id};
                g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_activate), activation,
                                      [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
                                      GConnectFlags{});
                impl->menu_items[entry.id] = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
        }
        gtk_widget_show_all(impl->menu);
        app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
        app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
        impl->on_menu = std::move(on_menu);
        std::lock_guard lock(impl->mutex);
        impl->tray_id = description.id;
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

bool GtkShell::has_tray(std::string_view id) {
    std::lock_guard lock(impl_->mutex);
    return !impl_->tray_id.empty() && impl_->tray_id == id;
}

Status GtkShell::set_tray_title(std::string_view id, std::optional<std::string> title) {
    if (!has_tray(id)) return fail("no tray " + std::string(id));
    impl_->post([impl = impl_.get(), title = std::move(title)] {
        if (impl->indicator) app_indicator_set_label(impl->indicator, title ? title->c_str() : "", "");
    });
    return {};
}

Status GtkShell::set_menu_checked(std::string_view item, bool checked) {
    Status outcome;
    // The item map is read on the main thread only; the check waits there.
    bool ran = impl_->call_on_main([&] {
        auto it = impl_->menu_items.find(item);
        if (it == impl_->menu_items.end()) {
            outcome = fail("no menu item " + std::string(item));
            return;
        }
        if (!GTK_IS_CHECK_MENU_ITEM(it->second)) return;
        impl_->marking_menu = true;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
        impl_->marking_menu = false;
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

Status GtkShell::set_menu_enabled(std::string_view item, bool enabled) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto it = impl_->menu_items.find(item);
        if (it == impl_->menu_items.end()) {
            outcome = fail("no menu item " + std::string(item));
            return;
        }
        gtk_widget_set_sensitive(it->second, enabled);
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

// --- shortcuts ------------------------------------------------------------------------------------

namespace {

void on_shortcut(const char* keystring, void* data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->on_shortcut) {
        auto handler = impl->on_shortcut;
        handler(keystring, true);
    }
}

}  // namespace

Status GtkShell::register_shortcuts(std::vector<std::string> accelerators,
                                    std::function<void(const std::string& accelerator, bool pressed)> handler) {
    Status outcome;
    bool ran = impl_->call_on_main([&] {
        auto* impl = impl_.get();
        std::vector<std::string> bound;
        for (const auto& accelerator : accelerators) {
            bool repeated = std::find(bound.begin(), bound.end(), accelerator) != bound.end() ||
                            std::find(impl->shortcuts.begin(), impl->shortcuts.end(), accelerator) !=
                                impl->shortcuts.end();
            if (repeated || !keybinder_bind(accelerator.c_str(), on_shortcut, impl)) {
                for (const auto& done : bound) keybinder_unbind_all(done.c_str());
                outcome = fail("cannot bind " + accelerator + (repeated ? ": already bound" : ""));
                return;
            }
            bound.push_back(accelerator);
        }
        impl->on_shortcut = std::move(handler);
        impl->shortcuts.insert(impl->shortcuts.end(), bound.begin(), bound.end());
    });
    if (!ran) return fail(std::string(kStopped));
    return outcome;
}

// --- system -----------------------------------------------------------------------------------------

Result<bool> GtkShell::autostart_enabled() {
    if (!impl_->options.autostart_file) return fail("launch at login is unavailable: no home folder");
    return shell::autostart_enabled(*impl_->options.autostart_file);
}

Status GtkShell::set_autostart(bool on) {
    if (!impl_->options.autostart_file) return fail("launch at login is unavailable: no home folder");
    auto program = current_program();
    if (!program) return fail(program.error());
    return shell::set_autostart(*impl_->options.autostart_file, on, *program);
}

Status GtkShell::open_url(const std::string& url) { return shell::open_url(url); }

std::optional<std::filesystem::path> GtkShell::app_data_dir() {
    if (!impl_->options.data_dir || !create_private_dirs(*impl_->options.data_dir)) return std::nullopt;
    return impl_->options.data_dir;
}

bool GtkShell::is_user_granted(const std::filesystem::path& path) { return impl_->granted.contains(path); }

void GtkShell::grant_path(const std::filesystem::path& path) { impl_->granted.grant(path); }

Status GtkShell::load_uri_unchecked(std::string_view label, std::string uri) {
    return impl_->with_window<void>(label, [&uri](Window& w) -> Status {
        w.unchecked_uri = uri;
        webkit_web_view_load_uri(w.view, uri.c_str());
        return {};
    });
}

}  // namespace lorva::shell
