// A session that ends at the service without a sign-out here: the pages see
// the signed-out state, and the next account to sign in sees none of the
// previous one's meetings or provider keys. Against the test service, the
// real keyring and the history file in the run's data folder.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "auth_env.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/log.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class SessionExpired : public testing::AuthTest {};

// Whichever call finds the session expired tells the pages, which then show
// the sign-in; a renewal that merely failed tells nothing.
TEST_F(SessionExpired, EveryCallThatFindsItTellsThePages) {
    const struct Case {
        const char* command;
        unsigned refresh_status;
        bool told;
    } cases[] = {
        {"get_me", 401, true}, {"presets_list", 401, true}, {"byok_list", 403, true}, {"presets_list", 500, false},
    };
    testing::AppRun run(config());
    auto& api = *run.state().api;
    for (const auto& c : cases) {
        service->clear_overrides();
        const auto session = service->create_session("expiring@example.com");
        api.set_tokens(api::Tokens{session.access, session.refresh});
        ASSERT_TRUE(service->expire_access_token(session.access));
        service->override_route({.method = "POST", .path = "/auth/refresh", .status = c.refresh_status, .body = "{}"});
        run.shell().flush();
        run.shell().clear_events();
        (void)run.call(c.command);
        run.shell().flush();  // events reach the windows through the main thread
        const auto told = run.shell().events_named("error");
        if (!c.told) {
            EXPECT_TRUE(told.empty()) << c.command << " " << c.refresh_status;
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << c.command;
        EXPECT_EQ(told[0].payload, ordered_json({{"code", "session_expired"},
                                                 {"message", "session expired, sign in again (http " +
                                                                 std::to_string(c.refresh_status) + ")"},
                                                 {"retryable", false}}))
            << c.command;
    }
}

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

    // Another connection holds the history's write lock until the result goes.
    static std::shared_ptr<sqlite3> lock_history(testing::AppRun& run) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((*run.state().data_dir / "history.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        return {db, [](sqlite3* held) {
                    sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr);
                    sqlite3_close(held);
                }};
    }
};

// A keyring whose removals wait until the test lets them go: a clearing that
// takes its time.
class HeldKeyring final : public secrets::SecretStore {
public:
    explicit HeldKeyring(std::shared_ptr<secrets::SecretStore> real) : real_(std::move(real)) {}
    std::expected<std::optional<secrets::SecretString>, secrets::SecretError> lookup(
        std::string_view service, std::string_view account) override {
        return real_->lookup(service, account);
    }
    std::expected<void, secrets::SecretError> store(std::string_view service, std::string_view account,
                                                    std::string_view label, std::string_view secret) override {
        return real_->store(service, account, label, secret);
    }
    std::expected<void, secrets::SecretError> clear(std::string_view service, std::string_view account) override {
        if (!entered_flag_.exchange(true)) entered_.set_value();
        released_.wait();
        return real_->clear(service, account);
    }
    void wait_entered() { entered_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    std::shared_ptr<secrets::SecretStore> real_;
    std::atomic<bool> entered_flag_{false};
    std::promise<void> entered_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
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

// The history cannot be cleared when the second account signs in: the user
// is told, the first account's keys go, and each later account read retries
// only the meetings owed, never what the second account made meanwhile.
TEST_F(AccountSwitch, AFailedHistoryClearIsToldAndOnlyWhatIsOwedIsRetried) {
    testing::AppRun run(config());
    auto& state = run.state();
    ASSERT_FALSE(sign_in(run, "first@example.com").is_null());
    use(run);
    expire_session(run);

    auto locked = lock_history(run);
    run.shell().flush();  // events reach the windows through the main thread
    run.shell().clear_events();
    ASSERT_EQ(sign_in(run, "second@example.com")["email"], "second@example.com");
    const auto second_id = state.api->user_id();
    ASSERT_TRUE(second_id);
    EXPECT_FALSE(key_kept());
    run.shell().flush();
    auto told = run.shell().events_named("error");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload["code"], "history_not_cleared");
    EXPECT_TRUE(told[0].payload["message"].get<std::string>().starts_with(
        "the meetings of the account signed in before could not be removed from this computer ("))
        << told[0].payload;

    // The second account enters its key; its account is read again (after
    // each meeting's summary) while the history still cannot be cleared.
    ASSERT_TRUE(state.keychain->keychain_set("openai", "sk-of-the-second-account"));
    auto account = run.call("get_me");
    ASSERT_TRUE(account && account->contains("email"));
    EXPECT_TRUE(key_kept());
    run.shell().flush();
    EXPECT_EQ(run.shell().events_named("error").size(), 2u);

    locked.reset();
    EXPECT_TRUE(meeting_kept(run));
    ASSERT_TRUE(state.history->start_meeting("m2", "", "en", ""));
    account = run.call("get_me");
    ASSERT_TRUE(account && account->contains("email"));
    EXPECT_FALSE(meeting_kept(run));
    auto own = state.history->get("m2");
    EXPECT_TRUE(own && *own);
    EXPECT_TRUE(key_kept());
    run.shell().flush();
    EXPECT_EQ(run.shell().events_named("error").size(), 2u);
    const auto recorded = settings_file(run);
    EXPECT_EQ(recorded["dataAccountId"], *second_id);
    EXPECT_FALSE(recorded.contains("historyClearOwedThrough")) << recorded;
}

// A sign-out while another account's data is being cleared: the window keeps
// answering, and the sign-out then takes effect.
TEST_F(AccountSwitch, TheWindowAnswersWhileAnotherAccountsDataIsCleared) {
    testing::AppRun run(config());
    auto& state = run.state();
    ASSERT_FALSE(sign_in(run, "first@example.com").is_null());
    use(run);
    expire_session(run);
    // The second account's sign-in is known here from the account read.
    const auto second = service->create_session("second@example.com");
    state.api->set_tokens(api::Tokens{second.access, second.refresh});
    auto held = std::make_shared<HeldKeyring>(secrets::make_system_store());
    state.keychain.emplace(held);

    auto reading = run.shell().invoke("get_me", json::object());
    held->wait_entered();
    auto signing_out = run.shell().invoke("auth_logout", json::object());
    auto other = run.shell().invoke("engine_state", json::object());
    const bool answered = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held->release();
    EXPECT_TRUE(answered) << "the main thread waited for the clearing";
    EXPECT_EQ(signing_out.get(), nullptr);
    auto account = reading.get();
    EXPECT_TRUE(account) << account.error();
    EXPECT_FALSE(state.api->is_signed_in());
    EXPECT_FALSE(key_kept());
}

}  // namespace
}  // namespace lorva::lib
