// The generator run as the build runs it, on page builds made up here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lorva/test_support/temp_dir.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the generator
// runs with the environment of the test.
extern char** environ;

namespace lorva::web_assets {
namespace {

namespace fs = std::filesystem;

// An exit code of -1 means that the generator did not start or did not exit normally; a real exit
// status lies between 0 and 255.
struct GeneratorRun {
    int exit_code = -1;
    std::string errors;
};

// A file that cannot be opened reads as an empty string, so a search in the result then fails
// instead of the read.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before the generator starts.
    std::ofstream(path, std::ios::binary) << text;
}

// Starts the generator with the page folder and the output path as its two arguments, waits for
// it, and returns its exit code with what it wrote to its standard error.
GeneratorRun run_generator(const fs::path& pages, const fs::path& output) {
    // Lies next to the output file, outside the page folder, so it does not become part of the
    // generator's input.
    const fs::path errors = output.string() + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv takes pointers to writable characters, so the arguments are held in local strings that
    // outlive the spawn.
    std::string exe = LORVA_EMBED_ASSETS, in = pages.string(), out = output.string();
    char* argv[] = {exe.data(), in.data(), out.data(), nullptr};
    pid_t pid = 0;
    GeneratorRun run;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "posix_spawn " << exe;
    // Without a child there is nothing to wait for; the caller sees the exit code of -1.
    if (rc != 0) return run;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after waitpid, when the generator has ended and its error text is complete.
    run.errors = read(errors);
    return run;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &size, EVP_sha256(), nullptr);
    // The 32 digest bytes encode to 44 characters, and EVP_EncodeBlock writes a NUL after them.
    // The 64 bytes leave room for both, and the returned length, which leaves out the NUL, trims
    // the string.
    std::string base64(64, '\0');
    base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), md, size));
    return "'sha256-" + base64 + "'";
}

std::string page(std::string_view head) {
    return "<!doctype html><html lang=\"en\"><head>" + std::string(head) + "</head><body><div id=\"root\"></div></body></html>";
}

TEST(WebAssets, GeneratorRefusesInlineScripts) {
    // Each of these has a script without a src of its own: upper-case tags, a module, a data-src
    // that must not pass for src, a tag broken over lines, and an inline script that follows a
    // proper one.
    const std::string_view inline_scripts[] = {
        "<script>alert(1)</script>",
        "<SCRIPT>alert(1)</SCRIPT>",
        "<script type=\"module\">import('/a.js')</script>",
        "<script data-src=\"/a.js\"></script>",
        "<script\ntype=module\n></script>",
        "<script type=\"module\" src=\"/a.js\"></script><script>1</script>",
    };
    for (std::string_view head : inline_scripts) {
        test_support::TempDir dir;
        // The main page is in order and the bad page sits in a subfolder, so a refusal must come
        // from the inline script and shows that nested pages are read too.
        write(dir.path() / "pages/index.html", page("<title>x</title>"));
        write(dir.path() / "pages/nested/overlay.html", page(head));
        const GeneratorRun run = run_generator(dir.path() / "pages", dir.path() / "table.cpp");
        EXPECT_EQ(run.exit_code, 1) << head;
        EXPECT_NE(run.errors.find("/nested/overlay.html has an inline script"), std::string::npos)
            << head << ": " << run.errors;
        // A refused build must leave no table behind that a later step could compile.
        EXPECT_FALSE(fs::exists(dir.path() / "table.cpp")) << head;
    }
}

TEST(WebAssets, GeneratorWritesTableOfScriptFiles) {
    // Forms that name a script file and must pass: extra attributes, upper case without quotes,
    // single quotes beside a noscript element, and a self-closed tag beside a preload link.
    const std::string_view accepted[] = {
        "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
        "<SCRIPT SRC=/assets/a.js></SCRIPT>",
        "<script src='/assets/a.js' async></script><noscript>on</noscript>",
        "<link rel=\"modulepreload\" href=\"/assets/a.js\"><script src=\"/assets/a.js\"/>",
    };
    const std::string script = "export const a = 1;\n";
    for (std::string_view head : accepted) {
        test_support::TempDir dir;
        write(dir.path() / "pages/index.html", page(head));
        write(dir.path() / "pages/assets/a.js", script);
        write(dir.path() / "pages/assets/a.css", "body{}");
        const GeneratorRun run = run_generator(dir.path() / "pages", dir.path() / "table.cpp");
        ASSERT_EQ(run.exit_code, 0) << head << ": " << run.errors;
        const std::string table = read(dir.path() / "table.cpp");
        // The data arrays are numbered in path order: a.css comes before a.js, and both before
        // /index.html. The 6 is the plain length of "body{}", not the compressed one.
        EXPECT_NE(table.find("{\"/assets/a.css\", kData0, 6}"), std::string::npos) << table.substr(0, 400);
        EXPECT_NE(table.find("{\"/assets/a.js\", kData1, " + std::to_string(script.size()) + "}"), std::string::npos);
        EXPECT_NE(table.find("{\"/index.html\", kData2, "), std::string::npos);
        EXPECT_NE(table.find(sha256_source(script)), std::string::npos);
        // Digests are listed for scripts alone, so that of the style sheet must not appear
        // anywhere in the table.
        EXPECT_EQ(table.find(sha256_source("body{}")), std::string::npos);
        EXPECT_NE(table.find("{\"/index.html\", kNoDigests}"), std::string::npos);
    }
}

TEST(WebAssets, GeneratorNeedsTheMainPage) {
    test_support::TempDir dir;
    write(dir.path() / "pages/overlay.html", page(""));
    const GeneratorRun missing = run_generator(dir.path() / "pages", dir.path() / "table.cpp");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.errors.find("has no index.html"), std::string::npos) << missing.errors;

    // Uses the same output path as the run above. The error file is truncated when it is opened,
    // so the text checked below comes from this run alone.
    const GeneratorRun no_folder = run_generator(dir.path() / "absent", dir.path() / "table.cpp");
    EXPECT_EQ(no_folder.exit_code, 1);
    EXPECT_NE(no_folder.errors.find("no page build at"), std::string::npos) << no_folder.errors;
}

}  // namespace
}  // namespace lorva::web_assets
