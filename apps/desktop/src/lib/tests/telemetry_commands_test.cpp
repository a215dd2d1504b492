// The two reporting commands of the pages: the arguments they read and what
// reaches the usage events.
#include "lorva/lib/commands/telemetry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback_server.hpp"
#include "lorva/config.hpp"
#include "lorva/lib/app_state.hpp"

namespace lorva::lib {
namespace {

using net::testing::LoopbackServer;
using nlohmann::json;

TEST(ReportingCommands, BadArgumentsAreRefused) {
    AppState state;  // no usage-event client: a refusal must not need one
    struct Case {
        Command command;
        json args;
        std::string error;
    } cases[] = {
        {track_upgrade_clicked, json::object(), "invalid args `surface` for command `track_upgrade_clicked`: command track_upgrade_clicked missing required key surface"},
        {track_upgrade_clicked, {{"surface", nullptr}}, "invalid args `surface` for command `track_upgrade_clicked`: invalid type: null, expected a string"},
        {report_error, {{"name", "TypeError"}}, "invalid args `kind` for command `report_error`: command report_error missing required key kind"},
        {report_error, {{"kind", "render_error"}, {"name", 5}}, "invalid args `name` for command `report_error`: invalid type: integer `5`, expected a string"},
        {report_error, {{"kind", "render_error"}, {"location", json::array()}}, "invalid args `location` for command `report_error`: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        auto reply = c.command(state, c.args);
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
}

TEST(ReportingCommands, ReachTheUsageEvents) {
    LoopbackServer server;
    const Config config{.posthog_key = "phc_lib", .posthog_host = server.url()};
    AppState state;
    // The first client of the process is also the one crash reports send
    // their usage event through; no other test here starts one.
    state.telemetry = telemetry::Telemetry::start(config, "0.0.1", "anon-lib", true, {.flush_interval = std::chrono::hours(1)});

    struct Case {
        Command command;
        json args;
    } cases[] = {
        {track_upgrade_clicked, {{"surface", "Overlay "}}},
        {track_upgrade_clicked, {{"surface", "   "}}},
        {report_error, {{"kind", "render_error"}}},
        {report_error, {{"kind", "render_error"}, {"name", "TypeError"}, {"location", nullptr}, {"props", {{"reason", "page_token"}}}}},
    };
    for (const auto& c : cases) {
        auto reply = c.command(state, c.args);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_TRUE(reply->is_null()) << c.args.dump();
    }
    state.telemetry->flush_blocking();
    state.telemetry->shutdown();

    ASSERT_EQ(server.requests().size(), 1u);
    auto batch = json::parse(server.requests()[0].body)["batch"];
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(batch[0]["event"], "upgrade_clicked");
    EXPECT_EQ(batch[0]["properties"]["surface"], "overlay");
    EXPECT_FALSE(batch[1]["properties"].contains("surface"));
    // An absent name is "error", an absent (or null) location "unknown"; the
    // page's own properties win.
    EXPECT_EQ(batch[2]["event"], "app_crash");
    EXPECT_EQ(batch[2]["properties"]["error_code"], "error");
    EXPECT_EQ(batch[2]["properties"]["reason"], "unknown");
    EXPECT_EQ(batch[3]["properties"]["error_code"], "typeerror");
    EXPECT_EQ(batch[3]["properties"]["reason"], "page_token");
}

}  // namespace
}  // namespace lorva::lib
