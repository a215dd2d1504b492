// A session that ends at the service without a sign-out here: the pages see
// the signed-out state, and the next account to sign in sees none of the
// previous one's meetings or provider keys. Against the test service, the
// real keyring and the history file in the run's data folder.
#include <fstream>

#include <gtest/gtest.h>

#include "auth_env.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/log.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;

class SessionExpired : public testing::AuthTest {};

TEST_F(SessionExpired, GetMeAnswersSignedOutWhenTheRenewalIsRefused) {
    const struct Case {
        unsigned refresh_status;
        bool signed_out;  // else offline, the pair kept
    } cases[] = {{400, true}, {401, true}, {403, true}, {500, false}};
    testing::AppRun run(config());
    auto& api = *run.state().api;
    for (const auto& c : cases) {
        service->clear_overrides();
        const auto session = service->create_session("expiring@example.com");
        api.set_tokens(api::Tokens{session.access, session.refresh});
        auto before = run.call("get_me");
        ASSERT_TRUE(before && before->contains("email")) << c.refresh_status;

        ASSERT_TRUE(service->expire_access_token(session.access));
        service->override_route({.method = "POST", .path = "/auth/refresh", .status = c.refresh_status, .body = "{}"});
        log::Capture logged;
        auto reply = run.call("get_me");
        ASSERT_TRUE(reply) << reply.error();
        if (c.signed_out) {
            EXPECT_EQ(*reply, nullptr) << c.refresh_status;
            EXPECT_TRUE(logged.find("get_me", "api").empty()) << c.refresh_status;
        } else {
            EXPECT_EQ(*reply, json({{"offline", true}})) << c.refresh_status;
        }
        EXPECT_EQ(api.is_signed_in(), !c.signed_out) << c.refresh_status;
        EXPECT_EQ(testing::keyring_item(api::kTokensService, api::kTokensAccount).has_value(), !c.signed_out)
            << c.refresh_status;
    }
}

class AccountSwitch : public testing::AuthTest {
protected:
    void TearDown() override {
        service->clear_overrides();
        testing::clear_keyring_item(byok::kService, "openai");
        AuthTest::TearDown();
    }

    // Signs in with an e-mailed code, as the sign-in page does.
    static json sign_in(testing::AppRun& run, const std::string& email) {
        EXPECT_EQ(run.call("auth_request_code", {{"email", email}}), nullptr);
        const auto code = service->email_code(email);
        EXPECT_TRUE(code) << email;
        auto account = run.call("auth_verify", {{"email", email}, {"code", code.value_or("")}});
        EXPECT_TRUE(account) << account.error();
        return account.value_or(nullptr);
    }

    // The account's session ends at the service; the page learns it from
    // `get_me` and shows the sign-in page. Nothing is signed out here.
    static void expire_session(testing::AppRun& run) {
        ASSERT_GT(service->expire_access_tokens(), 0u);
        service->override_route({.method = "POST", .path = "/auth/refresh", .status = 401u, .body = "{}", .times = 1});
        ASSERT_EQ(run.call("get_me"), nullptr);
    }

    // A recorded meeting and a provider key, as the account's use leaves them.
    static void use(testing::AppRun& run) {
        auto& state = run.state();
        ASSERT_TRUE(state.history->start_meeting("m1", "", "en", ""));
        ASSERT_TRUE(state.keychain->keychain_set("openai", "sk-of-the-first-account"));
    }

    static bool meeting_kept(testing::AppRun& run) {
        auto meeting = run.state().history->get("m1");
        EXPECT_TRUE(meeting) << meeting.error();
        return meeting && *meeting;
    }
    static bool key_kept() { return testing::keyring_item(byok::kService, "openai").has_value(); }

    static json settings_file(testing::AppRun& run) {
        std::ifstream in(*run.state().data_dir / "settings.json");
        return json::parse(in, nullptr, false);
    }
};

TEST_F(AccountSwitch, AnotherAccountSeesNoneOfThePreviousData) {
    testing::AppRun run(config());
    ASSERT_FALSE(sign_in(run, "first@example.com").is_null());
    use(run);
    expire_session(run);

    auto second = sign_in(run, "second@example.com");
    ASSERT_EQ(second["email"], "second@example.com");
    EXPECT_FALSE(meeting_kept(run));
    EXPECT_FALSE(key_kept());
    EXPECT_EQ(settings_file(run)["dataAccountId"], run.state().api->user_id());
}

TEST_F(AccountSwitch, TheSameAccountKeepsItsData) {
    testing::AppRun run(config());
    ASSERT_FALSE(sign_in(run, "same@example.com").is_null());
    const auto user_id = run.state().api->user_id();
    ASSERT_TRUE(user_id);
    use(run);
    expire_session(run);

    ASSERT_EQ(sign_in(run, "same@example.com")["email"], "same@example.com");
    EXPECT_TRUE(meeting_kept(run));
    EXPECT_TRUE(key_kept());
    EXPECT_EQ(settings_file(run)["dataAccountId"], *user_id);
}

// A settings file written before the account was recorded: the account
// signed in at start-up takes the data as its own when it is read.
TEST_F(AccountSwitch, DataFromBeforeTheRecordBelongsToTheSignedInAccount) {
    testing::AppRun run(config());
    auto& state = run.state();
    const auto first = service->create_session("earlier@example.com");
    state.api->set_tokens(api::Tokens{first.access, first.refresh});
    use(run);
    ASSERT_FALSE(settings_file(run).contains("dataAccountId"));

    auto account = run.call("get_me");
    ASSERT_TRUE(account && account->contains("email"));
    EXPECT_TRUE(meeting_kept(run));
    EXPECT_TRUE(key_kept());
    EXPECT_EQ(settings_file(run)["dataAccountId"], first.user_id);

    expire_session(run);
    ASSERT_EQ(sign_in(run, "later@example.com")["email"], "later@example.com");
    EXPECT_FALSE(meeting_kept(run));
    EXPECT_FALSE(key_kept());
}

}  // namespace
}  // namespace lorva::lib
