// The update commands' replies, refusals, log records and restart, against a
// signed release on a loopback server.
#include "lorva/lib/commands/updates.hpp"

#include <gtest/gtest.h>

#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"
#include "lorva/shell/app_context.hpp"
#include "lorva/updater/test_release.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using updater::testing::read_file;
using updater::testing::ReleaseServer;
using updater::testing::SigningKey;
using updater::testing::write_file;

// Runs the update check and installation against a loopback release server, with bundles signed by
// a key made for the test. Each test gets its own folder with a program file holding "old", so an
// installation shows as changed content. updater_at builds an updater that runs as 0.1.4 and
// trusts that key. The restart is passed in as a callback that only counts, so the test process
// survives it. The last test calls the plain commands, which take their settings from the build.
class Updates : public ::testing::Test {
protected:
    void SetUp() override { write_file(program, "old"); }
    // The Result is handed on unopened: the commands take it whole and turn a failed creation into
    // their own error reply.
    Result<updater::Updater> updater_at(const std::string& manifest_url) const {
        return updater::Updater::create({.manifest_url = manifest_url,
                                         .public_key = key.public_key(),
                                         .running_version = "0.1.4",
                                         .installed = program});
    }
    SigningKey key;
    test_support::TempDir dir;
    // Initialised from `dir`, so it must stay declared after it.
    std::filesystem::path program = dir.path() / "lorva";
    ReleaseServer release;
};

TEST_F(Updates, CommandReplies) {
    const std::string bundle = "new program";
    const auto signature = key.sign(bundle, "version:0.2.0");
    const auto updater = updater_at(release.manifest_url());
    int restarts = 0;
    auto restart = [&] { ++restarts; };

    // The version offered equals the running one, so it is no update, and its notes are left out
    // of the reply too.
    release.offer("0.1.4", bundle, signature, "notes of the running version");
    EXPECT_EQ(check_update_with(updater).value().dump(), R"({"available":false,"version":null,"notes":null})");
    EXPECT_EQ(install_update_with(updater, restart).error(), "no update available");

    release.offer("0.2.0", bundle, signature);
    EXPECT_EQ(check_update_with(updater).value().dump(), R"({"available":true,"version":"0.2.0","notes":null})");
    release.offer("0.2.0", bundle, signature, "Faster start");
    EXPECT_EQ(check_update_with(updater).value().dump(), R"({"available":true,"version":"0.2.0","notes":"Faster start"})");

    std::string closed_url;
    {
        // Lives just long enough to supply an address. After this block nothing listens there, so
        // a request to it fails.
        net::testing::LoopbackServer closed;
        closed_url = closed.url() + "/latest.json";
    }
    const auto unreachable = updater_at(closed_url);
    // A check that cannot reach the server answers "no update" instead of failing, whereas an
    // installation reports the error.
    EXPECT_EQ(check_update_with(unreachable).value().dump(), R"({"available":false,"version":null,"notes":null})");
    EXPECT_EQ(install_update_with(unreachable, restart).error(), "Could not fetch a valid release JSON from the remote");

    EXPECT_EQ(check_update_with(updater::Updater::create({})).error(), "updates are not configured in this build");
    EXPECT_EQ(restarts, 0);
    // None of the refused installations may have touched the program file.
    EXPECT_EQ(read_file(program), "old");
}

TEST_F(Updates, InstallLogsAndRestarts) {
    const std::string bundle(300'000, 'n');
    release.offer("0.2.0", bundle, key.sign(bundle, "version:0.2.0"));
    int restarts = 0;
    log::Capture capture;
    auto reply = install_update_with(updater_at(release.manifest_url()), [&] { ++restarts; });
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_file(program), bundle);
    auto pieces = capture.find("update download", "updater");
    // Must be an ASSERT: back() on an empty list is undefined.
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().level, log::Level::Debug);
    // How many pieces the download comes in is not fixed, so only the last record is checked,
    // where both counts are 300000.
    EXPECT_EQ(pieces.back().field("downloaded"), std::to_string(bundle.size()));
    EXPECT_EQ(pieces.back().field("total"), std::to_string(bundle.size()));
    auto installing = capture.find("update downloaded, installing", "updater");
    ASSERT_EQ(installing.size(), 1u);
    EXPECT_EQ(installing[0].level, log::Level::Info);

    // A tampered bundle: an error, no restart, the program as it was.
    std::string tampered = bundle;
    // One byte differs and the length stays the same, so only the signature, made for the
    // untouched bundle, can tell.
    tampered[7] = 'x';
    // The first installation replaced the file; without putting "old" back, the last check could
    // not show that the program was left alone.
    write_file(program, "old");
    release.offer("0.2.0", tampered, key.sign(bundle, "version:0.2.0"));
    reply = install_update_with(updater_at(release.manifest_url()), [&] { ++restarts; });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "update signature: the bundle does not match its signature");
    // Still the one restart from the first half of the test.
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_file(program), "old");
}

TEST_F(Updates, BuildWithoutKeyIsNotConfigured) {
    // A build with a key would fetch the real manifest: this holds for the
    // default build, whose context has none.
    auto context = shell::create_app_context();
    ASSERT_TRUE(context) << context.error();
    // A missing "pubkey" reads as empty and counts as no key. With a key the test ends here as
    // passed, before any command can reach the network.
    if (!context->updater.value("pubkey", std::string()).empty()) return;
    AppState state;
    EXPECT_EQ(check_update(state, json::object()).error(), "updates are not configured in this build");
    EXPECT_EQ(install_update(state, json::object()).error(), "updates are not configured in this build");
}

}  // namespace
}  // namespace lorva::lib
