#pragma once
// The pieces behind assets.hpp, open to the generated table and to tests:
// the table's shape, the decompressor and the resolver over any table.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lorva/web_assets/assets.hpp"

namespace lorva::web_assets::detail {

// The inline-script digests of one page ("/index.html").
struct PageDigests {
    std::string_view page;
    std::span<const std::string_view> digests;
};

struct Table {
    std::span<const Entry> entries;                  // sorted by path
    std::span<const std::string_view> script_digests;  // "'sha256-…'", one per script file
    std::span<const PageDigests> inline_digests;
};

// The table the generator wrote from the page build.
const Table& built_table();

// One whole Brotli stream → its bytes; nothing when the stream is damaged,
// truncated or followed by stray bytes.
std::optional<std::string> decompress(std::span<const unsigned char> compressed);

// The request's address reduced to the path looked up: query and fragment
// cut, one trailing and one leading "/" off, percent escapes decoded (bytes
// that are not UTF-8 become U+FFFD); "" stays "" (the caller means the main
// page by it).
std::string request_path(std::string_view address);

std::optional<std::string> get(const Table& table, std::string_view path);
std::vector<std::string> digests_for_page(const Table& table, std::string_view page);
std::optional<Response> respond(const Table& table, std::string_view address, std::string_view policy);

}  // namespace lorva::web_assets::detail
