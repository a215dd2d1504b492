/*
 * Drives the API client, and the app commands above it, over loopback against a service in a child
 * process, then checks both what the caller gets back and what the service recorded. The service
 * lives for a whole suite and is reset before each test, so recorded requests can be counted from
 * zero. A typical test signs in with a session made directly on the service, scripts an override
 * for a route, makes the call and reads the requests back. Where two threads race, a delayed
 * answer fixes the order of events.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lorva/api/client.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/lib/account_hooks.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/commands/account.hpp"
#include "lorva/lib/commands/byok.hpp"
#include "lorva/lib/commands/presets.hpp"
#include "lorva/log.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/telemetry/telemetry.hpp"
#include "lorva/shell/headless.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva {
namespace {

using namespace std::chrono_literals;
using test_service::TestService;

class ServiceClient : public ::testing::Test {
protected:
    // GoogleTest keeps the tests of a suite together, so SignOutRace, which inherits this set-up
    // and the static pointer, starts a service of its own and the two suites never use the pointer
    // at the same time.
    static void SetUpTestSuite() {
        service = std::make_unique<TestService>();
    }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    // A client signed in as a fresh account of the service.
    std::shared_ptr<api::ApiClient> signed_in(const std::string& base) {
        // Tokens come straight from the service, so no sign-in request appears in the records. The
        // CA file matters for the https addresses only: without it the client could not trust the
        // test authority's certificates.
        auto session = service->create_session();
        auto client = std::make_shared<api::ApiClient>(base, std::make_shared<secrets::MemorySecretStore>(),
                                                       net::ClientSettings{.extra_ca_file = service->ca_file()});
        client->set_tokens(api::Tokens{session.access, session.refresh});
        return client;
    }

    // The state the commands see: `client`, and a keyring in memory.
    static std::unique_ptr<lib::AppState> state_with(std::shared_ptr<api::ApiClient> client) {
        // The keyring here is a different store from the one inside the client, so provider keys
        // and session tokens do not mix.
        auto state = std::make_unique<lib::AppState>();
        state->api = std::move(client);
        state->keychain.emplace(std::make_shared<secrets::MemorySecretStore>());
        return state;
    }

    static inline std::unique_ptr<TestService> service;
};

TEST_F(ServiceClient, ConcurrentRefusalsShareOneRefresh) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    // The reset left no other account, so exactly one token expires. The client does not learn of
    // it until its next request is refused.
    ASSERT_EQ(service->expire_access_tokens(), 1u);
    // A slow refresh, so that both refusals are in before it answers.
    service->override_route({.method = "POST", .path = "/auth/refresh", .delay = 300ms});
    api::ApiResult<api::Me> a, b;
    std::thread first([&] { a = api.me(); });
    std::thread second([&] { b = api.me(); });
    first.join();
    second.join();
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_TRUE(b) << b.error().text;
    // The thread whose refusal comes second has to wait for the refresh already under way and use
    // its result; a refresh of its own would make this 2.
    EXPECT_EQ(service->requests("/auth/refresh").size(), 1u);
    EXPECT_EQ(service->requests("/me").size(), 4u);  // two refused, two repeated
}

TEST_F(ServiceClient, RefusedRefreshSignsOutButKeepsTheUserId) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    // set_tokens passes no user id. This first answer supplies it, which gives the test something
    // to see kept after the sign-out.
    ASSERT_TRUE(api.me());
    const auto user = api.user_id();
    ASSERT_TRUE(user);
    service->expire_access_tokens();
    service->override_route({.method = "POST", .path = "/auth/refresh", .status = 401, .body = "{}"});
    auto r = api.me();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "session expired, sign in again (http 401)");
    EXPECT_FALSE(api.is_signed_in());
    EXPECT_EQ(api.user_id(), user);
    EXPECT_EQ(service->requests("/me").size(), 2u);  // the refused one is not repeated
}

TEST_F(ServiceClient, MeetingLifecycleAndTickets) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    auto me = api.me();
    ASSERT_TRUE(me) << me.error().text;
    EXPECT_EQ(me->email, "tester@example.com");

    // The arguments are preset, source language and target language. The absent preset must leave
    // its key out of the body instead of sending null.
    auto meeting = api.create_meeting(std::nullopt, std::string("de"), "en");
    ASSERT_TRUE(meeting) << meeting.error().text;
    EXPECT_TRUE(meeting->ws_url.starts_with("ws://127.0.0.1:"));
    // The comparison is on the exact text. It can be, because nlohmann::json keeps object keys
    // sorted, so the order does not depend on how the client fills them in.
    EXPECT_EQ(service->requests("/meetings")[0].body, R"({"platform_hint":"linux","source_lang":"de","target_lang":"en"})");

    auto end = api.end_meeting(meeting->meeting_id, 125);
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_FALSE(end->summary.empty());
    // Started minutes count in full: 125 s is two minutes and 5 s, so 3.
    EXPECT_EQ(end->minutes_billed, 3);
    EXPECT_EQ(service->requests("/meetings/" + meeting->meeting_id + "/end")[0].body, R"({"duration_sec":125})");

    // With a limit of one, the first ticket uses up the allowance and the second is refused. The
    // caller recognises this by rate_limited(), as the text names only the route.
    service->set_ticket_limit(1);
    EXPECT_TRUE(api.support_ticket("subject", "message"));
    auto limited = api.support_ticket("subject", "message");
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().rate_limited());
    EXPECT_EQ(limited.error().text, "POST /support/tickets");
}

TEST_F(ServiceClient, MeAnswersMapAsSpecified) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    struct Case {
        std::string answer;
        api::Me want;
    };
    // The first row has a fractional minutes_used, which becomes 0, while the negative limit and
    // the empty plan pass through and the missing period_end stays nullopt. In the second,
    // minutes_used is 2^63, one more than int64 holds, and becomes 0; the limit, 2^63 - 1, just
    // fits. There the missing plan becomes "free", unlike an empty one, and the empty period_end
    // is kept as an empty string.
    const Case cases[] = {
        {R"({"user":{"id":"","email":"x@y.z"},"entitlement":{"plan":"","minutes_used":12.5,"minutes_limit":-5}})",
         {"x@y.z", "", 0, -5, std::nullopt}},
        {R"({"user":{"id":"","email":""},"entitlement":{"minutes_used":9223372036854775808,)"
         R"("minutes_limit":9223372036854775807,"period_end":""}})",
         {"", "free", 0, INT64_MAX, ""}},
    };
    for (const auto& c : cases) {
        // Limited to one use, so each row is answered by its own override and the plain call after
        // the loop reaches the service's real answer.
        service->override_route({.method = "GET", .path = "/me", .status = 200, .body = c.answer, .times = 1});
        auto me = api.me();
        ASSERT_TRUE(me) << me.error().text;
        EXPECT_EQ(*me, c.want) << c.answer;
    }
    EXPECT_FALSE(api.user_id());  // an empty or missing id is never stored
    ASSERT_TRUE(api.me());        // the service's own answer
    EXPECT_TRUE(api.user_id());
}

TEST_F(ServiceClient, MeetingWithPresetAndTranscript) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    // An empty source language is treated like an absent one: source_lang does not appear in the
    // body below.
    auto meeting = api.create_meeting(std::string("p-7"), std::string(), "en");
    ASSERT_TRUE(meeting) << meeting.error().text;
    EXPECT_EQ(service->requests("/meetings")[0].body, R"({"platform_hint":"linux","preset_id":"p-7","target_lang":"en"})");
    const auto transcript = nlohmann::json::parse(R"([{"channel":"mic","text":"Hallo","t_start_ms":0,"t_end_ms":900},{"channel":"system","text":"Hi","t_start_ms":1000,"t_end_ms":1400}])");
    auto end = api.end_meeting(meeting->meeting_id, 61, transcript);
    ASSERT_TRUE(end) << end.error().text;
    // 61 s is one second into the second minute, so 2 are billed.
    EXPECT_EQ(end->minutes_billed, 2);
    EXPECT_EQ(service->requests("/meetings/" + meeting->meeting_id + "/end")[0].body,
              R"({"duration_sec":61,"transcript":[{"channel":"mic","t_end_ms":900,"t_start_ms":0,"text":"Hallo"},{"channel":"system","t_end_ms":1400,"t_start_ms":1000,"text":"Hi"}]})");
}

TEST_F(ServiceClient, PresetsRoundTripAndUpload) {
    auto state_ptr = state_with(signed_in(service->http_url()));
    auto& state = *state_ptr;
    auto& names = state.preset_names;
    const auto preset =
        nlohmann::json::parse(R"({"name":"Sales call","style":"short","glossary":[{"term":"deal","translation":"Geschäft"}]})");
    auto saved = lib::presets_save(state, {{"preset", preset}});
    ASSERT_TRUE(saved) << saved.error();
    const std::string id = (*saved)["id"];
    EXPECT_EQ((*saved)["style"], "short");  // sent as "concise", read back as "short"
    // Saving also records the name under the new id in the state, so it can be looked up without
    // another request.
    EXPECT_EQ(names.name_of(id), "Sales call");

    auto dir = std::filesystem::temp_directory_path() / ("lorva-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the upload reads it.
    std::ofstream(dir / "brief.md") << "# Brief\n";
    // The user picked the file in a dialog.
    auto context = shell::create_app_context();
    ASSERT_TRUE(context) << context.error();
    shell::HeadlessShell desktop(*context, std::nullopt);
    desktop.grant_path(dir / "brief.md");
    state.shell = &desktop;
    auto file = lib::files_upload(state, {{"presetId", id}, {"path", (dir / "brief.md").string()}});
    // Removed before the assertion, since a failed ASSERT returns from the test and would leave
    // the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)["filename"], "brief.md");
    auto files = lib::files_list(state, {{"presetId", id}});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);

    ASSERT_TRUE(lib::presets_delete(state, {{"id", id}}));
    EXPECT_EQ(lib::presets_list(state, nlohmann::json::object())->size(), 0u);
}

TEST_F(ServiceClient, ProviderKeyIsUnsealedByTheService) {
    auto state_ptr = state_with(signed_in(service->http_url()));
    auto& state = *state_ptr;
    // Has to exist before the key is set, so that the records made while sealing and uploading are
    // among those searched at the end.
    log::Capture capture;
    auto row = lib::byok_set_key(state, {{"provider", "deepl"}, {"key", "  dl-key-0042  "}});
    ASSERT_TRUE(row) << row.error();
    auto received = service->byok_received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["provider"], "deepl");
    EXPECT_EQ(received[0]["ok"], true);
    // The spaces around the key were trimmed before it was sealed; the service sees the bare key
    // after unsealing.
    EXPECT_EQ(received[0]["key"], "dl-key-0042");
    auto rows = lib::byok_list(state, nlohmann::json::object());
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0]["provider"], "deepl");
    EXPECT_EQ((*rows)[0]["proxy"], true);
    // proxy tells that the service holds the key and local that the keyring does; setting a key
    // does both.
    EXPECT_EQ((*rows)[0]["local"], true);
    // Searching for the start of the key also catches a shortened form of it in a log line.
    for (const auto& r : capture.records()) EXPECT_EQ(log::render(r).find("dl-key"), std::string::npos);
}

// A scratch directory for files to upload, removed with the object.
struct ScratchDir {
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart. It
    // can only be built inside a running test, because current_test_info() is null elsewhere.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lorva-e2e-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
};

std::string new_preset(api::ApiClient& api) {
    api::Preset preset;
    preset.name = "Upload target";
    auto saved = api.preset_save(preset);
    // EXPECT, because ASSERT returns without a value and does not compile in a function that
    // returns a string. On failure the caller gets an empty id.
    EXPECT_TRUE(saved) << saved.error().text;
    return saved ? saved->id : std::string();
}

TEST_F(ServiceClient, GetMeIdentifiesTheAccountToUsageEvents) {
    const Config config{.posthog_key = "phc_e2e", .posthog_host = service->http_url()};
    // With an hour between flushes, the timer plays no part and the explicit flush below sends the
    // one batch the test expects.
    auto telemetry =
        telemetry::Telemetry::start(config, "0.0.1", "anon-e2e", true, {.flush_interval = std::chrono::hours(1)});

    auto session = service->create_session();
    lib::AppState state;
    state.api = std::make_shared<api::ApiClient>(service->http_url(), std::make_shared<secrets::MemorySecretStore>());
    state.api->set_tokens(api::Tokens{session.access, session.refresh});
    int stealth_applied = 0;
    state.account_hooks = lib::account_hooks(telemetry, [&] { ++stealth_applied; });
    auto page = lib::get_me(state, nlohmann::json::object());
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["plan"], "free");
    EXPECT_EQ(stealth_applied, 1);

    // Sent after get_me on purpose: the event must carry the account's id and plan in place of the
    // anonymous id given at the start.
    telemetry::events::app_launched(telemetry, false);
    telemetry.flush_blocking();
    telemetry.shutdown();
    auto batches = service->usage_batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& props = batches[0]["batch"][0]["properties"];
    EXPECT_EQ(props["distinct_id"], session.user_id);
    EXPECT_EQ(props["plan"], "free");
}

// An account read that was asked before a sign-out and answered after it.
class SignOutRace : public ServiceClient {};

TEST_F(SignOutRace, LateAnswerToMeChangesNothingAndRunsNoHook) {
    const Config config{.posthog_key = "phc_e2e", .posthog_host = service->http_url()};
    auto telemetry =
        telemetry::Telemetry::start(config, "0.0.1", "anon-race", true, {.flush_interval = std::chrono::hours(1)});
    auto session = service->create_session();
    lib::AppState state;
    state.api = std::make_shared<api::ApiClient>(service->http_url(), std::make_shared<secrets::MemorySecretStore>());
    state.api->set_tokens(api::Tokens{session.access, session.refresh});
    std::vector<std::string> hooks_run;
    state.account_hooks = lib::account_hooks(telemetry, [&] { hooks_run.push_back("stealth"); });
    // A copy of the real hook, taken before it is replaced. The wrapper notes the call and passes
    // it on; calling through the state instead would make it call itself for ever.
    auto identify = state.account_hooks.identify;
    state.account_hooks.identify = [&, identify](const std::string& id) {
        hooks_run.push_back("identify");
        identify(id);
    };

    // The service holds "/me" until the sign-out below is done.
    service->override_route({.method = "GET", .path = "/me", .delay = 1500ms});
    lib::Reply page;
    std::thread reader([&] { page = lib::get_me(state, nlohmann::json::object()); });
    // Makes sure the request has reached the service before the sign-out. Otherwise logout could
    // come first and the read would start signed out, which is a different case.
    ASSERT_TRUE(service->wait_requests("/me", 1));
    state.api->logout();
    reader.join();

    ASSERT_TRUE(page) << page.error();
    // The command reports success with a null value, not an error: the answer belongs to a session
    // that has ended, so there is no account to show.
    EXPECT_TRUE(page->is_null()) << page->dump();
    EXPECT_TRUE(hooks_run.empty());
    EXPECT_FALSE(state.api->user_id());
    EXPECT_FALSE(state.api->is_signed_in());

    // The next usage event still goes out under the anonymous id, without a plan.
    telemetry::events::app_launched(telemetry, false);
    telemetry.flush_blocking();
    telemetry.shutdown();
    auto batches = service->usage_batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& props = batches[0]["batch"][0]["properties"];
    // The id from the start is still in use, which shows that the late answer did not reach
    // telemetry by any path, not just that the wrapped hook stayed silent.
    EXPECT_EQ(props["distinct_id"], "anon-race");
    EXPECT_FALSE(props.contains("plan")) << props.dump();
}

TEST_F(SignOutRace, AnswerFromBeforeANewSignInIsNotTheNewAccount) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    // One use only, so the later read for the new account is answered at once.
    service->override_route({.method = "GET", .path = "/me", .delay = 1500ms, .times = 1});
    api::ApiResult<api::Me> late;
    int ran = 0;
    std::thread reader([&] { late = api.me([&](const api::Me&, const std::optional<std::string>&) { ++ran; }); });
    ASSERT_TRUE(service->wait_requests("/me", 1));
    auto second = service->create_session("second@example.com");
    // Replaces the tokens while the first request is still waiting. The client is signed in again
    // when that answer arrives, so checking merely for a signed-in state would accept the wrong
    // account.
    api.set_tokens(api::Tokens{second.access, second.refresh});
    reader.join();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, api::ApiError::Kind::SignedOut);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(api.user_id());

    auto current = api.me([&](const api::Me&, const std::optional<std::string>&) { ++ran; });
    ASSERT_TRUE(current) << current.error().text;
    // The counter covers both reads: the late one left it at 0 and this one raises it to 1.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(api.user_id(), second.user_id);
}

TEST_F(ServiceClient, GoldenMultipartBodyIsReceivedByteForByte) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    const std::string preset = new_preset(api);
    ScratchDir dir;
    // Quotes and line breaks would end the quoted file name or the header line, so they have to be
    // dropped; the two-byte é stays. The upper-case extension must still give text/markdown.
    const std::string name = "notes \"q\"\r\n\xC3\xA9.MD";
    auto path = dir.write(name, "hello\n");
    const auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789LL));
    ManualClock clock(at);
    auto file = api.file_upload(preset, path, clock);
    ASSERT_TRUE(file) << file.error().text;
    // The service parsed the part: the filtered name, the type and the length.
    EXPECT_EQ(file->filename, "notes q\xC3\xA9.MD");
    EXPECT_EQ(file->mime, "text/markdown");
    EXPECT_EQ(file->size, 6);

    // The boundary is "lorva" followed by the clock's nanoseconds in hex: 1700000000123456789 is
    // 17979cfe3d85cd15. The fixed clock is what makes the whole body predictable.
    const std::string boundary = "lorva17979cfe3d85cd15";
    auto received = service->requests("/presets/" + preset + "/files");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("content-type"), "multipart/form-data; boundary=" + boundary);
    // The line break before the closing boundary belongs to the delimiter and not to the file,
    // which is why the size above is 6, the length of "hello\n".
    EXPECT_EQ(received[0].body, "--" + boundary + "\r\n" +
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"notes q\xC3\xA9.MD\"\r\n" +
                                    "Content-Type: text/markdown\r\n\r\nhello\n\r\n--" + boundary + "--\r\n");
}

TEST_F(ServiceClient, UploadSizeLimitIsExactAndCheckedBeforeSending) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    const std::string preset = new_preset(api);
    const std::string files_path = "/presets/" + preset + "/files";
    ScratchDir dir;
    // One byte past the limit. Together with the file of exactly the limit below, this pins the
    // comparison: 20,971,520 bytes pass and 20,971,521 do not.
    auto over = dir.write("over.bin", std::string(api::kMaxUploadBytes + 1, 'x'));
    auto refused = api.file_upload(preset, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "over.bin is larger than 20 MB");
    EXPECT_TRUE(service->requests(files_path).empty());

    auto exact = dir.write("exact.bin", std::string(api::kMaxUploadBytes, 'x'));
    auto file = api.file_upload(preset, exact);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->size, 20'971'520);  // as the service counted the part
    EXPECT_EQ(service->requests(files_path).size(), 1u);
}

TEST_F(ServiceClient, RefusedUploadIsRefreshedAndSentAgainUnchanged) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    const std::string preset = new_preset(api);
    ScratchDir dir;
    auto path = dir.write("a.csv", "x,y\n1,2\n");
    // Expired only after the preset exists; earlier, saving the preset would have met the refusal
    // and used up the refresh.
    ASSERT_EQ(service->expire_access_tokens(), 1u);
    auto file = api.file_upload(preset, path);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->mime, "text/csv");
    EXPECT_EQ(service->requests("/auth/refresh").size(), 1u);
    auto sent = service->requests("/presets/" + preset + "/files");
    ASSERT_EQ(sent.size(), 2u);
    // The bodies include the boundary, so the repeat must reuse the body already built; one built
    // anew from a later clock reading would differ. Only the authorization header changes, to the
    // new token.
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_NE(sent[0].header("authorization"), sent[1].header("authorization"));
    // The refused attempt stored nothing, so two requests leave one file.
    EXPECT_EQ(api.files_list(preset)->size(), 1u);
}

TEST_F(ServiceClient, KeyListMergesServiceRowsWithLocalOnlyKeys) {
    auto state_ptr = state_with(signed_in(service->http_url()));
    auto& state = *state_ptr;
    ASSERT_TRUE(lib::byok_set_key(state, {{"provider", "openai"}, {"key", "sk-openai-1"}}));
    // Writes to the keyring alone, whereas byok_set_key above also uploads. The list must
    // therefore show this key with proxy false and an empty hint.
    ASSERT_TRUE(state.keychain->keychain_set("groq", "gk-local"));  // never uploaded
    auto rows = lib::byok_list(state, nlohmann::json::object());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["provider"], "groq");
    EXPECT_EQ((*rows)[0]["proxy"], false);
    EXPECT_EQ((*rows)[0]["local"], true);
    EXPECT_EQ((*rows)[0]["hint"], "");
    EXPECT_EQ((*rows)[1]["provider"], "openai");
    EXPECT_EQ((*rows)[1]["proxy"], true);
    EXPECT_EQ((*rows)[1]["local"], true);
}

TEST_F(ServiceClient, TlsIsVerifiedForReal) {
    auto good_ptr = signed_in(service->https_url());
    auto& good = *good_ptr;
    auto me = good.me();
    EXPECT_TRUE(me) << me.error().text;

    // This client trusts the same authority as the first and that authority signed both
    // certificates, so the refusal can only come from the host name check.
    auto wrong_ptr = signed_in(service->https_wrong_host_url());
    auto& wrong = *wrong_ptr;
    auto refused = wrong.me();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("GET /me: ")) << refused.error().text;
    EXPECT_TRUE(service->requests("/me").size() == 1u);  // the wrong host never got the request
}

}  // namespace
}  // namespace lorva
