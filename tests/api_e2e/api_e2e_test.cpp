#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lorva/api/client.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/log.hpp"
#include "lorva/test_service/fixture.hpp"

namespace lorva {
namespace {

using namespace std::chrono_literals;
using test_service::TestService;

class ServiceClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = std::make_unique<TestService>();
        // The process's one HTTP agent reads its extra trust anchor once.
        ::setenv("LORVA_EXTRA_CA_FILE", service->ca_file().c_str(), 1);
    }
    static void TearDownTestSuite() { service.reset(); }
    void SetUp() override { service->reset(); }

    // A client signed in as a fresh account of the service.
    std::unique_ptr<api::ApiClient> signed_in(const std::string& base) {
        auto session = service->create_session();
        auto client = std::make_unique<api::ApiClient>(base, std::make_shared<secrets::MemorySecretStore>());
        client->set_tokens(api::Tokens{session.access, session.refresh});
        return client;
    }

    static inline std::unique_ptr<TestService> service;
};

TEST_F(ServiceClient, ConcurrentRefusalsShareOneRefresh) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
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
    EXPECT_EQ(service->requests("/auth/refresh").size(), 1u);
    EXPECT_EQ(service->requests("/me").size(), 4u);  // two refused, two repeated
}

TEST_F(ServiceClient, RefusedRefreshSignsOutButKeepsTheUserId) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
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

    auto meeting = api.create_meeting(std::nullopt, std::string("de"), "en");
    ASSERT_TRUE(meeting) << meeting.error().text;
    EXPECT_TRUE(meeting->ws_url.starts_with("ws://127.0.0.1:"));
    EXPECT_EQ(service->requests("/meetings")[0].body, R"({"platform_hint":"linux","source_lang":"de","target_lang":"en"})");

    auto end = api.end_meeting(meeting->meeting_id, 125);
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_FALSE(end->summary.empty());
    EXPECT_EQ(end->minutes_billed, 3);
    EXPECT_EQ(service->requests("/meetings/" + meeting->meeting_id + "/end")[0].body, R"({"duration_sec":125})");

    service->set_ticket_limit(1);
    EXPECT_TRUE(api.support_ticket("subject", "message"));
    auto limited = api.support_ticket("subject", "message");
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().rate_limited());
    EXPECT_EQ(limited.error().text, "POST /support/tickets");
}

TEST_F(ServiceClient, PresetsRoundTripAndUpload) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    api::PresetNames names;
    api::Preset preset;
    preset.name = "Sales call";
    preset.style = "short";
    preset.glossary = {{"deal", "Geschäft"}};
    auto saved = api::presets_save(api, names, preset);
    ASSERT_TRUE(saved) << saved.error().text;
    const std::string id = (*saved)["id"];
    EXPECT_EQ((*saved)["style"], "short");  // sent as "concise", read back as "short"
    EXPECT_EQ(names.name_of(id), "Sales call");

    auto dir = std::filesystem::temp_directory_path() / ("lorva-e2e-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "brief.md") << "# Brief\n";
    auto file = api::files_upload(api, id, (dir / "brief.md").string());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ((*file)["filename"], "brief.md");
    auto files = api::files_list(api, id);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);

    ASSERT_TRUE(api::presets_delete(api, id));
    EXPECT_EQ(api::presets_list(api, names)->size(), 0u);
}

TEST_F(ServiceClient, ProviderKeyIsUnsealedByTheService) {
    auto api_ptr = signed_in(service->http_url());
    auto& api = *api_ptr;
    byok::Keychain keychain(std::make_shared<secrets::MemorySecretStore>());
    log::Capture capture;
    auto row = byok::byok_set_key(api, keychain, "deepl", "  dl-key-0042  ");
    ASSERT_TRUE(row) << row.error();
    auto received = service->byok_received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["provider"], "deepl");
    EXPECT_EQ(received[0]["ok"], true);
    EXPECT_EQ(received[0]["key"], "dl-key-0042");
    auto rows = byok::byok_list(api, keychain);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0]["provider"], "deepl");
    EXPECT_EQ((*rows)[0]["proxy"], true);
    EXPECT_EQ((*rows)[0]["local"], true);
    for (const auto& r : capture.records()) EXPECT_EQ(log::render(r).find("dl-key"), std::string::npos);
}

TEST_F(ServiceClient, TlsIsVerifiedForReal) {
    auto good_ptr = signed_in(service->https_url());
    auto& good = *good_ptr;
    auto me = good.me();
    EXPECT_TRUE(me) << me.error().text;

    auto wrong_ptr = signed_in(service->https_wrong_host_url());
    auto& wrong = *wrong_ptr;
    auto refused = wrong.me();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("GET /me: ")) << refused.error().text;
    EXPECT_TRUE(service->requests("/me").size() == 1u);  // the wrong host never got the request
}

}  // namespace
}  // namespace lorva
