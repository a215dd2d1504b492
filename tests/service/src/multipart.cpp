/*
 * Splits a multipart/form-data body into its parts, each with a name, an optional file name, a
 * content type and the raw data. parse_multipart() takes the boundary from the content type and
 * walks the body by position from delimiter to delimiter, while header_param() reads both the
 * boundary and the names in the part headers. A break in the structure gives nullopt rather than
 * the parts found so far.
 */
#include "multipart.hpp"

#include <algorithm>
#include <cctype>

namespace lorva::test_service {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The value of `key=` in a header such as `form-data; name="file"`.
std::optional<std::string> header_param(std::string_view header, std::string_view key) {
    std::string needle = std::string(key) + "=";
    std::size_t pos = 0;
    while ((pos = header.find(needle, pos)) != std::string_view::npos) {
        // A match counts only where a parameter begins. In `form-data; filename="a"; name="f"` the
        // search for name= first hits the end of filename=, where the preceding 'e' rules it out.
        bool at_start = pos == 0 || header[pos - 1] == ';' || header[pos - 1] == ' ';
        pos += needle.size();
        if (!at_start) continue;
        if (pos < header.size() && header[pos] == '"') {
            auto end = header.find('"', pos + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(header.substr(pos + 1, end - pos - 1));
        }
        auto end = header.find(';', pos);
        return std::string(header.substr(pos, end == std::string_view::npos ? end : end - pos));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type, std::string_view body) {
    if (!lower(content_type).starts_with("multipart/form-data")) return std::nullopt;
    auto boundary = header_param(content_type, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    // The line break before a delimiter belongs to the delimiter, so it must not end up in the
    // part's data. The first delimiter opens the body and has no such break.
    const std::string separator = "\r\n" + delimiter;

    if (!body.starts_with(delimiter)) return std::nullopt;
    std::size_t pos = delimiter.size();
    std::vector<FormPart> parts;
    for (;;) {
        // Here pos is just past a delimiter: "--" ends the form and anything after it is ignored,
        // while a line break opens another part.
        if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        auto headers_end = body.find("\r\n\r\n", pos);
        if (headers_end == std::string_view::npos) return std::nullopt;
        FormPart part;
        auto headers = body.substr(pos, headers_end - pos);
        while (!headers.empty()) {
            auto eol = headers.find("\r\n");
            auto line = headers.substr(0, eol);
            // The last header line has no line break of its own, since headers stops before the
            // blank line; the whole rest is then removed and the loop ends.
            headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            auto name = lower(line.substr(0, colon));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            if (name == "content-disposition") {
                // A missing name becomes an empty string, whereas a missing filename stays
                // nullopt, so plain fields can be told from files.
                part.name = header_param(value, "name").value_or("");
                part.filename = header_param(value, "filename");
            } else if (name == "content-type") {
                part.content_type = std::string(value);
            }
        }
        pos = headers_end + 4;
        // Data is taken up to the next separator without interpretation, so it may hold line
        // breaks or zero bytes; an empty part gives end equal to pos.
        auto end = body.find(separator, pos);
        if (end == std::string_view::npos) return std::nullopt;
        part.data = std::string(body.substr(pos, end - pos));
        parts.push_back(std::move(part));
        pos = end + separator.size();
    }
}

}  // namespace lorva::test_service
