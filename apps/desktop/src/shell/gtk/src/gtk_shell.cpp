// The desktop shell: its loop and main-thread marshalling, the windows with
// their views and the pages' scheme, and the seam's window, monitor and
// system operations.
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>

#include "bridge_script.hpp"
#include "lorva/log.hpp"
#include "lorva/private_dirs.hpp"
#include "lorva/shell/open_url.hpp"
#include "lorva/shell/xdg.hpp"
#include "lorva/thread.hpp"
#include "page_rights.hpp"
#include "shell_impl.hpp"

namespace lorva::shell {
namespace {

// Threads that serve the one queue behind spawn_task: four tasks run at once and a fifth waits.
// Control and launch jobs have queues of their own and do not count here.
constexpr std::size_t kTaskWorkers = 4;

}  // namespace

// The page is appended as it is, without escaping, so it may carry a query. The result has to pass
// is_own_address, or on_decide_policy refuses the window's first load.
std::string page_address(std::string_view page) { return "lorva://localhost/" + std::string(page); }

// Takes things down in dependency order: first the workers, whose jobs may still use this object,
// then the token that queued idle sources check, and last the GTK objects. Stop is requested of
// every worker before the first is let go, so they can wind down side by side.
GtkShell::Impl::~Impl() {
    for (auto& worker : pool) worker.request_stop();
    control.request_stop();
    launch.request_stop();
    pool.clear();
    control = {};
    launch = {};
    // Nothing of GTK may call back into what goes now.
    alive->store(nullptr);
    // GTK objects may be touched only on the main thread. When the last owner lets go on another
    // thread, they are left alone.
    if (!on_main()) return;
    for (auto& accelerator : shortcuts) keybinder_unbind_all(accelerator.c_str());
    for (auto& w : windows) {
        // The handlers hold a raw pointer to the Window. They are disconnected before the widget
        // is destroyed, since destruction itself can emit signals that would reach a
        // half-dismantled object.
        g_signal_handlers_disconnect_by_data(w->content, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        gtk_widget_destroy(GTK_WIDGET(w->window));
        // This is the reference create_window kept for itself. The view needs no such line: it
        // belongs to its GTK window and goes with it.
        g_object_unref(w->content);
    }
    if (menu) gtk_widget_destroy(menu);
    if (indicator) g_object_unref(indicator);
    if (web_context) g_object_unref(web_context);
}

// --- the main loop ----------------------------------------------------------------

void GtkShell::Impl::post(std::function<void()> fn) {
    // Only the post that finds no drain pending adds an idle source; later ones just join the
    // queue. Three posts in a row therefore give one source, and one drain() runs the three jobs
    // in order.
    bool schedule = false;
    {
        std::lock_guard lock(mutex);
        // Once the loop has ended, nothing would ever run the job, so it is dropped here.
        // Destroying it is what releases a caller waiting in call_on_main.
        if (ended) return;
        jobs.push_back(std::move(fn));
        // The flag is set under the lock, but the source is added after it is released, so GLib is
        // never entered with the mutex held.
        if (!drain_scheduled) drain_scheduled = schedule = true;
    }
    if (!schedule) return;
    // The source outlives nothing: it asks the token whether we still exist.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // The source owns a shared_ptr to the token, not to Impl. If the destructor has stored
            // null by now, the source does nothing, and its destroy function frees the shared_ptr
            // either way.
            if (Impl* impl = static_cast<std::shared_ptr<std::atomic<Impl*>>*>(data)->get()->load()) impl->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::atomic<Impl*>>(alive),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<Impl*>>*>(data); });
}

// Runs what was queued when it started. The batch is swapped out under the lock and run without
// it, so a job may post again. Such a job finds drain_scheduled already cleared, schedules a new
// source and runs in a later turn of the loop, which lets GTK handle events in between.
void GtkShell::Impl::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex);
        batch.swap(jobs);
        drain_scheduled = false;
    }
    // Jobs go through run_guarded one by one, in the order they were posted.
    for (auto& job : batch) run_guarded(job, kGtkTarget, "lorva-main");
}

// Runs fn on the main thread and waits for it. The result is true when fn ran and false when the
// loop ended first; an exception from fn comes out at the caller, on whichever thread that is. On
// the main thread fn runs directly, since waiting for a queued job there would block the very loop
// that has to run it.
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
        // If the last reference goes without the job having run, the waiting caller gets false.
        // The ran flag keeps this from setting a promise that the job has already settled, which
        // would throw.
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
    // fn is captured by reference, which holds because this frame stays blocked in finished.get()
    // until the job has run or been dropped.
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
    // The caller's own reference has to be gone before this wait. Otherwise a dropped job would
    // not be the last owner, the Waiter would never be destroyed and this call would hang.
    return finished.get();
}


// Shared end of exit() and restart(). It only posts, so it returns before the loop stops, and jobs
// queued earlier still run first. The first request wins: after exit(3), a later restart() finds
// exiting set and changes nothing. A failed setup sets the same flag.
void GtkShell::Impl::end(int code, bool restart_after) {
    post([this, code, restart_after] {
        std::function<void(RunEvent)> event;
        {
            std::lock_guard lock(mutex);
            if (exiting) return;
            exiting = true;
            // The callback is copied out and called without the lock, because it may call back
            // into methods that take the same mutex.
            event = on_event;
        }
        // Exit is reported while the loop still turns, so the callback can still use the windows.
        // The exit code is stored only after it returns.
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
    // GTK scale factors are whole numbers. The result is a double so that the conversions between
    // GTK units and device pixels divide without truncating.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
}

// Carries w.ignore_cursor_events over to the X window. An unmapped window is skipped and loses
// nothing: the flag stays set, and on_map_event calls this again once the window appears.
void GtkShell::Impl::apply_input_shape(Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(w.window))) return;
    if (w.ignore_cursor_events) {
        // An empty region means that no point of the window takes input, so clicks fall through to
        // what lies below. A null region, in the other branch, removes the shape and the whole
        // window takes input again.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

// Hands one event to the page through the global dispatch function that the bridge script defines.
// The payload arrives as JSON text, which is what the listeners get. Must run on the main thread.
void GtkShell::Impl::dispatch(Window& w, std::string_view event, const std::string& payload_json) {
    // A page of another origin gets no events. A view without an address counts as an empty one.
    if (!gtk::is_own_address(webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "")) return;
    // Event and payload are arguments of the call, never script text.
    GVariantBuilder args;
    // The keys of this dictionary become the parameter names of the script body, so they must
    // match the event and payload used there.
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
// Fire and forget: there is no callback, so neither the script's result nor an error in it comes
// back to the caller.
static void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Releases the scripts that eval_script queued while the first page was loading, in the order they
// were given. first_load_done stays set through later loads, so from then on eval_script runs
// scripts at once.
static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED || w->first_load_done) return;
    w->first_load_done = true;
    // The queue is emptied before the first script is evaluated, so none can run twice.
    for (const auto& script : std::exchange(w->scripts_after_load, {})) evaluate(view, script);
}

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data);
static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                  guint, guint, gpointer data);
static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data);
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);

// Also covers windows that are hidden and shown again: each mapping applies the current flag anew.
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
    // TRUE stops GTK's default handler, which would destroy the window and leave the Window entry
    // with dangling widget pointers.
    return TRUE;
}

// GTK sends this event for moves, resizes and changes that alter neither. Comparing with the last
// values sent turns it into separate page events: dragging a window without resizing it sends only
// the moved event. The calls to the shell run directly, as this is already the main thread, and
// give device pixels.
static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto position = w->impl->shell->outer_position(w->description.label);
    auto size = w->impl->shell->outer_size(w->description.label);
    if (position && *position != w->last_position) {
        // The new value is stored before the event is sent, so a repeated configure event with the
        // same position stays silent.
        w->last_position = *position;
        w->impl->emit_local(*w, gtk::kMovedEvent, {{"x", position->x}, {"y", position->y}});
    }
    if (size && *size != w->last_size) {
        w->last_size = *size;
        w->impl->emit_local(*w, gtk::kResizedEvent, {{"width", size->width}, {"height", size->height}});
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

// The rule that keeps a view on our pages. Navigations pass only to our own addresses or to the
// one address that load_uri_unchecked announced; requests for a new window are refused outright.
// Other decisions, such as those about responses, go back to WebKit with FALSE.
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* w = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The match is on the exact text and is used up at once. Going to the same foreign
            // address a second time is refused unless load_uri_unchecked names it again.
            bool let_past = uri && !w->unchecked_uri.empty() && w->unchecked_uri == uri;
            if (let_past) w->unchecked_uri.clear();
            if (uri && (gtk::is_own_address(uri) || let_past)) {
                webkit_policy_decision_use(decision);
            } else {
                log::warn(kGtkTarget, "navigation away refused", {{"uri", uri ? uri : ""}});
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
    // TRUE tells WebKit that the reply is taken care of, possibly later: on_message received the
    // reply object and the page's promise waits on it.
    return TRUE;
}

// Back to no drag at all. The weak pointer must be removed before the field is overwritten, or
// GLib would later write null into w.drag while it may already hold another drag.
static void forget_drag(Window& w) {
    if (w.drag) g_object_remove_weak_pointer(G_OBJECT(w.drag), reinterpret_cast<gpointer*>(&w.drag));
    w.drag = nullptr;
    w.drag_paths.clear();
    w.drag_dropped = false;
}

// Makes `context` the drag the window follows, forgetting an earlier one.
static void follow_drag(Window& w, GdkDragContext* context) {
    // A drag's data and its drop arrive in separate signals with the same context. Returning here
    // keeps the paths gathered so far; a new context throws away what an abandoned drag left
    // behind.
    if (w.drag == context) return;
    forget_drag(w);
    w.drag = context;
    // GLib sets w.drag to null when the context dies. Without that, a new context allocated at the
    // same address would pass for the old one and inherit its paths.
    g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&w.drag));
}

// The dropped paths become the page's, then the drag is done with.
static void deliver_drop(Window& w) {
    nlohmann::ordered_json paths = nlohmann::ordered_json::array();
    for (const auto& path : w.drag_paths) {
        // The grant comes before the event, so a page that acts on the event at once finds the
        // path already granted.
        w.impl->granted.grant(path);
        paths.push_back(path);
    }
    // The paths live on in the JSON array, so the drag state can be cleared before the page hears
    // of the drop.
    forget_drag(w);
    if (!paths.empty()) w.impl->emit_local(w, gtk::kDragDropEvent, {{"paths", paths}});
}

static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                  guint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    // Data that holds no URIs, such as dragged text, is not followed at all.
    if (!uris) return;
    follow_drag(*w, context);
    // Data may be delivered more than once for a drag. Starting over keeps a file from being
    // listed twice.
    w->drag_paths.clear();
    for (gchar** uri = uris; *uri; ++uri) {
        // This gives null for addresses that are not local files, such as a dragged web link.
        // Those are skipped and the rest of the list still counts.
        gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!file) continue;
        w->drag_paths.emplace_back(file);
        g_free(file);
    }
    g_strfreev(uris);
    // Second half of the meeting with on_drag_drop, whichever comes first. Data and then drop:
    // on_drag_drop finds the paths and delivers. Drop and then data: it only sets drag_dropped,
    // and the delivery happens here. A list without local files ends the drag and sends no event.
    if (w->drag_dropped) deliver_drop(*w);
}

static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    follow_drag(*w, context);
    // The data may come only now, when WebKit asks for it at the drop.
    if (w->drag_paths.empty()) w->drag_dropped = true;
    else deliver_drop(*w);
    return FALSE;  // WebKit finishes the drop
}

static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(kGtkTarget, "the page's web process ended; reloading",
               {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"}});
    // Each view reloads itself. The windows share a web process, so when it ends, every view that
    // used it gets this signal and brings back its own page.
    webkit_web_view_reload(view);
}

// The pages' alert() and confirm() as the application's own dialog, modal
// to the page's window: WebKit's own is titled with the page's address. The
// page waits for the answer while the dialog is up. The pages confirm only
// what cannot be taken back (a deletion, an install that restarts), so
// Cancel is a confirm's default: Enter keeps things as they are.
static void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
    // Closing the box with Escape or its close button gives a response other than OK, so a confirm
    // is then answered with no. An alert has no answer to set.
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    // Destroying the box runs on_script_dialog_destroy, which is where the waiting page is
    // released. The answer must therefore be set before this line.
    gtk_widget_destroy(GTK_WIDGET(box));
}

// Answered or not (its window gone), the page is let go with the dialog.
static void on_script_dialog_destroy(GtkWidget*, gpointer data) {
    // Gives back the reference on_script_dialog took when it connected this handler. Closing comes
    // first, while the dialog is still certain to exist.
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
}

// TRUE means that we answer the dialog, FALSE that WebKit shows its own. After TRUE the page stays
// blocked past the end of this function, until the reference taken below is closed and released by
// the destroy handler.
static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // A WebDriver session answers only WebKit's own dialogs; prompts and
    // leave-page questions keep WebKit's too.
    if (w->impl->options.automation) return FALSE;
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The message comes from a page, so it is passed as an argument to "%s". As the format itself,
    // a percent sign in it would be read as a directive.
    GtkWidget* box = gtk_message_dialog_new(w->window, flags, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), w->impl->context.identity.product_name.c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), confirm ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
    // The reference keeps the dialog valid for the response handler as well, which is given the
    // same pointer without one of its own.
    g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroy), webkit_script_dialog_ref(dialog));
    gtk_widget_show(box);
    return TRUE;
}

// Builds a window with its view, starts loading its page and adds it to the list, without showing
// the window. The order matters: widget properties first, then the content manager with the
// bridge, then the view with its signals, and the load last.
void GtkShell::Impl::create_window(const WindowDescription& d) {
    // Signal handlers get the raw pointer to this object. It stays valid when the windows vector
    // grows, because the vector moves the unique_ptr and not the Window.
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
    // GTK takes both maxima or neither, so a missing one is filled with a value no screen reaches:
    // a maximum width of 800 alone gives 800 by 32767.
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
        // The visual has to be set before the window is realized. Being app-paintable keeps GTK
        // from filling the background with the theme's colour.
        gtk_widget_set_visual(GTK_WIDGET(w->window), gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(GTK_WIDGET(w->window), TRUE);
    }
    if (!context.default_window_icon.rgba.empty()) {
        const Icon& icon = context.default_window_icon;
        // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's lifetime. The
        // data must be tightly packed RGBA at 8 bits a channel: a 32 by 32 icon has rows of 128
        // bytes and 4096 bytes in total.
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
    // The allow list limits the injection to our own origin, so a foreign page loaded through
    // load_uri_unchecked gets no bridge object. The null ends the list.
    const char* allowed[] = {"lorva://localhost/*", nullptr};
    const std::string script = gtk::bridge_script(d.label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    // The handler is registered and connected before the view exists, so no message can arrive
    // between the two steps. The signal's detail after the double colon must be the registered
    // name, or the callback never fires.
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
    // The first view fixes the web context, and a related view takes over the context of the view
    // it names. That is why only one branch passes web_context. Settings and content manager are
    // separate for each window in both.
    if (related)
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                               w->content, "settings", settings, "is-controlled-by-automation",
                                               options.automation ? TRUE : FALSE, nullptr));
    else
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", w->content, "settings", settings,
                                               "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                               nullptr));
    // The view holds its own reference to the settings.
    g_object_unref(settings);
    if (see_through) {
        // A transparent window is not enough, since the view paints a background of its own. With
        // alpha 0 the desktop shows through wherever the page draws nothing.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());
    // Without these handlers the window grants no dropped paths and sends no drop event.
    if (d.drag_drop) {
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // The view is shown now so that it appears as soon as its window does. The window itself waits
    // for run() or show_window().
    gtk_widget_show(GTK_WIDGET(w->view));

    g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure_event), w.get());

    // Loading starts only after the handlers are connected, as this first navigation already
    // passes through on_decide_policy and ends in on_load_changed.
    webkit_web_view_load_uri(w->view, page_address(d.page).c_str());
    // labels repeats the names in windows so that has_window can answer on any thread without
    // touching a Window. The two lists must grow together.
    labels.push_back(d.label);
    windows.push_back(std::move(w));
}

// --- the pages' scheme ---------------------------------------------------------------

namespace {

// Answers a request for our scheme from the page source. A foreign host, no page source and an
// unknown file all end in the same not-found error.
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
    // The body moves to the heap because WebKit may read the stream after this function returns.
    // The GBytes refers to the string without copying it and deletes it with its last reference.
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
        // The response takes ownership of the headers, so they are not released here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These give up only our own references. WebKit keeps what it still needs to finish sending.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    // The driver starts on the main window.
    auto* impl = static_cast<GtkShell::Impl*>(data);
    Window* main = impl->find("main");
    // Without a window labelled main, the first one built stands in. With no windows at all the
    // driver gets null.
    if (!main && !impl->windows.empty()) main = impl->windows.front().get();
    if (!main) return nullptr;
    // The window may be hidden at start. It is shown here so that the driver works on a visible
    // page.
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
    // Connected to the session, not to the web context, since a driver's request for a window is
    // made to its session.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

}  // namespace

// Sets up the one web context the views share, then creates the windows. Everything registered on
// the context has to be in place before the first create_window, which starts loading a page at
// once.
void GtkShell::Impl::build_windows() {
    WebKitWebsiteDataManager* data = nullptr;
    // If the data folder cannot be created, the views fall back to keeping everything in memory,
    // as if no folder had been given. The shell still starts.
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
    // From here on the context holds a raw pointer to this object as the callback's data.
    webkit_web_context_register_uri_scheme(web_context, "lorva", on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Pages of the scheme count as a secure context, which some web features require. The next
    // call lets the scheme take part in cross-origin requests under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, "lorva");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "lorva");
    // Three small pages of our own: no page cache or large memory caches.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_automation_allowed(web_context, options.automation);
    if (options.automation)
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    // Only descriptions marked create_at_start become windows. For the others, has_window is false
    // and emit_to fails.
    for (const auto& description : context.windows)
        if (description.create_at_start) create_window(description);
}


// --- GtkShell ---------------------------------------------------------------------------

Result<std::shared_ptr<GtkShell>> create_gtk_shell(const AppContext& context, GtkShellOptions options) {
    // Global shortcuts, keep-above and window positions need X11: under
    // Wayland the shell runs through XWayland.
    gdk_set_allowed_backends("x11");
    // The backend choice above works only before this call, which opens the display. On failure
    // nothing has been built yet and there is nothing to undo.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    auto impl = std::make_unique<GtkShell::Impl>();
    impl->context = context;
    impl->options = std::move(options);
    // Fixes the main thread as the one calling now. on_main() decides by it from here on, so
    // windows must be built and run() called on this same thread.
    impl->main_id = std::this_thread::get_id();
    keybinder_init();
    // Raw accelerators: cooked ones miss the key while Caps Lock is on.
    keybinder_set_use_cooked_accelerators(FALSE);
    // The shell takes ownership of the object on the next line, so the rest of the setup needs
    // this pointer.
    auto* raw = impl.get();
    auto shell = std::make_shared<GtkShell>(std::move(impl));
    // The back pointer must be set before build_windows, because on_configure_event reaches the
    // shell through it.
    raw->shell = shell.get();
    raw->build_windows();
    // The workers start last, so no job can see half-built windows.
    for (std::size_t i = 0; i < kTaskWorkers; ++i) raw->pool.push_back(serve_jobs(raw->pool_queue, kGtkTarget, "lorva-task"));
    // A single thread with its own queue: control jobs run one after another and do not wait
    // behind long tasks. The launch queue works the same way.
    raw->control = serve_jobs(raw->control_queue, kGtkTarget, "lorva-control");
    raw->launch = serve_jobs(raw->launch_queue, kGtkTarget, "lorva-launch");
    return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::post_main(std::function<void()> fn) { impl_->post(std::move(fn)); }

// The result is dropped on purpose: when the loop has ended, the caller does not learn that fn did
// not run.
void GtkShell::run_on_main(std::function<void()> fn) { (void)impl_->call_on_main(fn); }

void GtkShell::spawn_task(std::function<void()> fn) { impl_->pool_queue.push(std::move(fn)); }

void GtkShell::spawn_control(std::function<void()> fn) { impl_->control_queue.push(std::move(fn)); }

void GtkShell::spawn_launch(std::function<void()> fn) { impl_->launch_queue.push(std::move(fn)); }

Status GtkShell::run_blocking(std::function<void()> fn) {
    // Blocking work here would hold up the loop, and with it the windows and the callers waiting
    // in call_on_main.
    if (on_main_thread()) return fail("run_blocking must not be called on the main thread");
    return run_on_blocking_thread(fn);
}

void GtkShell::set_command_handler(CommandHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// Shows the windows, runs the loop until end() or a failed setup quits it, and then releases
// whoever still waits. It works once per shell: started is never reset, so a second call fails.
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
            // Presenting asks for the focus, so visible windows that are not meant to take it are
            // only shown.
            if (w->description.focus) gtk_window_present(w->window);
        }
    // The loop must exist before the job below can run, since a failed setup quits it from inside.
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    // Setup runs as a job inside the running loop, behind whatever was posted before run(). Ready
    // is reported first, then setup is called; an empty setup counts as success.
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
                // Makes later calls of exit() or restart() do nothing, so the setup's error is
                // what run() returns. No Exit event is sent on this path.
                impl_->exiting = true;
            }
            g_main_loop_quit(impl_->loop);
        }
    });
    g_main_loop_run(impl_->loop);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        // Setting the flag and taking the remaining jobs happen under one lock. A post from
        // another thread either lands in the queue before this and is dropped below, or sees ended
        // and is refused.
        impl_->ended = true;
        dropped.swap(impl_->jobs);
    }
    dropped.clear();  // wakes callers waiting on them
    // Clearing the list afterwards keeps the destructor from unbinding the same keys again.
    for (auto& accelerator : impl_->shortcuts) keybinder_unbind_all(accelerator.c_str());
    impl_->shortcuts.clear();
    for (auto& w : impl_->windows) gtk_widget_hide(GTK_WIDGET(w->window));
    g_main_loop_unref(impl_->loop);
    impl_->loop = nullptr;
    std::lock_guard lock(impl_->mutex);
    // A setup error outranks the exit code.
    if (impl_->setup_error) return fail(impl_->setup_error->error());
    return impl_->exit_code;
}

void GtkShell::exit(int code) { impl_->end(code, false); }

// Exit code 0 goes with a restart. Starting the program again is left to the caller of run(),
// which asks restart_requested().
void GtkShell::restart() { impl_->end(0, true); }

bool GtkShell::restart_requested() const {
    std::lock_guard lock(impl_->mutex);
    // True only once run() has left its loop, not yet while the request is waiting to be carried
    // out.
    return impl_->ended && impl_->restart;
}

// --- events ---------------------------------------------------------------------------------

Status GtkShell::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
    // The payload becomes text once, on the calling thread, and the names are copied because the
    // views may be gone when the job runs. Capturing the raw pointer is sound, as drain() runs
    // jobs only while the object exists.
    impl_->post([impl = impl_.get(), event = std::string(event), json = json_text(payload)] {
        for (auto& w : impl->windows) impl->dispatch(*w, event, json);
    });
    return {};
}

Status GtkShell::emit_to(std::string_view window, std::string_view event, const nlohmann::ordered_json& payload) {
    // Only an unknown label is reported. Otherwise success means that the event was queued: it is
    // still lost if the loop ends first or the window shows a foreign page.
    if (!has_window(window)) return fail(no_window(window));
    impl_->post([impl = impl_.get(), label = std::string(window), event = std::string(event), json = json_text(payload)] {
        if (Window* w = impl->find(label)) impl->dispatch(*w, event, json);
    });
    return {};
}

// --- windows ----------------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) {
    // Reads the list without a lock and without the main thread. That holds because build_windows
    // fills it before the workers start and before the shell is handed out.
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
        // Tells whether the window was shown, not whether the user can see it: a window covered by
        // others still counts as visible.
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w.window)));
    });
}

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    return impl_->with_window<void>(label, [this, ignore](Window& w) -> Status {
        // The flag is stored even while the window is hidden, so the setting takes effect at its
        // next mapping.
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
        // Asking for protection fails openly, so the caller cannot believe the window is hidden
        // from captures. Turning it off succeeds, as it was never on.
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

// Gives device pixels, while GTK counts in scaled units: a frame at x = 100 with scale 2 is
// reported as 200. set_position divides by the same factor.
Result<Position> GtkShell::outer_position(std::string_view label) {
    return impl_->with_window<Position>(label, [this](Window& w) -> Result<Position> {
        double scale = impl_->scale_of(w);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        gint x = 0, y = 0;
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
            GdkRectangle frame;
            // The extents include the window manager's frame. An unmapped window has none yet, so
            // there GTK's own idea of the position has to do.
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
        // The same conversion as for positions: 400 by 300 units at scale 2 give 800 by 600
        // pixels.
        return Size{static_cast<uint32_t>(std::lround(width * scale)), static_cast<uint32_t>(std::lround(height * scale))};
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return impl_->with_window<double>(label, [this](Window& w) -> Result<double> { return impl_->scale_of(w); });
}

Status GtkShell::set_position(std::string_view label, Position position) {
    return impl_->with_window<void>(label, [this, position](Window& w) -> Status {
        double scale = impl_->scale_of(w);
        // Whole units are the finest step GTK knows. At scale 2, 200 becomes 100 and reads back as
        // 200, but 201 becomes 100.5, is rounded to 101 and reads back as 202.
        gtk_window_move(w.window, static_cast<gint>(std::lround(position.x / scale)),
                        static_cast<gint>(std::lround(position.y / scale)));
        return {};
    });
}

Status GtkShell::set_size(std::string_view label, Size size) {
    return impl_->with_window<void>(label, [this, size](Window& w) -> Status {
        double scale = impl_->scale_of(w);
        // GTK accepts only sizes above zero, so a size that rounds to nothing becomes 1 unit.
        gtk_window_resize(w.window, std::max(1, static_cast<gint>(std::lround(size.width / scale))),
                          std::max(1, static_cast<gint>(std::lround(size.height / scale))));
        return {};
    });
}

Status GtkShell::eval_script(std::string_view label, std::string script) {
    return impl_->with_window<void>(label, [&script](Window& w) -> Status {
        // Before the first page has loaded, a script would run in a document about to be replaced.
        // It is queued instead and on_load_changed runs it. Success therefore means accepted, not
        // executed.
        if (w.first_load_done) evaluate(w.view, script);
        else w.scripts_after_load.push_back(std::move(script));
        return {};
    });
}

// --- monitors and pointer ----------------------------------------------------------------------

namespace {

// Turns GTK units into device pixels, as the window methods do: a monitor at x = 1920 with scale 2
// starts at pixel 3840.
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
    // Without a display the loop does not start and the list is empty.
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
        // A window that was never realized has no GDK window, so the primary monitor answers for
        // it. If there is none either, the result is an empty optional and not an error.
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
            // X11 need not have a primary monitor set. The first one then takes its place, and
            // only a display without monitors gives an empty result.
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (monitor) out = monitor_of(monitor);
        }))
        return fail(std::string(kStopped));
    return out;
}

Result<std::optional<Monitor>> GtkShell::monitor_from_point(double x, double y) {
    auto all = monitors();
    if (!all) return fail(all.error());
    // Left and top edges belong to a monitor, right and bottom edges do not: with a width of 1920
    // from 0, x = 1919.5 is inside and 1920 belongs to the neighbour. The sums are made in double
    // because a negative position plus an unsigned size would wrap: -1920 + 1000 would become
    // 4294966376.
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
            // The pointer's position comes in GTK units and is scaled by the monitor it is on:
            // (500, 300) at scale 2 gives (1000, 600). Between monitors GDK picks a nearby one.
            GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
            int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
            out = Position{x * scale, y * scale};
        }))
        return fail(std::string(kStopped));
    return out;
}


// --- system -----------------------------------------------------------------------------------------

Result<bool> GtkShell::autostart_enabled() {
    if (!impl_->options.autostart_file) return fail("launch at login is unavailable: no home folder");
    // The qualified name picks the free function. Unqualified, the name would find this method
    // itself.
    return shell::autostart_enabled(*impl_->options.autostart_file);
}

Status GtkShell::set_autostart(bool on) {
    if (!impl_->options.autostart_file) return fail("launch at login is unavailable: no home folder");
    // The path is looked up at each call, so the entry names the program that is running now. If
    // it cannot be found, the entry is left untouched.
    auto program = current_program();
    if (!program) return fail(program.error());
    return shell::set_autostart(*impl_->options.autostart_file, on, *program);
}

Status GtkShell::open_url(const std::string& url) { return shell::open_url(url); }

std::optional<std::filesystem::path> GtkShell::app_data_dir() {
    // The folder is created on demand at each call, so a path that is returned exists. No
    // configured folder and one that cannot be created give the same empty answer.
    if (!impl_->options.data_dir || !create_private_dirs(*impl_->options.data_dir)) return std::nullopt;
    return impl_->options.data_dir;
}

bool GtkShell::is_user_granted(const std::filesystem::path& path) { return impl_->granted.contains(path); }

void GtkShell::grant_path(const std::filesystem::path& path) { impl_->granted.grant(path); }

Status GtkShell::load_uri_unchecked(std::string_view label, std::string uri) {
    return impl_->with_window<void>(label, [&uri](Window& w) -> Status {
        // Must be set before the load starts, because on_decide_policy compares the navigation
        // with it and clears it on a match.
        w.unchecked_uri = uri;
        webkit_web_view_load_uri(w.view, uri.c_str());
        return {};
    });
}

}  // namespace lorva::shell
