// Running applications from /proc, the frontmost one from X11.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lorva_capture.h"
#include "process_scan.hpp"

using lorva::capture::ProcessScan;

namespace {

// Static storage, not malloc memory: lorva_string_free recognises it by address and leaves it
// alone.
char out_of_memory_empty[1] = {0};

// Allocates with malloc because lorva_string_free releases with free. A view carries no
// terminator, so one byte is added: "abc" takes 4 bytes and an empty text takes 1.
char* copy_out(std::string_view text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Call detection's thread asks; the lock only guards a second caller.
std::mutex scan_lock;
// Built on the first call and kept, so that each scan can reuse what the previous one learned.
// Callers hold `scan_lock`.
ProcessScan& process_scan() {
    static ProcessScan scan;
    return scan;
}

struct XcbClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The 1 asks only for an existing atom, so a name nobody has registered gives XCB_ATOM_NONE
// instead of being created.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                          &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes, or none (errors come back as values with xcb, so a
// window that vanished meanwhile is simply no answer).
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    // The length counts 32-bit units, so at most 4096 bytes come back. A property of another type
    // yields an empty string, an absent one yields nullopt.
    auto cookie = xcb_get_property(c, 0, window, name, type, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                           &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    auto length = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
}

std::optional<std::string> frontmost_class() {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, XcbClose> c(xcb_connect(nullptr, &screen_number));
    if (!c || xcb_connection_has_error(c.get())) return std::nullopt;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    // The display name picks the screen: ":0.1" gives screen_number 1, hence one step. Running out
    // of screens ends in no answer.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    xcb_atom_t active = atom(c.get(), "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return std::nullopt;
    auto value = property(c.get(), it.data->root, active, XCB_ATOM_WINDOW);
    // Fewer bytes than a window id cannot be copied out below.
    if (!value || value->size() < sizeof(xcb_window_t)) return std::nullopt;
    xcb_window_t window = 0;
    std::memcpy(&window, value->data(), sizeof window);
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    // WM_CLASS is "instance\0class\0"; the class names the application.
    auto wm_class = property(c.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!wm_class) return std::nullopt;
    // For "term\0Term\0" the split is at 4, the rest is "Term\0", and the cut at its NUL leaves
    // "Term". Without any NUL the whole text counts as the instance, which is the fallback when
    // the class is empty.
    auto split = wm_class->find('\0');
    std::string instance = wm_class->substr(0, split);
    std::string klass = split == std::string::npos ? std::string() : wm_class->substr(split + 1);
    if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    if (!klass.empty()) return klass;
    if (!instance.empty()) return instance;
    return std::nullopt;
}

}  // namespace

extern "C" char* lorva_frontmost_bundle_id(void) {
    try {
        auto id = frontmost_class();
        return id ? copy_out(*id) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

extern "C" char* lorva_running_bundle_ids(void) {
    char* out = nullptr;
    try {
        std::lock_guard lock(scan_lock);
        // The copy is made under the lock because scan() returns a view of a buffer that the next
        // scan overwrites.
        out = copy_out(process_scan().scan());
    } catch (...) {
        out = copy_out("");
    }
    return out ? out : out_of_memory_empty;  // never null
}

extern "C" void lorva_string_free(char* text) {
    if (text && text != out_of_memory_empty) std::free(text);
}
