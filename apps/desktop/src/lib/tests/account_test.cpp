// `get_me` against a scripted loopback service: its three outcomes and the
// order of the account hooks.
#include "lorva/lib/commands/account.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "lorva/api/test_tokens.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"

namespace lorva::lib {
namespace {

using net::testing::LoopbackServer;
using net::testing::ReceivedRequest;
using Answer = net::testing::Reply;
using api::testing::store_with;
using nlohmann::json;

TEST(GetMe, ThreeOutcomes) {
    std::vector<std::string> calls;
    AppState state;
    // All three hooks write to one list, so the test can check their order as well as their
    // arguments.
    state.account_hooks = {[&](const std::string& id) { calls.push_back("identify " + id); },
                           [&](const std::string& plan) { calls.push_back("plan " + plan); },
                           [&] { calls.push_back("stealth"); }};
    auto get_me_with = [&](std::shared_ptr<api::ApiClient> client) {
        state.api = std::move(client);
        auto reply = get_me(state, json::object());
        EXPECT_TRUE(reply) << reply.error();  // every outcome is a reply, never an error
        // An error turns into the string "failed", which is neither null nor equal to an expected
        // reply, so the checks below fail too.
        return reply.value_or("failed");
    };

    LoopbackServer server([](const ReceivedRequest&) {
        return Answer{200, R"({"user":{"id":"u9","email":"e@x"},"entitlement":{"plan":"pro"}})"};
    });
    EXPECT_TRUE(get_me_with(std::make_shared<api::ApiClient>(server.url(), store_with(std::nullopt))).is_null());
    // Without stored tokens the signed-out answer is given locally, with no request sent.
    EXPECT_TRUE(server.requests().empty());

    // The scripted answer carries no usage figures, so the zero minutes, the limit of 40 and the
    // null period end are defaults.
    EXPECT_EQ(get_me_with(std::make_shared<api::ApiClient>(server.url(), store_with(R"({"access":"a","refresh":"r"})"))).dump(),
              R"({"email":"e@x","plan":"pro","minutesUsed":0,"minutesLimit":40,"periodEnd":null})");
    EXPECT_EQ(calls, (std::vector<std::string>{"identify u9", "plan pro", "stealth"}));

    calls.clear();
    log::Capture capture;
    std::string url;
    {
        // The server is gone when this block ends, leaving an address that nothing answers.
        LoopbackServer closed;
        url = closed.url();
    }
    EXPECT_EQ(get_me_with(std::make_shared<api::ApiClient>(url, store_with(R"({"access":"a","refresh":"r"})"))).dump(),
              R"({"offline":true})");
    // The list was emptied after the signed-in case, so this shows that an offline reply runs no
    // hook.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(capture.find("get_me", "api").size(), 1u);
}

}  // namespace
}  // namespace lorva::lib
