// Sign-out against the test service and the real keyring: every step runs
// even when the history cannot be cleared, and the usage events that follow
// carry the new anonymous id and the plan "free".
#include <sqlite3.h>

#include <thread>

#include <gtest/gtest.h>

#include "auth_env.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/log.hpp"
#include "lorva/settings/store.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;

class SignOut : public testing::AuthTest {};

TEST_F(SignOut, EveryStepRunsWhenTheHistoryCannotBeCleared) {
    testing::AppRun run(config());
    auto& state = run.state();
    ASSERT_TRUE(state.data_dir);
    const auto session = service->create_session("leaving@example.com");
    state.api->set_tokens(api::Tokens{session.access, session.refresh});
    ASSERT_TRUE(state.api->me());
    ASSERT_TRUE(testing::keyring_item(api::kTokensService, api::kTokensAccount));
    for (const char* provider : {"openai", "groq"})
        ASSERT_TRUE(state.keychain->keychain_set(provider, std::string("key-of-") + provider));
    ASSERT_TRUE(state.history->start_meeting("m1", "", "en", ""));
    state.telemetry->set_base("plan", "pro");
    const std::string old_id = settings::anonymous_id(*state.data_dir);

    // Another connection holds the database's write lock: the clear fails.
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open((*state.data_dir / "history.db").c_str(), &blocker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    log::Capture logged;
    auto reply = run.call("auth_logout");
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nullptr);

    const auto warnings = logged.find("history: could not clear on sign out");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].field("error").has_value());
    auto kept = state.history->get("m1");
    EXPECT_TRUE(kept && *kept);  // the clear really failed

    EXPECT_FALSE(state.api->is_signed_in());
    EXPECT_FALSE(state.api->user_id());
    EXPECT_FALSE(testing::keyring_item(api::kTokensService, api::kTokensAccount));
    for (const char* provider : {"anthropic", "deepl", "gemini", "groq", "openai"})
        EXPECT_FALSE(testing::keyring_item(byok::kService, provider)) << provider;

    const std::string new_id = settings::anonymous_id(*state.data_dir);
    EXPECT_NE(new_id, old_id);
    EXPECT_TRUE(new_id.starts_with("anon-")) << new_id;

    ASSERT_EQ(run.call("track_upgrade_clicked", {{"surface", "banner"}}), nullptr);
    state.telemetry->flush_blocking();
    const auto events = usage_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "upgrade_clicked");
    EXPECT_EQ(events.back()["properties"]["distinct_id"], new_id);
    EXPECT_EQ(events.back()["properties"]["plan"], "free");

    // Signing out while signed out runs the same steps and succeeds.
    EXPECT_EQ(run.call("auth_logout"), nullptr);
    EXPECT_NE(settings::anonymous_id(*state.data_dir), new_id);
}

}  // namespace
}  // namespace lorva::lib
