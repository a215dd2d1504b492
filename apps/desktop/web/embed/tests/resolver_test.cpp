// The resolver over a small table of our own, so that every rule (candidates,
// fallback, damaged streams, content types, the policy header) is checked on
// known files; the built table's own answers are in table_test.cpp.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lorva/log.hpp"
#include "lorva/web_assets/detail.hpp"

namespace lorva::web_assets {
namespace {

using detail::PageDigests;
using detail::Table;

// size goes in as the capacity of the buffer and comes back as the number of bytes written, to
// which the buffer is then cut.
std::vector<unsigned char> brotli(std::string_view plain) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A table like the built one: sorted paths, one damaged stream.
struct SmallTable {
    struct File {
        std::string path;
        std::string plain;
        bool damaged = false;
    };
    // Must stay sorted by path, because the lookup is a binary search; a file out of order could
    // be missed.
    std::vector<File> files = {
        {"/assets/app.js", "console.log('app')"},
        {"/assets/style.css", "body{}"},
        {"/broken.html", "<p>broken</p>", true},
        {"/docs/index.html", "<p>docs</p>"},
        {"/index.html", "<p>main</p>"},
        {"/overlay.html", "<p>overlay</p>"},
    };
    std::vector<std::vector<unsigned char>> streams;
    std::vector<Entry> entries;
    std::vector<std::string_view> scripts = {"'sha256-one'", "'sha256-two'"};
    std::vector<std::string_view> overlay_inline = {"'sha256-inline'"};
    std::vector<PageDigests> pages;
    Table table;

    explicit SmallTable(bool with_main_page = true) {
        // Runs before the streams and entries are made, since both follow files by index. Removing
        // an element keeps the others in sorted order.
        if (!with_main_page) std::erase_if(files, [](const File& f) { return f.path == "/index.html"; });
        for (const File& f : files) {
            streams.push_back(brotli(f.plain));
            // Half a stream ends before its last block, so the entry is found in the table but
            // fails to decompress.
            if (f.damaged) streams.back().resize(streams.back().size() / 2);
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            entries.push_back({files[i].path, streams[i], files[i].plain.size()});
        pages = {{"/index.html", {}}, {"/overlay.html", overlay_inline}};
        // Set last, once the vectors it is built from no longer change.
        table = {entries, scripts, pages};
    }
};

// Has no script-src, so the one that the resolver appends is the only one in the header.
constexpr std::string_view kPolicy = "default-src 'self'; img-src 'self' data:";

TEST(WebAssets, RequestPathIsCutTrimmedAndDecoded) {
    // U+FFFD in UTF-8, which stands in for bytes that are not valid text.
    const std::string replacement = "\xEF\xBF\xBD";
    // Two stray bytes such as %ff%fe give two replacement characters, and a lead byte without its
    // continuation, as in "/a%C3", gives one. The cases with "%" near the end check that an
    // incomplete escape is kept without reading past the text.
    const struct {
        std::string_view address;
        std::string path;
    } cases[] = {
        {"", ""},
        {"/", ""},
        {"/index.html", "index.html"},
        {"/a/b/", "a/b"},
        {"/a//", "a/"},                  // one trailing "/" only
        {"//a", "/a"},                   // one leading "/" only
        {"/a?x=1/#f", "a"},              // the query goes before the trailing "/" is looked at
        {"/a#f?x=1", "a"},
        {"/overlay.html?w=prompter", "overlay.html"},
        {"/index%2Ehtml", "index.html"},
        {"/%2Findex.html", "/index.html"},  // decoded after the leading "/" was seen, so one stays
        {"/a%2F", "a/"},                 // the trailing "/" is looked at before decoding
        {"/%e2%82%AC", "\xE2\x82\xAC"},
        {"/%ff%fe", replacement + replacement},
        {"/a%C3", "a" + replacement},
        {"/100%", "100%"},
        {"/%2", "%2"},
        {"/%g1", "%g1"},
        {"/a%20b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::request_path(c.address), c.path) << c.address;
}

TEST(WebAssets, ResolverTriesCandidatesThenFallsBackToMainPage) {
    SmallTable small;
    // "/docs" misses as "/docs" and "/docs.html" before its index page is found. The content type
    // belongs to the file served, not to the address: "/no/such/file.js" ends in .js but is
    // answered with the main page as text/html.
    const struct {
        std::string_view address;
        std::string_view path;
        std::string_view content_type;
    } cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/overlay", "/overlay.html", "text/html"},
        {"/overlay.html?w=prompter", "/overlay.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/app.js#x", "/assets/app.js", "text/javascript"},
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
        {"/broken.html", "/index.html", "text/html"},  // a damaged stream counts as missing
        {"/broken", "/index.html", "text/html"},
        {"/no/such/file.js", "/index.html", "text/html"},
        {"/%ff", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        std::optional<Response> r = detail::respond(small.table, c.address, kPolicy);
        ASSERT_TRUE(r) << c.address;
        EXPECT_EQ(r->path, c.path) << c.address;
        EXPECT_EQ(r->content_type, c.content_type) << c.address;
        // Looks up the plain text by the expected path, so a response with the right path but the
        // bytes of another file fails as well.
        auto file = std::ranges::find(small.files, c.path, &SmallTable::File::path);
        ASSERT_NE(file, small.files.end());
        EXPECT_EQ(r->body, file->plain) << c.address;
    }
}

TEST(WebAssets, PolicyHeaderOnPagesOnlyWithScriptDigests) {
    SmallTable small;
    EXPECT_EQ(detail::respond(small.table, "/", kPolicy)->content_security_policy,
              "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-one' 'sha256-two'");
    // the page's inline-script digests follow the script digests
    EXPECT_EQ(detail::respond(small.table, "/overlay", kPolicy)->content_security_policy,
              "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-one' 'sha256-two' "
              "'sha256-inline'");
    // Files other than pages carry no policy at all, which differs from carrying an empty one.
    EXPECT_EQ(detail::respond(small.table, "/assets/app.js", kPolicy)->content_security_policy, std::nullopt);
    EXPECT_EQ(detail::respond(small.table, "/assets/style.css", kPolicy)->content_security_policy, std::nullopt);

    EXPECT_EQ(detail::digests_for_page(small.table, "/overlay.html"),
              (std::vector<std::string>{"'sha256-one'", "'sha256-two'", "'sha256-inline'"}));
    // The script digests belong to the whole table, so a page name that is not listed still gets
    // them; just the inline ones depend on the name.
    EXPECT_EQ(detail::digests_for_page(small.table, "/no-page.html"),
              (std::vector<std::string>{"'sha256-one'", "'sha256-two'"}));
}

TEST(WebAssets, EachMissIsLoggedAtDebugLevel) {
    SmallTable small;
    // Must exist before the request, as it collects the records that are logged while it lives.
    log::Capture capture;
    ASSERT_TRUE(detail::respond(small.table, "/nothing", kPolicy));
    std::vector<std::string> missed;
    for (const log::Record& r : capture.find("asset not found", "web_assets")) {
        EXPECT_EQ(r.level, log::Level::Debug);
        missed.push_back(r.field("path").value_or("?"));
    }
    // Three misses for four candidates: the last one, the main page, is found and leaves no
    // record.
    EXPECT_EQ(missed, (std::vector<std::string>{"/nothing", "/nothing.html", "/nothing/index.html"}));

    // Drops the records of the first request, which would otherwise count against the second.
    capture.clear();
    ASSERT_TRUE(detail::respond(small.table, "/index.html", kPolicy));
    EXPECT_TRUE(capture.find("asset not found", "web_assets").empty());
}

TEST(WebAssets, NoAnswerWithoutMainPage) {
    SmallTable small(false);
    EXPECT_EQ(detail::respond(small.table, "/no-such", kPolicy), std::nullopt);
    // An empty path becomes "index.html", so the main page is tried as the first and as the last
    // candidate, and both miss.
    EXPECT_EQ(detail::respond(small.table, "/", kPolicy), std::nullopt);
    // Other pages do not depend on the main page as long as one of their own candidates is found.
    EXPECT_TRUE(detail::respond(small.table, "/overlay", kPolicy));
}

TEST(WebAssets, DamagedStreamYieldsNothing) {
    // With "end" this is 20003 characters, so even the good stream needs at least five rounds of
    // the 4096-byte output buffer.
    const std::string plain(20000, 'x');
    const std::vector<unsigned char> good = brotli(plain + "end");
    // Shows that the undamaged stream decompresses, so the failures below come from the damage.
    ASSERT_EQ(detail::decompress(good), plain + "end");

    // One byte short and one byte too long: both may yield the full text before the fault shows,
    // and the result must be dropped all the same.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
    std::vector<unsigned char> trailing = good;
    trailing.push_back(0);
    std::vector<unsigned char> garbage(64, 0xff);
    std::vector<unsigned char> flipped = good;
    flipped[0] ^= 0xff;
    // The last stream is empty. It runs through the decoder without any input and must end with no
    // result instead of waiting for more.
    for (const auto& stream : {truncated, trailing, garbage, flipped, std::vector<unsigned char>{}})
        EXPECT_EQ(detail::decompress(stream), std::nullopt) << stream.size() << " bytes";
}

TEST(WebAssets, DecompressesStreamsLargerThanBuffers) {
    // far beyond the 4 KiB buffers and the compressed size the output starts at
    std::string plain;
    // Starts "0,7919,5831,3743," and so varies much more than a run of one letter. It takes about
    // 61,000 rounds, which keeps i * 7919 near 486 million and within a 32-bit int.
    for (int i = 0; plain.size() < 300000; ++i) plain += std::to_string(i * 7919 % 10007) + ",";
    EXPECT_EQ(detail::decompress(brotli(plain)), plain);
    // The stream of an empty text is not itself empty, so the answer is "" and not a missing
    // value.
    EXPECT_EQ(detail::decompress(brotli("")), "");
}

}  // namespace
}  // namespace lorva::web_assets
