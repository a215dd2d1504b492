// The updater against a release on a loopback server, signed with the real
// minisign tool: the manifest table, verified installs in both signature
// formats, and bundles that must never replace the program.
#include "lorva/updater/updater.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lorva/byok/byok.hpp"
#include "lorva/updater/test_release.hpp"

namespace lorva::updater {
namespace {

using testing::Format;
using testing::ReleaseServer;
using testing::SigningKey;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
// The filler makes the bundle 70,020 bytes (19 + 70,000 + 1), so the transfers below that stop
// after 1,000 bytes end well inside it.
const std::string kNewProgram = "#!/bin/sh\necho new\n" + std::string(70'000, '#') + "\n";

// GoogleTest builds a new fixture for each test, so every case starts with its own key, folder,
// old program and release server. A test tells the server what to offer, points an Updater at it
// through updater(), and then looks at the program file on disk.
class Updates : public ::testing::Test {
protected:
    // Folder mode 0755 lets other users look inside but not write, which the forked child in
    // SystemInstallationIsNotReplaced depends on.
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);
        // The program then gets 0751, a mode a newly created file would hardly have by default, so
        // a replacement that lost the old permissions shows up in the mode check.
        write_file(program, kOldProgram);
        ::chmod(program.c_str(), 0751);
    }
    // Only the stall case shortens the stall limit: a loaded machine may
    // pause a sound transfer that long.
    Updater updater(const std::string& manifest_url,
                    std::chrono::milliseconds stall_limit = std::chrono::seconds(30)) const {
        auto made = Updater::create({.manifest_url = manifest_url,
                                     .public_key = key.public_key(),
                                     .running_version = "0.1.4",
                                     .installed = program,
                                     .stall_limit = stall_limit});
        EXPECT_TRUE(made) << made.error();
        return *made;
    }
    // The program and nothing else in its folder: no temporary file stays.
    void expect_untouched() const {
        EXPECT_EQ(read_file(program), kOldProgram);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    SigningKey key;
    test_support::TempDir dir;
    // Initialised from `dir`, so it must stay declared after it: members are set up in declaration
    // order.
    std::filesystem::path program = dir.path() / "lorva";
    ReleaseServer release;
};

TEST_F(Updates, VersionOrder) {
    struct Case {
        std::string a, b;
        // Empty when the two texts cannot be ordered because one is no valid version, as with
        // "v0.2.0" or "0.2"; otherwise 1, 0 or -1 for `a` against `b`. Numbers compare as numbers:
        // 0.1.10 is above 0.1.9, which a plain text comparison would turn round.
        std::optional<int> order;
    } cases[] = {
        {"0.1.4", "0.1.4", 0},           {"0.1.5", "0.1.4", 1},          {"0.2.0", "0.1.14", 1},
        {"0.1.10", "0.1.9", 1},          {"1.0.0", "0.99.99", 1},        {"0.1.3", "0.1.4", -1},
        {"0.1.5-beta.1", "0.1.4", 1},    {"0.1.4-rc.1", "0.1.4", -1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"0.1.4+build.7", "0.1.4", 0}, {"v0.2.0", "0.1.4", std::nullopt},
        {"0.2", "0.1.4", std::nullopt},  {"", "0.1.4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;

    EXPECT_TRUE(names_version("version:0.2.0", "0.2.0"));
    EXPECT_TRUE(names_version("timestamp:1\tversion:0.2.0 file:lorva", "0.2.0"));
    EXPECT_FALSE(names_version("version:0.2.0.1", "0.2.0"));
    EXPECT_FALSE(names_version("version:0.1.9", "0.2.0"));
    EXPECT_FALSE(names_version("myversion:0.2.0", "0.2.0"));
    EXPECT_FALSE(names_version("", "0.2.0"));
}

TEST_F(Updates, ManifestTable) {
    const auto signature = key.sign(kNewProgram, "version:0.2.0");
    auto check = [&] { return updater(release.manifest_url()).check(); };

    release.offer("0.1.4", kNewProgram, signature, "same");
    auto same = check();
    ASSERT_TRUE(same);
    // Two layers: the outer value says the manifest was valid, the inner optional is empty because
    // 0.1.4 is already running.
    EXPECT_FALSE(*same);

    release.offer("0.1.3", kNewProgram, signature);
    EXPECT_FALSE(check().value());

    release.offer("0.2.0", kNewProgram, signature);
    auto newer = check();
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ((*newer)->version, "0.2.0");
    EXPECT_FALSE((*newer)->notes);
    EXPECT_EQ((*newer)->url, release.bundle_url());

    release.offer("0.2.0", kNewProgram, signature, "Faster start");
    EXPECT_EQ(check().value()->notes, "Faster start");

    // In order: an empty body, text that is no JSON, an array in place of an object, no platforms,
    // a malformed version, no linux-x86_64 entry, and notes that are not text. All must end in the
    // same error, so the caller sees one message whatever was wrong.
    for (std::string manifest : {"", "not json", "[]", R"({"version":"0.2.0"})", R"({"version":"v2","platforms":{}})",
                                 R"({"version":"0.2.0","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})",
                                 R"({"version":"0.2.0","notes":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"}) {
        release.set_manifest(manifest);
        auto invalid = check();
        ASSERT_FALSE(invalid) << manifest;
        EXPECT_EQ(invalid.error().kind, CheckError::Kind::NoValidRelease);
        EXPECT_EQ(invalid.error().text, "Could not fetch a valid release JSON from the remote");
    }
    std::string closed_url;
    {
        net::testing::LoopbackServer closed;
        closed_url = closed.url() + "/latest.json";
    }
    // The empty address must still pass Updater::create, which updater() expects to succeed; the
    // failure belongs to check().
    for (const auto& url : {closed_url, release.manifest_url() + "/missing", std::string()}) {
        auto unreachable = updater(url).check();
        ASSERT_FALSE(unreachable) << url;
        EXPECT_EQ(unreachable.error().kind, CheckError::Kind::NoValidRelease);
    }
}

TEST_F(Updates, SignedBundleReplacesTheProgram) {
    for (auto format : {Format::Prehashed, Format::Legacy}) {
        // The first pass has already installed the new program, so the old one is put back before
        // the second format.
        write_file(program, kOldProgram);
        release.offer("0.2.0", kNewProgram, key.sign(kNewProgram, "timestamp:1 version:0.2.0", format));
        auto update = updater(release.manifest_url()).check();
        ASSERT_TRUE(update && *update);
        std::uint64_t received = 0;
        int done = 0;
        auto installed = updater(release.manifest_url())
                             .download_and_install(
                                 **update,
                                 [&](std::size_t piece, std::optional<std::uint64_t> total) {
                                     // Pieces carry their own size, not a running total, so their
                                     // sum must come to the full 70,020 bytes.
                                     received += piece;
                                     EXPECT_EQ(total, kNewProgram.size());
                                 },
                                 [&] { ++done; });
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_file(program), kNewProgram);
        EXPECT_EQ(received, kNewProgram.size());
        EXPECT_EQ(done, 1);
        struct stat st {};
        ASSERT_EQ(::stat(program.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky
        // bits. The new file must carry over the 0751 set in SetUp.
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

TEST_F(Updates, RejectedBundlesChangeNothing) {
    SigningKey other("other");
    std::string flipped = kNewProgram;
    // One bit turns the "#" at index 100 into a double quote; the length stays the same, so only a
    // check of the contents can notice.
    flipped[100] ^= 1;
    const auto good = key.sign(kNewProgram, "version:0.2.0");
    std::string bad_global = good;
    // Both texts are 13 characters, so the signature file keeps its layout and only the trusted
    // comment's text changes. The expected error is about the comment's signature although 0.3.0
    // is also the wrong version, so the signature failure has to be reported first.
    bad_global.replace(bad_global.find("version:0.2.0"), 13, "version:0.3.0");
    struct Case {
        std::string name, bundle, signature, error;
    } cases[] = {
        {"flipped byte", flipped, good, "update signature: the bundle does not match its signature"},
        {"flipped byte, legacy", flipped, key.sign(kNewProgram, "version:0.2.0", Format::Legacy),
         "update signature: the bundle does not match its signature"},
        {"another key", kNewProgram, other.sign(kNewProgram, "version:0.2.0"),
         "update signature: made with another key"},
        {"older bundle posing as newer", kNewProgram, key.sign(kNewProgram, "version:0.1.9"),
         "update signature: the signed bundle is not version 0.2.0"},
        {"edited trusted comment", kNewProgram, bad_global,
         "update signature: the trusted comment does not match its signature"},
        {"no signature", kNewProgram, "", "update signature: not a minisign signature"},
    };
    for (const auto& c : cases) {
        // The manifest claims 0.2.0 in every case, so check() succeeds and the refusal must come
        // from download_and_install(). The "older bundle" case has a valid signature; only the
        // signed comment, naming 0.1.9, gives it away.
        release.offer("0.2.0", c.bundle, c.signature);
        auto update = updater(release.manifest_url()).check();
        ASSERT_TRUE(update && *update) << c.name;
        auto installed = updater(release.manifest_url()).download_and_install(**update, {}, {});
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), c.error) << c.name;
        expect_untouched();
    }

    // Downloads that fail, midway or from the start.
    release.offer("0.2.0", kNewProgram, good);
    const auto update = updater(release.manifest_url()).check().value().value();
    struct Failed {
        std::string name;
        net::testing::Reply reply;
        std::string error_start;
    } failures[] = {
        {"missing", {404, "gone"}, "update download: status 404"},
        {"cut short", net::testing::Reply::cut_short(kNewProgram.substr(0, 1000), kNewProgram.size()),
         "update download: "},
        {"stalled", {.body = kNewProgram, .stall_after = 1000}, "update download: http: nothing received for"},
    };
    for (const auto& f : failures) {
        release.answer_bundle_with(f.reply);
        int done = 0;
        auto failed = updater(release.manifest_url(), f.name == "stalled" ? std::chrono::milliseconds(300)
                                                                           : std::chrono::seconds(30))
                          .download_and_install(update, {}, [&] { ++done; });
        ASSERT_FALSE(failed) << f.name;
        EXPECT_TRUE(failed.error().starts_with(f.error_start)) << f.name << ": " << failed.error();
        EXPECT_EQ(done, 0) << f.name;
        expect_untouched();
    }
}

TEST_F(Updates, MemoryGrowsWithTheBytesNotWithTheAnnouncedLength) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "mallinfo2() does not see AddressSanitizer's heap: the case could not fail here";
#endif
    release.offer("0.2.0", kNewProgram, key.sign(kNewProgram, "version:0.2.0"));
    const auto update = updater(release.manifest_url()).check().value().value();
    // 500 MiB announced, 1,000 bytes sent.
    release.answer_bundle_with(net::testing::Reply::cut_short(kNewProgram.substr(0, 1000), std::size_t{500} << 20));
    std::size_t most_held = 0;
    // Sampled while the pieces arrive, because a buffer freed after the failure would no longer
    // show.
    auto failed = updater(release.manifest_url()).download_and_install(update, [&](std::size_t, auto) {
        const struct mallinfo2 heap = ::mallinfo2();
        // glibc normally serves very large requests by mmap and counts them in hblkhd, not
        // uordblks, so a 500 MiB buffer would be missed without the second term.
        most_held = std::max(most_held, heap.uordblks + heap.hblkhd);
    }, {});
    ASSERT_FALSE(failed);
    EXPECT_LT(most_held, std::size_t{64} << 20) << "the announced length was reserved";
    expect_untouched();
}

TEST_F(Updates, SystemInstallationIsNotReplaced) {
    release.offer("0.2.0", kNewProgram, key.sign(kNewProgram, "version:0.2.0"));
    const auto update = updater(release.manifest_url()).check().value().value();
    const std::string managed = "this installation is managed by the system: update Lorva with the system's package manager";

    auto unknown = Updater::create({.manifest_url = release.manifest_url(), .public_key = key.public_key(),
                                    .running_version = "0.1.4", .installed = {}});
    ASSERT_TRUE(unknown);
    auto refused = unknown->download_and_install(update, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), managed);

    // As a user who may not write the program's folder (the tests run as root,
    // who may write anywhere).
    const Updater as_root = updater(release.manifest_url());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // The exit code carries the result to the parent: 0 refused with the expected message, 1
        // installed, 2 another error, 3 ids not changed. _exit skips destructors and exit
        // handlers, so the child does not tear down the fixture the parent still uses.
        auto result = as_root.download_and_install(update, {}, {});
        ::_exit(result ? 1 : result.error() == managed ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Both refusals have to come before any download starts.
    EXPECT_EQ(release.bundle_requests(), 0u);
    expect_untouched();
}

TEST_F(Updates, KeyIsRequired) {
    EXPECT_EQ(Updater::create({}).error(), "updates are not configured in this build");
    EXPECT_EQ(Updater::create({.public_key = "untrusted comment: x\nnot base64"}).error(),
              "update public key: not a minisign public key");
    // The key's base64 line alone is accepted as well as the whole file.
    const auto text = key.public_key();
    EXPECT_TRUE(Updater::create({.public_key = text.substr(text.find('\n') + 1)}));
    // As the application context holds it: the whole file in base64.
    auto from_context = public_key_from_context(" " + byok::base64_encode(text) + "\n");
    ASSERT_TRUE(from_context) << from_context.error();
    EXPECT_EQ(*from_context, text);
    // A blank text is no error here and gives an empty key, which create() then turns away as
    // above.
    EXPECT_EQ(public_key_from_context(" ").value(), "");
    EXPECT_EQ(public_key_from_context("not base64!").error(), "update public key: not base64");
}

}  // namespace
}  // namespace lorva::updater
