/*
 * Converts presets and their context files between the service's JSON, the page's JSON and the
 * structs used here, and makes the requests that list, save, delete and upload them. Reading from
 * the service is lenient, with defaults for what is absent or mistyped, while reading from the
 * page is strict and reports the first problem. Ids go through path_segment before they enter a
 * URL. An upload checks and loads the file first, then builds the multipart body and sends it.
 * PresetNames keeps a map from id to name under a mutex.
 */
#include "lorva/api/presets.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lorva/api/json_read.hpp"
#include "lorva/utf8.hpp"

namespace lorva::api {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string str(const json& object, const char* key) { return string_member(object, key).value_or(""); }

// Accepts an entry as a pair, ["a","b"], or as an object with term and translation. A pair must
// have exactly two strings, while further members of an object are ignored. string_member also
// turns away values that are neither, such as a number.
std::optional<GlossaryEntry> entry_from(const json& value) {
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
        return GlossaryEntry{value[0].get<std::string>(), value[1].get<std::string>()};
    }
    auto term = string_member(value, "term");
    auto translation = string_member(value, "translation");
    if (!term || !translation) return std::nullopt;
    return GlossaryEntry{*term, *translation};
}

// The list an answer carries: the answer itself when it is an array, else
// the array under `member`, else nothing.
const json* list_in(const json& answer, const char* member) {
    if (answer.is_array()) return &answer;
    if (answer.is_object()) {
        auto it = answer.find(member);
        if (it != answer.end() && it->is_array()) return &*it;
    }
    return nullptr;
}

// The id is percent-encoded as one segment, so a slash inside it cannot lead to another route; ids
// that path_segment refuses, such as "..", fail before any request is sent.
ApiResult<std::string> preset_path(std::string_view id) {
    auto segment = path_segment(id);
    if (!segment) return std::unexpected(segment.error());
    return "/presets/" + *segment;
}

}  // namespace

// Never fails on a wrong shape: even null gives a preset with empty strings and the style "short".
Preset preset_from_server(const json& value) {
    Preset p;
    p.id = str(value, "id");
    p.name = str(value, "name");
    p.goal = str(value, "goal");
    p.role = str(value, "my_role");
    p.about = str(value, "counterpart");
    auto style = string_member(value, "style");
    // The service's "concise" is "short" here, and so is an absent style. Any other text passes
    // through unchanged, even one that preset_to_server would not send back.
    p.style = !style ? "short" : *style == "concise" ? "short" : *style;
    p.counterpart_lang = str(value, "source_lang");
    // The order of the checks matters: operator[] on a const json must not be used with a key that
    // is absent.
    if (value.is_object() && value.contains("glossary") && value["glossary"].is_array()) {
        for (const auto& item : value["glossary"]) {
            auto entry = entry_from(item);
            if (!entry) {
                // One malformed entry empties the whole glossary, so a partly read list is not
                // shown as if it were complete.
                p.glossary.clear();
                break;
            }
            p.glossary.push_back(std::move(*entry));
        }
    }
    p.instructions = str(value, "instructions");
    p.updated_at = str(value, "updated_at");
    return p;
}

// Leaves out id and updated_at; preset_save puts the id in the path instead.
json preset_to_server(const Preset& p) {
    json glossary = json::array();
    for (const auto& e : p.glossary) glossary.push_back({{"term", e.term}, {"translation", e.translation}});
    // Only these three styles are sent as they are. Everything else becomes "concise", so "short"
    // goes out as "concise" and is read back as "short".
    const bool kept = p.style == "formal" || p.style == "detailed" || p.style == "friendly";
    return json{{"counterpart", p.about},     {"glossary", glossary}, {"goal", p.goal},
                {"instructions", p.instructions}, {"my_role", p.role},   {"name", p.name},
                {"source_lang", p.counterpart_lang}, {"style", kept ? p.style : "concise"}};
}

// Uses ordered_json so that the members keep the order in which they are set; plain json would
// sort them by key.
ordered_json preset_to_page(const Preset& p) {
    ordered_json glossary = ordered_json::array();
    for (const auto& e : p.glossary) glossary.push_back(ordered_json{{"term", e.term}, {"translation", e.translation}});
    ordered_json out;
    out["id"] = p.id;
    out["name"] = p.name;
    out["goal"] = p.goal;
    out["role"] = p.role;
    out["about"] = p.about;
    out["style"] = p.style;
    out["counterpartLang"] = p.counterpart_lang;
    out["glossary"] = glossary;
    out["instructions"] = p.instructions;
    out["updatedAt"] = p.updated_at;
    return out;
}

// Only name is required; other absent members keep the defaults of Preset. A member that is
// present with the wrong type, null included, is an error, unlike in preset_from_server.
Result<Preset> preset_from_page(const json& value) {
    if (!value.is_object()) return fail("invalid type: expected a preset object");
    Preset p;
    // Returns false only for a wrong type. An absent key returns true and leaves out untouched.
    auto text = [&](const char* key, std::string& out) -> bool {
        auto it = value.find(key);
        if (it == value.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // Tests presence alone: the loop below checks the type, and an empty name is accepted.
    if (!value.contains("name")) return fail("missing field `name`");
    for (auto [key, field] : {std::pair{"id", &p.id}, std::pair{"name", &p.name}, std::pair{"goal", &p.goal},
                              std::pair{"role", &p.role}, std::pair{"about", &p.about}, std::pair{"style", &p.style},
                              std::pair{"counterpartLang", &p.counterpart_lang},
                              std::pair{"instructions", &p.instructions}, std::pair{"updatedAt", &p.updated_at}}) {
        if (!text(key, *field)) return fail(std::string("invalid type for `") + key + "`: expected a string");
    }
    if (auto it = value.find("glossary"); it != value.end()) {
        if (!it->is_array()) return fail("invalid type for `glossary`: expected an array");
        for (const auto& item : *it) {
            auto entry = entry_from(item);
            if (!entry) return fail("invalid glossary entry: expected `term` and `translation` strings");
            p.glossary.push_back(std::move(*entry));
        }
    }
    return p;
}

ContextFile context_file_from_server(const json& value) {
    ContextFile f;
    // file_id is used only when id is absent or not a string; an empty id string is kept.
    f.id = string_member(value, "id").value_or(str(value, "file_id"));
    f.filename = str(value, "filename");
    f.mime = str(value, "mime");
    f.size = int64_member(value, "size").value_or(0);
    f.status = str(value, "status");
    // Covers an absent and a mistyped status as well as an empty one, since str turns all three
    // into "".
    if (f.status.empty()) f.status = "processing";
    f.reason = string_member(value, "reason");
    return f;
}

ordered_json context_file_to_page(const ContextFile& f) {
    ordered_json out;
    out["id"] = f.id;
    out["filename"] = f.filename;
    out["mime"] = f.mime;
    out["size"] = f.size;
    out["status"] = f.status;
    // Without a reason the key is left out, not written as null.
    if (f.reason) out["reason"] = *f.reason;
    return out;
}

// Looks only at the text after the last dot, with ASCII letters lowered: "Report.PDF" gives "pdf"
// and so application/pdf. A name without a dot or with an extension not listed here falls back to
// text/plain.
std::string mime_for(std::string_view name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "md") return "text/markdown";
    if (ext == "pdf") return "application/pdf";
    if (ext == "doc") return "application/msword";
    if (ext == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    if (ext == "csv") return "text/csv";
    if (ext == "rtf") return "application/rtf";
    return "text/plain";
}

// Writes the nanoseconds since the epoch in hex, lowest digit first, each put in front of the
// last: 255 gives "f", then "ff", so the result is "lorvaff". A time before the epoch counts as 0,
// and the do-while still yields one digit, "lorva0".
std::string multipart_boundary(std::chrono::system_clock::time_point now) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    unsigned __int128 n = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    std::string hex;
    do {
        hex.insert(hex.begin(), "0123456789abcdef"[static_cast<int>(n & 15)]);
        n >>= 4;
    } while (n != 0);
    return "lorva" + hex;
}

std::string multipart(const std::string& boundary, std::string_view filename, std::string_view mime,
                      std::string_view bytes) {
    std::string header_name;
    // A quote would end the quoted filename early and a line break would end the header line, so
    // these characters are dropped from the name.
    for (char c : filename)
        if (c != '\n' && c != '\r' && c != '"') header_name += c;
    std::string body;
    body.reserve(bytes.size() + 256);
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(header_name).append("\"\r\n");
    body.append("Content-Type: ").append(mime).append("\r\n\r\n");
    body.append(bytes);
    // The line break before the closing boundary belongs to the delimiter, not to the file, so the
    // bytes arrive without an addition.
    body.append("\r\n--").append(boundary).append("--\r\n");
    return body;
}

// Adds and overwrites but removes nothing, so a preset that is absent from a later list keeps its
// last known name.
void PresetNames::remember(const std::vector<Preset>& presets) {
    std::lock_guard lock(mutex_);
    for (const auto& p : presets) names_[p.id] = p.name;
}

// Returns a copy, because a reference into the map would be used after the lock is released.
std::optional<std::string> PresetNames::name_of(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(id);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

// A failed request is an error, but an answer without a recognisable array counts as an empty
// list.
ApiResult<std::vector<Preset>> ApiClient::presets_list() {
    auto answer = authed("GET", "/presets");
    if (!answer) return std::unexpected(answer.error());
    std::vector<Preset> out;
    if (const json* list = list_in(*answer, "presets"))
        for (const auto& item : *list) out.push_back(preset_from_server(item));
    return out;
}

// An empty id means a new preset, sent with POST to the collection; otherwise PUT replaces the one
// at its own path. The result is built from the answer and not from the argument, which is how a
// new preset gets its id.
ApiResult<Preset> ApiClient::preset_save(const Preset& preset) {
    std::string path = "/presets";
    std::string method = "POST";
    if (!preset.id.empty()) {
        auto p = preset_path(preset.id);
        if (!p) return std::unexpected(p.error());
        path = *p;
        method = "PUT";
    }
    auto answer = authed(method, path, preset_to_server(preset));
    if (!answer) return std::unexpected(answer.error());
    return preset_from_server(*answer);
}

ApiResult<void> ApiClient::preset_delete(std::string_view id) {
    auto path = preset_path(id);
    if (!path) return std::unexpected(path.error());
    auto answer = authed("DELETE", *path);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

ApiResult<std::vector<ContextFile>> ApiClient::files_list(std::string_view preset_id) {
    auto path = preset_path(preset_id);
    if (!path) return std::unexpected(path.error());
    auto answer = authed("GET", *path + "/files");
    if (!answer) return std::unexpected(answer.error());
    std::vector<ContextFile> out;
    if (const json* list = list_in(*answer, "files"))
        for (const auto& item : *list) out.push_back(context_file_from_server(item));
    return out;
}

ApiResult<void> ApiClient::file_delete(std::string_view preset_id, std::string_view file_id) {
    auto path = preset_path(preset_id);
    if (!path) return std::unexpected(path.error());
    // The two ids are encoded separately, so the slashes between the segments stay separators.
    auto file = path_segment(file_id);
    if (!file) return std::unexpected(file.error());
    auto answer = authed("DELETE", *path + "/files/" + *file);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

namespace {

// The last component of a path, as a file name; none for "", "/" or "..".
std::optional<std::string> file_name_of(const std::string& path) {
    std::string p = path;
    // Trailing slashes and "/." parts can alternate, hence the loop: "/a/b/./" becomes "/a/b/.",
    // then "/a/b", and the name is "b". The size limits keep "/" and "/." from shrinking to
    // nothing; the check on the last component then refuses both.
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p.size() > 2 && p.ends_with("/.")) {
            p.resize(p.size() - 2);
            continue;
        }
        break;
    }
    auto slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == ".." || last == ".") return std::nullopt;
    return last;
}

}  // namespace

ApiResult<ContextFile> ApiClient::file_upload(std::string_view preset_id, const std::string& path,
                                              const Clock& clock) {
    auto raw_name = file_name_of(path);
    if (!raw_name) return api_fail("path has no file name");
    // The name goes into error texts and the multipart header, so invalid UTF-8 is replaced here,
    // while open below still gets the original bytes of the path.
    const std::string name = utf8::lossy(*raw_name);

    // Opened without blocking and checked on the open descriptor: a FIFO or
    // a device must not hang the upload waiting for a writer, and the file
    // checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return api_fail("read " + path, std::strerror(errno));
    // Closes the descriptor on every return below, including the error ones.
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } close_on_exit{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return api_fail("read " + path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return api_fail("read " + path, "not a regular file");
    const auto length = static_cast<std::uintmax_t>(st.st_size);
    // Sizes are checked before the content is loaded, so an oversized file
    // never is.
    if (length > kMaxUploadBytes) return api_fail(name + " is larger than 20 MB");
    // The buffer has the size fstat reported. Bytes appended to the file afterwards are not read,
    // and a file that shrinks meanwhile ends in the "short read" error.
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        // A signal can interrupt the read before any data arrives; that is no failure, so the same
        // read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return api_fail("read " + path, std::strerror(errno));
        if (n == 0) return api_fail("read " + path, "short read");
        got += static_cast<std::size_t>(n);
    }
    if (bytes.empty()) return api_fail(name + " is empty");

    const std::string mime = mime_for(name);
    // The same boundary must appear in the body and in the Content-Type header, or the receiver
    // cannot split the parts.
    const std::string boundary = multipart_boundary(clock.wall());
    const std::string body = multipart(boundary, name, mime, bytes);

    auto segment = preset_path(preset_id);
    if (!segment) return std::unexpected(segment.error());
    auto answer = authed_raw("POST", *segment + "/files", "multipart/form-data; boundary=" + boundary, &body,
                                 TooManyRequests::PlainError, CallLimit::None);
    if (!answer) return std::unexpected(answer.error());

    // A 204, an empty body or one that is not JSON does not fail the upload. The value stays null,
    // which context_file_from_server turns into empty strings, size 0 and the status "processing".
    json value = nullptr;
    if (answer->status != 204 && !answer->body.empty()) {
        try {
            value = json::parse(answer->body);
        } catch (const json::exception&) {
            value = nullptr;
        }
    }
    ContextFile file = context_file_from_server(value);
    // What the answer left out is filled in from the local file, so the caller gets a name, type
    // and size even after an empty answer. The id stays empty in that case.
    if (file.filename.empty()) file.filename = name;
    if (file.mime.empty()) file.mime = mime;
    if (file.size == 0) file.size = static_cast<int64_t>(bytes.size());
    return file;
}

}  // namespace lorva::api
