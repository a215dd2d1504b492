// Running applications from /proc, the frontmost one from X11.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lorva_capture.h"

namespace {

char out_of_memory_empty[1] = {0};

char* copy_out(const std::string& text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string read_first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "…/app-flatpak-com.slack.Slack-12345.scope" holds the sandboxed app's id.
std::optional<std::string> flatpak_id(const std::filesystem::path& process) {
    std::ifstream in(process / "cgroup");
    std::string line;
    constexpr std::string_view marker = "app-flatpak-";
    while (std::getline(in, line)) {
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        auto id = line.substr(at + marker.size());
        auto dash = id.rfind('-');
        if (dash == std::string::npos || dash == 0) continue;
        return id.substr(0, dash);
    }
    return std::nullopt;
}

bool is_user_process(const std::filesystem::path& process) {
    // Kernel threads have an empty command line.
    std::ifstream in(process / "cmdline", std::ios::binary);
    return in.get() != std::char_traits<char>::eof();
}

std::vector<std::string> running_ids() {
    std::vector<std::pair<long, std::filesystem::path>> processes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        processes.emplace_back(std::strtol(name.c_str(), nullptr, 10), entry.path());
    }
    std::sort(processes.begin(), processes.end());
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& [pid, path] : processes) {
        if (!is_user_process(path)) continue;
        auto id = flatpak_id(path).value_or(read_first_line(path / "comm"));
        if (id.empty() || !seen.insert(id).second) continue;
        ids.push_back(std::move(id));
    }
    return ids;
}

struct XcbClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                          &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes, or none (errors come back as values with xcb, so a
// window that vanished meanwhile is simply no answer).
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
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
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    xcb_atom_t active = atom(c.get(), "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return std::nullopt;
    auto value = property(c.get(), it.data->root, active, XCB_ATOM_WINDOW);
    if (!value || value->size() < sizeof(xcb_window_t)) return std::nullopt;
    xcb_window_t window = 0;
    std::memcpy(&window, value->data(), sizeof window);
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    // WM_CLASS is "instance\0class\0"; the class names the application.
    auto wm_class = property(c.get(), window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!wm_class) return std::nullopt;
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
    std::string joined;
    try {
        for (const auto& id : running_ids()) {
            if (!joined.empty()) joined += '\n';
            joined += id;
        }
    } catch (...) {
        joined.clear();
    }
    char* out = copy_out(joined);
    return out ? out : out_of_memory_empty;  // never null
}

extern "C" void lorva_string_free(char* text) {
    if (text && text != out_of_memory_empty) std::free(text);
}
