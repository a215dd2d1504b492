// The pages' messages: the program's commands and the shell operations a
// page may ask for, checked against the windows' rights; the file dialogs.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "bridge_script.hpp"
#include "lorva/log.hpp"
#include "page_rights.hpp"
#include "shell_impl.hpp"

namespace lorva::shell {
namespace {

// Yields an empty string for a value that isn't a JS string, so such a message fails later as
// unparsable text and is not converted by JavaScript's own rules. The text from
// jsc_value_to_string belongs to the caller, hence the copy before g_free.
std::string text_of(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    return text;
}

}  // namespace

// --- page messages -----------------------------------------------------------------------

void GtkShell::Impl::answer(std::shared_ptr<PendingReply> pending, Result<std::string> outcome) {
    auto send = [pending = std::move(pending), outcome = std::move(outcome)] {
        if (outcome) pending->resolve(*outcome);
        else pending->reject(outcome.error());
    };
    if (on_main()) send();
    else post(std::move(send));
}

// Entry point for a message from a page. It wraps the reply in a PendingReply, checks the address
// of the page now in the view, and hands the text to handle_message, where each path ends in an
// answer, at once or later.
void GtkShell::Impl::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>();
    // The reply and the script context are borrowed from the signal, while commands and dialogs
    // may answer long after this call returns, so each gets a reference of its own.
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    pending->main = main_id;
    // The address is null while the view has nothing loaded; that is refused just like a foreign
    // origin.
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !gtk::is_own_address(uri)) {
        log::warn(kGtkTarget, "page message from another origin refused", {{"uri", uri ? uri : ""}});
        pending->reject("refused: messages are accepted only from the application's own pages");
        return;
    }
    handle_message(w, text_of(value), std::move(pending));
}

namespace {

// Gate shared by reading and writing: a path passes if the page sent it as a string and the
// granted set contains it. Grants are added in on_dialog_response when the user picks a file. The
// returned path is normalised as text without touching the disk, so a file yet to be saved works
// too: "/a/b/../c.txt" becomes "/a/c.txt".
Result<std::filesystem::path> granted_file(GrantedPaths& granted, const nlohmann::json& fields) {
    auto path = fields.find("path");
    if (path == fields.end() || !path->is_string()) return fail("a file operation needs a path");
    std::filesystem::path p(path->get<std::string>());
    if (!granted.contains(p)) return fail("forbidden path: " + p.string());
    return p.lexically_normal();
}

// Names match exactly, including case. An unknown one gives -1, which is no GDK edge since those
// count from 0; the caller must test for a negative value before using the result.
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

// The pointer's root position and held button (0: none), for drags started
// by a page.
struct Pointer {
    gint x = 0;
    gint y = 0;
    gint button = 0;
    GdkDevice* device = nullptr;
};

// Coordinates are taken relative to the root window because the GTK drag calls expect root
// positions. Without a seat or pointer the defaults stay, and button 0 tells the caller there is
// nothing to drag.
Pointer pointer_of(GtkWindow* window) {
    Pointer p;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    p.device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!p.device) return p;
    GdkModifierType mask{};
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
    gdk_window_get_device_position(root, p.device, &p.x, &p.y, &mask);
    // The lowest held button wins: with left and right both down, the result is 1.
    for (auto [held, button] : {std::pair{GDK_BUTTON1_MASK, 1}, std::pair{GDK_BUTTON2_MASK, 2},
                                std::pair{GDK_BUTTON3_MASK, 3}})
        if (mask & held) {
            p.button = button;
            break;
        }
    return p;
}

}  // namespace

// Runs one page operation after three checks in a fixed order: the text parses, the operation is
// known, and the window's label has the right to it. A new operation needs an entry behind
// requirement_of as well as a branch here.
void GtkShell::Impl::handle_message(Window& w, const std::string& text, std::shared_ptr<PendingReply> pending) {
    auto message = gtk::parse_page_message(text);
    if (!message) return answer(std::move(pending), fail(message.error()));
    // op and fields refer into message, so they hold until this function returns; anything that
    // answers later must copy what it needs.
    const auto& op = message->op;
    const auto& fields = message->fields;
    auto requirement = gtk::requirement_of(op);
    if (!requirement) return answer(std::move(pending), fail("unknown bridge operation " + op));
    // An empty group marks an operation that is open to all windows reaching this point, so no
    // right is looked up.
    if (!requirement->group.empty() &&
        !gtk::operation_granted(w.description.label, requirement->group, requirement->op))
        return answer(std::move(pending), fail(std::string(requirement->group) + "." +
                                               std::string(requirement->op) + " not allowed for window " +
                                               w.description.label));
    // A missing field and one of another type both read as empty text, which leaves it to each
    // operation to reject what it can't use.
    auto text_field = [&](const char* name) -> std::string {
        auto it = fields.find(name);
        return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    if (op == "invoke") {
        const std::string command = text_field("cmd");
        // The arguments arrive as JSON text inside the message, so they are parsed a second time.
        // Absent arguments are empty text, which fails to parse; a command without arguments must
        // send "{}".
        auto args = nlohmann::json::parse(text_field("args"), nullptr, false);
        if (args.is_discarded() || !args.is_object())
            return answer(std::move(pending), fail("the arguments of " + command + " must be a JSON object"));
        CommandHandler command_handler;
        {
            // The handler is copied under the lock and called outside it, so a slow command
            // doesn't hold the mutex and one that takes it again can't deadlock.
            std::lock_guard lock(mutex);
            command_handler = handler;
        }
        // Lets the first reply win, even if several come from different threads. The fallback
        // replies below rely on it: if a handler replies and then throws, the error is dropped and
        // the page keeps the first result.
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
        // With no handler installed, known stays false, so the command is reported as unknown and
        // the page isn't left waiting.
        if (!known) invocation.reply(fail(unknown_command(command)));
        return;
    }
    if (op == "emit_to") {
        const std::string label = text_field("label");
        Window* target = find(label);
        if (!target) return answer(std::move(pending), fail(no_window(label)));
        // Any JSON value will do as payload, not just an object. Parsing and writing it out again
        // means dispatch receives well-formed JSON, and the ordered type keeps the keys in the
        // sender's order.
        auto payload = nlohmann::ordered_json::parse(text_field("payload"), nullptr, false);
        if (payload.is_discarded()) return answer(std::move(pending), fail("the payload must be JSON text"));
        dispatch(*target, text_field("event"), json_text(payload));
        return answer(std::move(pending), std::string("null"));
    }
    if (op == "start_dragging" || op == "start_resize_dragging") {
        Pointer p = pointer_of(w.window);
        // The page asks after its mousedown arrived; when the button is up
        // by then (a quick click), the window manager would keep the drag
        // going until the next click, so there is nothing to drag.
        if (p.button == 0) return answer(std::move(pending), std::string("null"));
        if (op == "start_dragging") {
            // No GDK event is at hand here, as the request came as a script message, so the
            // current-time constant stands in for an event's timestamp.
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
        // The maximizable flag limits growing only: a window that is already maximized can be
        // restored whatever the flag says.
        if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
        else if (w.description.maximizable) gtk_window_maximize(w.window);
        return answer(std::move(pending), std::string("null"));
    }
    if (op == "open_dialog" || op == "save_dialog") {
        auto options_json = nlohmann::json::parse(text_field("options"), nullptr, false);
        if (options_json.is_discarded() || !options_json.is_object())
            return answer(std::move(pending), fail("dialog options must be a JSON object"));
        // The reply moves into the dialog's run and is settled when the user responds, not when
        // this returns.
        return run_dialog(w, op == "save_dialog", options_json, std::move(pending));
    }
    if (op == "read_text_file") {
        auto path = granted_file(granted, fields);
        if (!path) return answer(std::move(pending), fail(path.error()));
        // Binary mode keeps the bytes and line ends as they are on disk.
        std::ifstream in(*path, std::ios::binary);
        if (!in) return answer(std::move(pending), fail("cannot read " + path->string()));
        std::ostringstream content;
        content << in.rdbuf();
        // The content is encoded as a JSON string: a file holding a"b is answered as "a\"b".
        return answer(std::move(pending), json_text(content.str()));
    }
    if (op == "write_text_file") {
        auto path = granted_file(granted, fields);
        if (!path) return answer(std::move(pending), fail(path.error()));
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        const std::string contents = text_field("contents");
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // Closing before the test matters, because buffered data may reach the disk only now, and
        // a full disk would show up here. A failed open also leaves the stream in a failed state,
        // so this one test covers opening, writing and closing.
        out.close();
        if (!out) return answer(std::move(pending), fail("cannot write " + path->string()));
        return answer(std::move(pending), std::string("null"));
    }
    // Reached by an operation that requirement_of knows but no branch above handles; the page
    // still gets an answer.
    answer(std::move(pending), fail("unknown bridge operation " + op));
}

namespace {

// What an open dialog carries until its response. It is allocated in run_dialog and freed in
// on_dialog_response; impl is a plain pointer, so it must outlive the dialog.
struct DialogRun {
    GtkShell::Impl* impl;
    std::shared_ptr<PendingReply> pending;
    bool save;
    bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data);

// Where a save starts without a folder of the page's: the user's documents
// folder, else home (the program's working folder means nothing to them).
std::string save_folder() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // The documents folder may be unset, giving null, or be configured but absent from the disk;
    // both fall through to home.
    if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
    return g_get_home_dir();
}

// A save titled for what it saves: the kind of file of the first filter.
std::string save_title(const nlohmann::json& options) {
    // Filters that aren't objects or have an empty name are passed over, so the title comes from
    // the first usable one: a filter named "CSV" gives "Save CSV file".
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array())
        for (const auto& f : *filters)
            if (f.is_object())
                if (auto name = f.value("name", std::string()); !name.empty()) return "Save " + name + " file";
    return "Save file";
}

}  // namespace

// Builds and shows a native file dialog, then returns without waiting. The user's choice reaches
// the page through on_dialog_response, which also releases the dialog.
void GtkShell::Impl::run_dialog(Window& w, bool save, const nlohmann::json& options,
                                std::shared_ptr<PendingReply> pending) {
    auto text = [&](const char* key) -> std::string {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A save has a single target, so a page's request for multiple selection counts for opening
    // alone.
    const bool multiple = !save && options.value("multiple", false) == true;
    std::string title = text("title");
    if (title.empty() && save) title = save_title(options);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), w.window,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The suggestion splits into folder and name. "/data/out/report.csv" starts in /data/out
        // with report.csv filled in; plain "report.csv" keeps the name but starts in
        // save_folder(), as does "sub/report.csv", whose relative folder is dropped. "/data/out/"
        // sets the folder and leaves the name blank.
        std::filesystem::path suggested(text("defaultPath"));
        const std::string folder = suggested.is_absolute() && suggested.has_parent_path()
                                       ? suggested.parent_path().string()
                                       : save_folder();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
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
                    // The ASCII conversions ignore the locale and leave the other bytes of UTF-8
                    // text unchanged. "Csv" gives the patterns *.csv and *.CSV, while an extension
                    // without letters, such as "001", gives just one.
                    for (char c : extension.get<std::string>()) {
                        lower += static_cast<char>(g_ascii_tolower(c));
                        upper += static_cast<char>(g_ascii_toupper(c));
                    }
                    gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                    if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
                }
            }
            // The chooser takes ownership of the new filter, so it isn't released here.
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* run = new DialogRun{this, std::move(pending), save, multiple};
    // Connected before the dialog is shown, so no response can be missed. From here on the run
    // belongs to the signal handler.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

// Turns the user's response into the page's answer and ends the dialog's life. The unique_ptr
// takes over the run from run_dialog, so it is freed on return; the handler must therefore run
// once per dialog.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    nlohmann::ordered_json result;  // null: cancelled
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (GSList* it = files; it; it = it->next) {
            auto* name = static_cast<char*>(it->data);
            // Granted before the answer goes out, so the page can read or write the file as soon
            // as it learns the path.
            run->impl->granted.grant(name);
            // The JSON array copies the name, which makes it fine to free the string next; both
            // the names and the list belong to the caller.
            paths.push_back(name);
            g_free(name);
        }
        g_slist_free(files);
        // The answer's shape follows the request, not the number of files: with multiple set, one
        // chosen file still comes as an array of one, while a save or single open gives a plain
        // string. An empty list stays null, like a cancel.
        if (run->save) result = paths.empty() ? nlohmann::ordered_json() : paths.front();
        else if (!paths.empty()) result = run->multiple ? paths : paths.front();
    }
    run->impl->answer(run->pending, json_text(result));
    // Drops the reference held since gtk_file_chooser_native_new; it comes last because the file
    // names are read from the dialog above.
    g_object_unref(dialog);
}

}  // namespace

}  // namespace lorva::shell
