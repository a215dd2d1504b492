// The table built from the real page build, and the public functions over it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "lorva/web_assets/assets.hpp"
#include "lorva/web_assets/detail.hpp"

namespace lorva::web_assets {
namespace {

// Leaves out script-src, which the resolver adds for pages.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline' https://fonts.example; font-src 'self' "
    "https://files.example; img-src 'self' data:";

// Computes a digest in the form that a policy uses, from the decompressed bytes, so the table's
// digests are compared with values that do not come from the table.
std::string sha256_source(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr), 1);
    std::string base64(64, '\0');
    base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), md, size));
    return "'sha256-" + base64 + "'";
}

TEST(WebAssets, TableHoldsBothPagesInPathOrder) {
    std::vector<std::string_view> paths;
    for (const Entry& e : entries()) paths.push_back(e.path);
    // The lookup searches by halves and relies on this order.
    EXPECT_TRUE(std::ranges::is_sorted(paths));
    // is_sorted accepts equal neighbours, so duplicates need this check; in a sorted list, equal
    // paths stand side by side.
    EXPECT_EQ(std::ranges::adjacent_find(paths), paths.end());
    EXPECT_NE(std::ranges::find(paths, "/index.html"), paths.end());
    EXPECT_NE(std::ranges::find(paths, "/overlay.html"), paths.end());
    for (std::string_view p : paths) {
        EXPECT_TRUE(p.starts_with('/')) << p;
        // These are the endings that have a content type of their own; another one would be served
        // as application/octet-stream.
        EXPECT_TRUE(p.ends_with(".html") || p.ends_with(".js") || p.ends_with(".css")) << p;
    }
}

TEST(WebAssets, EachEntryDecompressesToItsPlainSize) {
    for (const Entry& e : entries()) {
        // Goes through the same lookup as a request, so this also proves that every listed path
        // can be found, not just that its stream is whole.
        std::optional<std::string> plain = get(e.path);
        ASSERT_TRUE(plain) << e.path;
        EXPECT_EQ(plain->size(), e.plain_size) << e.path;
    }
    // get has no fallback to the main page; that belongs to respond.
    EXPECT_EQ(get("/no-such-file.js"), std::nullopt);
    EXPECT_EQ(get("index.html"), std::nullopt);  // exact paths only, with their "/"
}

TEST(WebAssets, ScriptDigestsAreThoseOfTheScriptFiles) {
    std::set<std::string> scripts;
    std::set<std::string> others;
    // Splits the digests by file type: those of scripts must be allowed, those of pages and style
    // sheets must not.
    for (const Entry& e : entries())
        (e.path.ends_with(".js") ? scripts : others).insert(sha256_source(*get(e.path)));
    // With no script in the table, the comparisons below would hold for an empty digest list and
    // prove nothing.
    ASSERT_FALSE(scripts.empty());

    for (std::string_view page : {"/index.html", "/overlay.html"}) {
        std::vector<std::string> digests = digests_for_page(page);
        EXPECT_EQ(std::set<std::string>(digests.begin(), digests.end()), scripts) << page;
        // The sets above hide repeated values, so the count is compared as well.
        EXPECT_EQ(digests.size(), scripts.size()) << page;  // no inline digests
        for (const std::string& d : digests) {
            // "'sha256-" has 8 characters, the base64 of 32 bytes has 44, and the closing quote
            // makes 53.
            EXPECT_EQ(d.size(), 53u) << d;
            EXPECT_FALSE(others.contains(d)) << d;
        }
    }
}

TEST(WebAssets, BuiltPagesResolve) {
    // "/overlay/" loses its slash and is then found with ".html" added. "/%C3%28" decodes to a
    // lead byte followed by "(", which is not valid UTF-8, so the repaired name matches no file
    // and the main page answers.
    const struct {
        std::string_view address;
        std::string_view path;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"/index", "/index.html"},
        {"", "/index.html"},
        {"/overlay", "/overlay.html"},
        {"/overlay.html?label=overlay", "/overlay.html"},
        {"/overlay.html?w=prompter", "/overlay.html"},
        {"/overlay/", "/overlay.html"},
        {"/no/such/page", "/index.html"},
        {"/index%2Ehtml", "/index.html"},
        {"/%6Fverlay", "/overlay.html"},
        {"/%ff%fe%", "/index.html"},
        {"/%C3%28", "/index.html"},
    };
    for (const auto& c : cases) {
        std::optional<Response> r = respond(c.address, kPolicy);
        ASSERT_TRUE(r) << c.address;
        EXPECT_EQ(r->path, c.path) << c.address;
        EXPECT_EQ(r->content_type, "text/html") << c.address;
        // get returns an optional, so this requires both that the file exists and that its text is
        // the same.
        EXPECT_EQ(r->body, get(c.path)) << c.address;
    }
}

TEST(WebAssets, PagesCarryThePolicyWithTheDigests) {
    for (std::string_view page : {"/index.html", "/overlay.html"}) {
        // Puts the expected header together from the page's digest list. That list is itself
        // checked against the script files in the test above, so here the wording and the order
        // count.
        std::string want = std::string(kPolicy) + "; script-src 'self'";
        for (const std::string& d : digests_for_page(page)) want += " " + d;
        EXPECT_EQ(respond(page, kPolicy)->content_security_policy, want) << page;
    }
    for (const Entry& e : entries()) {
        // Pages were checked in the loop above; what remains is .js and .css, which the content
        // type check below relies on.
        if (e.path.ends_with(".html")) continue;
        std::optional<Response> r = respond(e.path, kPolicy);
        ASSERT_TRUE(r) << e.path;
        // An asset must be answered under its own path. A failed lookup would fall back to the
        // main page and still return a response.
        EXPECT_EQ(r->path, e.path);
        EXPECT_EQ(r->content_type, e.path.ends_with(".js") ? "text/javascript" : "text/css") << e.path;
        EXPECT_EQ(r->content_security_policy, std::nullopt) << e.path;
    }
}

// What the windows load: the pages' own texts, and every file a page names
// is in the table under the address it is named by.
TEST(WebAssets, PagesNameOnlyFilesOfTheTable) {
    const struct {
        std::string_view path;
        std::string_view title;
        std::string_view body;
    } pages[] = {
        {"/index.html", "<title>Lorva</title>", "<body>"},
        {"/overlay.html", "<title>Lorva overlay</title>", "<body class=\"overlay\">"},
    };
    // Captures the value of double-quoted src and href attributes. The pattern contains a
    // parenthesis followed by a quote, which would end a plain raw string, hence the "re"
    // delimiter.
    const std::regex reference(R"re((?:src|href)="([^"]*)")re");
    for (const auto& p : pages) {
        // Kept in a named string because the regex iterators and their matches point into it.
        const std::string html = *get(p.path);
        EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos) << p.path;
        EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos) << p.path;
        EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos) << p.path;
        EXPECT_NE(html.find(p.title), std::string::npos) << p.path;
        EXPECT_NE(html.find(p.body), std::string::npos) << p.path;
        EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << p.path;

        int scripts = 0;
        for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
            const std::string target = (*it)[1];
            EXPECT_TRUE(target.starts_with("/assets/")) << p.path << " names " << target;
            // Uses get and not respond, which would answer a missing file with the main page and
            // hide the gap.
            EXPECT_TRUE(get(target)) << p.path << " names " << target;
            // Adds 1 for a script and 0 for any other file. A preload link to a .js file counts
            // too.
            scripts += target.ends_with(".js");
        }
        // Also guards against a pattern that matches nothing, in which case the loop would have
        // checked no file.
        EXPECT_GE(scripts, 1) << p.path;
    }
}

}  // namespace
}  // namespace lorva::web_assets
