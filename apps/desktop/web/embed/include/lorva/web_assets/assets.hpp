#pragma once
// The web interface built into the program: every file of the page build,
// Brotli-compressed at build time into a fixed table, and the answer to a
// window's request for an address of the application's own scheme.
//
// Thread safety: the table is constant data; every function here may be called
// from any thread and keeps no state (nothing is cached: each request
// decompresses again).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorva::web_assets {

// One file of the page build as the table holds it.
struct Entry {
    std::string_view path;                      // "/index.html", "/assets/main-….js"
    std::span<const unsigned char> compressed;  // one Brotli stream, 22-bit window
    std::size_t plain_size;
};

// The table in the generator's order.
std::span<const Entry> entries();

// The plain bytes of the file at `path` (exact match, leading "/"), or nothing
// when the path is not in the table or its stream does not decompress.
std::optional<std::string> get(std::string_view path);

// The script digests ("'sha256-…'", one per script file) followed by the
// inline-script digests of `page` (none for our pages).
std::vector<std::string> digests_for_page(std::string_view page);

// What the shell sends back for one request.
struct Response {
    std::string path;          // the table path that answered ("/index.html")
    std::string content_type;  // "text/html", "text/css", "text/javascript"
    std::string body;
    // For pages only: `policy` with a script-src directive of 'self' and the
    // page's digests added.
    std::optional<std::string> content_security_policy;
};

// Answers a request for `address`, the part after "lorva://localhost" (may be
// empty, may carry a query or fragment). Unknown paths fall back to the main
// page; nothing only when even "index.html" cannot be produced. `policy` is
// the application context's content security policy text.
std::optional<Response> respond(std::string_view address, std::string_view policy);

}  // namespace lorva::web_assets
