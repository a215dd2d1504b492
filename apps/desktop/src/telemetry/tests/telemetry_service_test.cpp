// Usage events against the project's test service, over TLS trusted through
// the service's test authority.
#include "lorva/log.hpp"
#include "lorva/telemetry/events.hpp"
#include "lorva/telemetry/telemetry.hpp"
#include "lorva/test_service/fixture.hpp"

#include <gtest/gtest.h>

using namespace lorva::telemetry;
using lorva::Config;
using lorva::ManualClock;
using lorva::test_service::TestService;
using nlohmann::json;

namespace {

// One service is shared by the whole suite and cleared before each test, so requests recorded for
// one test cannot count in the next.
class TelemetryService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = std::make_unique<TestService>(); }
    static void TearDownTestSuite() { service_.reset(); }
    // This clears what the running service has recorded. The reset in TearDownTestSuite is the
    // pointer's own and destroys the service.
    void SetUp() override { service_->reset(); }

    // The hour between flushes leaves sending to flush_blocking and shutdown, and the manual clock
    // stands at 01:00:00.500, so timestamps can be compared as text. The extra CA file is what
    // lets the client accept the service's certificate.
    static Telemetry start(const std::string& host, bool enabled = true) {
        const Config config{.extra_ca_file = service_->ca_file(), .posthog_key = "phc_service", .posthog_host = host};
        using namespace std::chrono;
        return Telemetry::start(config, "0.1.4", "anon-42", enabled,
                                {.flush_interval = hours(1),
                                 .clock = std::make_shared<ManualClock>(sys_days{2026y / December / 17} + 1h + 500ms)});
    }

    static inline std::unique_ptr<TestService> service_;
};

}  // namespace

TEST_F(TelemetryService, AFlushDeliversTheBatchInTheExactShape) {
    // The slash at the end of the host must not be doubled in the request path, which is still
    // expected to be /capture/.
    auto t = start(service_->https_url() + "/");
    events::session_started(t, {.target_lang = "ru", .source_lang = "auto", .preset_used = false});
    // Set between the two events: the plan appears on the second only, so base properties are
    // taken when an event is captured, not when the batch is sent.
    t.set_base("plan", "pro");
    events::upgrade_clicked(t, "Banner");
    t.flush_blocking();

    auto batches = service_->usage_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["content_type"], "application/json");
    EXPECT_EQ(batches[0]["api_key"], "phc_service");
    // Comparing parsed JSON ignores the order of keys. The raw body is checked for that further
    // down.
    EXPECT_EQ(batches[0]["batch"], json::parse(R"([
        {"event":"session_started","timestamp":"2026-12-17T01:00:00.500+00:00",
         "properties":{"$lib":"lorva-desktop","app_version":"0.1.4","distinct_id":"anon-42","platform":"linux",
                       "preset_used":false,"source_lang":"auto","target_lang":"ru"}},
        {"event":"upgrade_clicked","timestamp":"2026-12-17T01:00:00.500+00:00",
         "properties":{"$lib":"lorva-desktop","app_version":"0.1.4","distinct_id":"anon-42","platform":"linux",
                       "plan":"pro","surface":"banner"}}])"));
    auto requests = service_->requests("/capture/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
    // Compact JSON, keys in byte order.
    EXPECT_TRUE(requests[0].body.starts_with(R"({"api_key":"phc_service","batch":[{"event":"session_started","properties":{"$lib":)"))
        << requests[0].body;
    // None of the values sent contains a space, so a single one anywhere would come from the
    // formatting.
    EXPECT_EQ(requests[0].body.find(' '), std::string::npos);
    t.shutdown();
}

TEST_F(TelemetryService, ACertificateForAnotherHostIsRefused) {
    // The service is reached but its certificate names another host. The batch has to end as a
    // logged drop, with nothing recorded on the service's side.
    lorva::log::Capture cap;
    auto t = start(service_->https_wrong_host_url());
    events::app_installed(t);
    t.shutdown();
    EXPECT_TRUE(service_->usage_batches().empty());
    ASSERT_EQ(cap.find("telemetry batch dropped").size(), 1u);
}

TEST_F(TelemetryService, NothingArrivesWhileSwitchedOffOrWithoutAKey) {
    auto off = start(service_->http_url(), false);
    events::app_installed(off);
    off.flush_blocking();
    {
        // A key of one space counts as no key. The client is started as enabled, so the blank key
        // alone keeps it silent.
        const Config config{.posthog_key = " ", .posthog_host = service_->http_url()};
        auto keyless = Telemetry::start(config, "0.1.4", "anon-42", true);
        events::app_installed(keyless);
        keyless.shutdown();
    }
    off.shutdown();
    // Checked after both clients have shut down, and over all paths, not just the one for usage
    // events.
    EXPECT_TRUE(service_->requests().empty());
}
