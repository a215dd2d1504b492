/*
 * Answers a request address with a file from a sorted table of Brotli-compressed entries. An
 * address is reduced to a plain path, a short list of candidate paths is tried in order, and the
 * first one that is found and decompresses whole becomes the response. HTML pages also get the
 * caller's policy, extended by the digests of the scripts they may run. The functions in detail
 * take the table as an argument, which lets them work on any table; the ones at the end pass them
 * the built table. Nothing is cached here, so each lookup decompresses the file again.
 */
#include "lorva/web_assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "lorva/log.hpp"
#include "lorva/utf8.hpp"
#include "lorva/web_assets/detail.hpp"

namespace lorva::web_assets {
namespace detail {
namespace {

constexpr std::string_view kLogTarget = "web_assets";
constexpr std::size_t kChunk = 4096;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound needs both digits inside the text: in "%2" at the end, i + 2 equals the size
        // and the "%" is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            // Steps over the two digits, and the loop steps over the "%". Decoded bytes are not
            // looked at again, so "%2541" becomes "%41" and not "A".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string_view content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

// Binary search, so the entries must be sorted by path. lower_bound yields the first entry not
// less than the path, which may be a different one or the end; hence the two checks.
const Entry* find(const Table& table, std::string_view path) {
    auto it = std::ranges::lower_bound(table.entries, path, {}, &Entry::path);
    return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

// Yields the text only for exactly one whole stream. Empty input counts as a stream that stops
// short and gives nothing, while a stream of an empty text gives "".
std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(compressed.size());
    std::array<uint8_t, kChunk> output;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t in_size = std::min(kChunk, compressed.size() - offset);
        const uint8_t* next_in = compressed.data() + offset;
        std::size_t available_in = in_size;
        BrotliDecoderResult result;
        // Repeats while the output buffer fills up. available_in and next_in carry over between
        // rounds, so input that is not yet consumed is neither lost nor fed twice.
        do {
            uint8_t* next_out = output.data();
            std::size_t available_out = output.size();
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(output.data()), output.size() - available_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += in_size - available_in;

        // Success has to be tested before the end of input: a good stream also has offset at the
        // full size when it finishes.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (offset != compressed.size()) return std::nullopt;  // bytes after the stream's end
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (offset == compressed.size()) return std::nullopt;  // the stream stops short
    }
}

// The order of the steps matters: "/docs/?x=1" is cut to "/docs/", trimmed to "/docs", decoded,
// and returned as "docs". Decoding may produce bytes that are not UTF-8, so lossy runs after it.
std::string request_path(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    if (address.ends_with('/')) address.remove_suffix(1);
    std::string path = utf8::lossy(percent_decode(address));
    if (path.starts_with('/')) path.erase(0, 1);
    return path;
}

std::optional<std::string> get(const Table& table, std::string_view path) {
    const Entry* entry = find(table, path);
    if (entry == nullptr) return std::nullopt;
    return decompress(entry->compressed);
}

std::vector<std::string> digests_for_page(const Table& table, std::string_view page) {
    std::vector<std::string> out(table.script_digests.begin(), table.script_digests.end());
    for (const PageDigests& p : table.inline_digests)
        if (p.page == page) out.insert(out.end(), p.digests.begin(), p.digests.end());
    return out;
}

std::optional<Response> respond(const Table& table, std::string_view address, std::string_view policy) {
    std::string path = request_path(address);
    if (path.empty()) path = "index.html";

    // The table's paths start with "/", the request's path no longer does.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& candidate : candidates) {
        std::optional<std::string> body = get(table, candidate);
        if (!body) {
            log::debug(kLogTarget, "asset not found", {{"path", candidate}});
            continue;
        }
        Response response{candidate, std::string(content_type(candidate)), std::move(*body), std::nullopt};
        if (candidate.ends_with(".html")) {
            std::string csp(policy);
            // Browsers keep the first of two script-src directives in a policy, so the caller's
            // policy must not bring its own or this one has no effect.
            csp += "; script-src 'self'";
            for (const std::string& digest : digests_for_page(table, candidate)) csp += " " + digest;
            response.content_security_policy = std::move(csp);
        }
        return response;
    }
    // Reached only when the main page itself is absent or does not decompress.
    return std::nullopt;
}

}  // namespace detail

std::span<const Entry> entries() { return detail::built_table().entries; }

std::optional<std::string> get(std::string_view path) { return detail::get(detail::built_table(), path); }

std::vector<std::string> digests_for_page(std::string_view page) {
    return detail::digests_for_page(detail::built_table(), page);
}

std::optional<Response> respond(std::string_view address, std::string_view policy) {
    return detail::respond(detail::built_table(), address, policy);
}

}  // namespace lorva::web_assets
