// embed_assets <pages folder> <output .cpp>
//
// Runs at build time: reads every file of the page build, compresses each one
// into a Brotli stream (quality 11, 22-bit window) and writes the C++ table of
// lorva/web_assets/detail.hpp, with the SHA-256 digest of every script for the
// pages' content security policy. Fails, writing nothing, when a page has an
// inline script: the policy only lets the listed script files run, so such a
// page would break at run time instead of at build time.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

// read_pages() fills `path` and `plain`; `compressed` stays empty until main() has run compress().
// table_source() needs all three: the compressed bytes for the table, the plain ones for sizes and
// digests.
struct File {
    std::string path;  // "/index.html"
    std::string plain;
    std::string compressed;
};

struct Failure {
    std::string text;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path.string()};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain, const std::string& path) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    // `out` is empty when Brotli's size bound is 0, its answer for an input too large to bound.
    // `size` goes in as the room available and comes back as the bytes written, which the resize
    // below cuts to.
    if (out.empty() ||
        !BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw Failure{"cannot compress " + path};
    out.resize(size);
    return out;
}

// "'sha256-<base64>'", the form a content security policy lists.
std::string script_digest(const std::string& plain) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_size = 0;
    if (EVP_Digest(plain.data(), plain.size(), md, &md_size, EVP_sha256(), nullptr) != 1)
        throw Failure{"SHA-256 failed"};
    // For the 32 digest bytes this is 4 * 11 + 1 = 45: 44 characters and the NUL that
    // EVP_EncodeBlock adds. It returns 44, so the resize drops the NUL.
    std::string base64(4 * ((md_size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), md, static_cast<int>(md_size));
    base64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + base64 + "'";
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when some <script> element of the page has no src attribute.
bool has_inline_script(std::string_view html) {
    std::string text(html);
    // HTML tag and attribute names ignore case, so the scan works on a lowercased copy and finds
    // SCRIPT and SRC too.
    std::ranges::transform(text, text.begin(), lower);
    for (std::size_t at = text.find("<script"); at != std::string::npos; at = text.find("<script", at + 1)) {
        std::size_t i = at + 7;
        if (i < text.size() && !is_space(text[i]) && text[i] != '>' && text[i] != '/') continue;  // <scripts…>
        bool has_src = false;
        // Each pass steps over one separator or one attribute with its value, up to the ">" that
        // ends the tag. For the attributes type="a>b" src=x it reads type, jumps the quoted value
        // together with its ">", then finds src.
        while (i < text.size() && text[i] != '>') {
            if (is_space(text[i]) || text[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t name_start = i;
            while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
            // The whole name has to match, so data-src does not count as src.
            if (text.compare(name_start, i - name_start, "src") == 0) has_src = true;
            while (i < text.size() && is_space(text[i])) ++i;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && is_space(text[i])) ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    // A quoted value ends only at the same quote mark; with none left, the rest of
                    // the page counts as the value.
                    const std::size_t close = text.find(text[i], i + 1);
                    i = close == std::string::npos ? text.size() : close + 1;
                } else {
                    while (i < text.size() && !is_space(text[i]) && text[i] != '>') ++i;
                }
            }
        }
        if (!has_src) return true;
    }
    return false;
}

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            char buf[8];
            // Octal escapes end after three digits at most, so with all three written a digit that
            // follows in the text stays separate; a hex escape would swallow it. Byte 0xC3 becomes
            // \303.
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::vector<File> read_pages(const fs::path& root) {
    if (!fs::is_directory(root)) throw Failure{"no page build at " + root.string()};
    std::vector<File> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        File file;
        file.path = "/" + item.path().lexically_relative(root).generic_string();
        file.plain = read_file(item.path());
        files.push_back(std::move(file));
    }
    // Directory iteration has no fixed order. Sorting makes the same page build give the same
    // table, and gives Table its entries sorted by path.
    std::ranges::sort(files, {}, &File::path);
    // respond() falls back to the main page for unknown paths, so the table must hold it. The
    // check also guarantees one entry and one page, so table_source() can write kEntries and
    // kInlineDigests as plain arrays without the empty case that write_texts() handles.
    if (!std::ranges::any_of(files, [](const File& f) { return f.path == "/index.html"; }))
        throw Failure{"the page build at " + root.string() + " has no index.html"};
    for (const File& file : files)
        if (file.path.ends_with(".html") && has_inline_script(file.plain))
            throw Failure{file.path + " has an inline script (a <script> without src); the pages' policy lets "
                                      "only the built script files run: move the code into a module"};
    return files;
}

// A list of texts as a span expression (an empty list as an empty span:
// C++ has no arrays of length zero).
void write_texts(std::ostream& out, const std::string& name, const std::vector<std::string>& texts) {
    if (texts.empty()) {
        out << "constexpr std::span<const std::string_view> " << name << "{};\n";
        return;
    }
    out << "constexpr std::string_view " << name << "[] = {\n";
    for (const std::string& t : texts) out << "    " << literal(t) << ",\n";
    out << "};\n";
}

std::string table_source(const std::vector<File>& files) {
    std::ostringstream out;
    out << "// Written by embed_assets from the page build at build time; not edited by hand.\n"
           "#include \"lorva/web_assets/detail.hpp\"\n\n"
           "namespace lorva::web_assets::detail {\nnamespace {\n\n";
    for (std::size_t n = 0; n < files.size(); ++n) {
        out << "// " << files[n].path << "\nconstexpr unsigned char kData" << n << "[] = {";
        const std::string& bytes = files[n].compressed;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Twenty numbers to a line. The inner cast keeps bytes of 0x80 and up from turning
            // negative where char is signed; the outer one prints a number and not a character:
            // 0xC8 gives 200.
            out << (i % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        }
        out << "\n};\n\n";
    }
    out << "constexpr Entry kEntries[] = {\n";
    // The index ties each entry to its kData array, so `files` must keep its order between the two
    // loops. The third field is the size before compression.
    for (std::size_t n = 0; n < files.size(); ++n)
        out << "    {" << literal(files[n].path) << ", kData" << n << ", " << files[n].plain.size() << "},\n";
    out << "};\n\n";

    // Digests are taken over the plain text, because a browser hashes the script text it is given,
    // not the compressed stream.
    std::vector<std::string> digests;
    for (const File& f : files)
        if (f.path.ends_with(".js")) digests.push_back(script_digest(f.plain));
    write_texts(out, "kScriptDigests", digests);

    // Every page's own list is empty: read_pages refuses inline scripts.
    std::vector<std::string> pages;
    for (const File& f : files)
        if (f.path.ends_with(".html")) pages.push_back(f.path);
    out << "\nconstexpr std::span<const std::string_view> kNoDigests{};\n"
           "constexpr PageDigests kInlineDigests[] = {\n";
    for (const std::string& page : pages) out << "    {" << literal(page) << ", kNoDigests},\n";
    out << "};\n\n"
           "constexpr Table kTable{kEntries, kScriptDigests, kInlineDigests};\n\n"
           "}  // namespace\n\n"
           "const Table& built_table() { return kTable; }\n\n"
           "}  // namespace lorva::web_assets::detail\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <pages folder> <output .cpp>\n";
        return 2;
    }
    try {
        std::vector<File> files = read_pages(argv[1]);
        for (File& f : files) f.compressed = compress(f.plain, f.path);
        // The whole source is built in memory before the output is touched, so an error in reading
        // or compressing leaves an earlier table as it was.
        const std::string source = table_source(files);

        // Written beside and moved into place: a failed run leaves no half table.
        const fs::path target = argv[2];
        const fs::path partial = target.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << source;
            // Closing flushes the buffer, so a write that fails late, on a full disk for instance,
            // is seen by the check that follows.
            out.close();
            if (!out) throw Failure{"cannot write " + partial.string()};
        }
        fs::rename(partial, target);
    } catch (const Failure& failure) {
        std::cerr << "embed_assets: " << failure.text << "\n";
        return 1;
    } catch (const fs::filesystem_error& error) {
        std::cerr << "embed_assets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
