// The problem-report commands against the test service: the order of the
// refusals, what the ticket carries and the service's hourly limit.
#include "lorva/lib/commands/support.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lorva/api/test_tokens.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/log.hpp"
#include "lorva/test_service/fixture.hpp"
#include "lorva/test_support/temp_dir.hpp"

namespace lorva::lib {
namespace {

using api::testing::store_with;
using nlohmann::json;
using test_service::TestService;
using test_support::TempDir;

// Exercises support_send and support_diagnostics against one TestService that the whole suite
// shares and that is reset before each test. state_with builds an AppState whose API client points
// at that service and whose home is this test's temporary folder. The tests then compare three
// views of one call: the reply, the requests the service recorded and the captured log records.
// The last test uses a bare AppState instead, to show that the diagnostics need neither a client
// nor a home.
class ProblemReports : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<TestService>(); }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    // A state whose home folder is a temporary one holding `log` as its log
    // file; signed in with a fresh session unless `signed_in` is false.
    std::shared_ptr<AppState> state_with(bool signed_in, std::optional<std::string> log = std::nullopt) {
        auto state = std::make_shared<AppState>();
        std::optional<std::string> tokens;
        if (signed_in) {
            // Kept in the fixture, not in a local, so that a test can later search the sent
            // message for the very tokens the store holds.
            session = service->create_session();
            tokens = json{{"access", session.access}, {"refresh", session.refresh}}.dump();
        }
        state->api = std::make_shared<api::ApiClient>(service->http_url(), store_with(tokens));
        state->config.home = home.path().string();
        if (log) {
            const auto dir = home.path() / ".local" / "state" / "lorva";
            std::filesystem::create_directories(dir);
            // The temporary stream is flushed and closed at the end of this statement, so the
            // whole text is on disk before a command reads it.
            std::ofstream(dir / "lorva.log") << *log;
        }
        return state;
    }

    static inline std::unique_ptr<TestService> service;
    TempDir home;
    test_service::Session session;
};

// The first row breaks two rules at once, signed out and a blank report, and gets the sign-in
// error: that check comes before the one for blank text. A report of spaces, tabs and newlines
// counts as blank, even when `doing` is filled in.
TEST_F(ProblemReports, RefusalsComeInOrder) {
    struct Case {
        bool signed_in;
        json args;
        std::string error;
    } cases[] = {
        {false, {{"report", "  "}}, "sign in first: a report is filed against your account"},
        {false, {{"report", "it froze"}}, "sign in first: a report is filed against your account"},
        {true, {{"report", " \n\t "}, {"doing", "typing"}}, "write what happened first"},
        {true, json::object(), "invalid args `report` for command `support_send`: command support_send missing required key report"},
    };
    for (const auto& c : cases) {
        auto state = state_with(c.signed_in);
        auto reply = support_send(*state, c.args);
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
    // All the cases share one service, so a single check after the loop proves that none of the
    // refusals filed a ticket.
    EXPECT_TRUE(service->requests("/support/tickets").empty());
}

TEST_F(ProblemReports, ReportReachesTheService) {
    const std::string home_dir = home.path().string();
    // The second line holds the two things that must not leave the machine as written: the home
    // path and a password value.
    auto state = state_with(true, "early line\nopened " + home_dir + "/notes(1).txt password=hunter2\n");
    state->recent_errors.set({{"2026-12-17T10:00:00Z", "mic_lost"}});
    log::Capture capture;

    // The blanks around both texts are trimmed: "  it froze \n" arrives as "it froze".
    auto reply = support_send(*state, {{"report", "  it froze \n"}, {"doing", " sharing my screen "}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE((*reply)["id"].get<std::string>().starts_with("tkt-")) << reply->dump();
    EXPECT_EQ((*reply)["rateLimited"], false);

    auto tickets = service->requests("/support/tickets");
    ASSERT_EQ(tickets.size(), 1u);
    const auto ticket = tickets[0].json();
    // Built after the send, yet it must match the end of the ticket byte for byte. Diagnostics
    // that change from one call to the next, such as a current time, would break this test.
    const auto preview = support_diagnostics(*state, json::object());
    ASSERT_TRUE(preview);
    const std::string message = ticket["message"];
    EXPECT_EQ(message,
              "What happened:\nit froze\n\nWhat I was doing:\nsharing my screen\n\n"
              "--- diagnostics attached by Lorva ---\n" +
                  preview->get<std::string>());
    EXPECT_TRUE(ticket["subject"].get<std::string>().starts_with("Desktop report \u00B7 0.1.4 \u00B7 "));
    EXPECT_NE(message.find("log (~/.local/state/lorva/lorva.log), last 50 lines"), std::string::npos);
    // Log lines are indented by two spaces. The home folder becomes "~" with the rest of the path
    // kept, and only the value after "password=" is replaced.
    EXPECT_NE(message.find("  opened ~/notes(1).txt password=<redacted>\n"), std::string::npos);
    EXPECT_NE(message.find("  2026-12-17T10:00:00Z mic_lost\n"), std::string::npos);
    // Searches the whole message, so a home path in the log heading would fail here as well.
    EXPECT_EQ(message.find(home_dir), std::string::npos);
    EXPECT_EQ(message.find(session.access), std::string::npos);
    EXPECT_EQ(message.find(session.refresh), std::string::npos);
    auto sent = capture.find("problem report sent", "support");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("ticket"), (*reply)["id"].get<std::string>());
}

TEST_F(ProblemReports, RateLimitedIsAReply) {
    // With a limit of 0 the very first ticket is refused, so no earlier ones have to be sent.
    service->set_ticket_limit(0);
    auto state = state_with(true);
    log::Capture capture;
    auto reply = support_send(*state, {{"report", "it froze"}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"id":"","rateLimited":true})");
    // The record says five although the limit here is 0: its wording does not follow this setting.
    EXPECT_EQ(capture.find("problem report refused: five per hour per account", "support").size(), 1u);
}

TEST_F(ProblemReports, PreviewWithoutHomeOrLog) {
    AppState state;
    auto preview = support_diagnostics(state, json::object());
    ASSERT_TRUE(preview);
    const std::string text = *preview;
    EXPECT_TRUE(text.starts_with("app: 0.1.4 (release)\nsystem: ")) << text;
    EXPECT_NE(text.find("\nsession: idle\n"), std::string::npos);
    EXPECT_NE(text.find("\nfeatures: transcript on, translation on, prompter on, prompterAuto on, recording on\n"),
              std::string::npos);
    // "log: not available" must be the very last line, so no log lines may follow it.
    EXPECT_TRUE(text.ends_with("recent errors: none\nlog: not available\n")) << text;
}

}  // namespace
}  // namespace lorva::lib
