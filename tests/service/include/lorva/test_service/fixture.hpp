// Test fixture for the project's test service: starts `lorva_test_service` as
// a child process on loopback, reads its ports and offers typed helpers to
// script it and read back what it received. See tests/service/README.md.
//
// Typical use, one service per test suite:
//
//   class MySuite : public ::testing::Test {
//   protected:
//       static void SetUpTestSuite() { service = std::make_unique<TestService>(); }
//       static void TearDownTestSuite() { service.reset(); }
//       void SetUp() override { service->reset(); }
//       static inline std::unique_ptr<TestService> service;
//   };
//
// Every method may be called from any one thread at a time; none is
// thread-safe against another call on the same object. Failures to reach the
// service throw std::runtime_error (tests treat that as a failed test).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/test_service/route_override.hpp"
#include "lorva/test_support/port.hpp"
#include "lorva_ref.pb.h"

namespace lorva::test_service {

using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

struct ServiceOptions {
    bool dev = false;  // the development stream and printed e-mail codes
};

struct HttpReply {
    unsigned status = 0;
    Headers headers;
    std::string body;
    std::string header(std::string_view name) const;  // first of that name, or empty
    nlohmann::json json() const;  // the body as JSON (discarded value when not JSON)
};

// One HTTP request the service received (control routes excluded).
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    Headers headers;     // in the order received
    std::string body;    // raw bytes
    bool tls = false;
    std::string header(std::string_view name) const;
    nlohmann::json json() const;  // the body as JSON (discarded value when not JSON)
};

// One step of a scripted stream connection; built with the functions below.
struct StreamStep {
    nlohmann::json spec;
};
namespace step {
StreamStep send(const lorva_ref::v1::ServerMessage& message);  // one binary message
StreamStep send_bytes(std::string_view raw);                   // any binary payload (e.g. undecodable)
StreamStep send_text(std::string text);
StreamStep ping(std::string payload = {});
StreamStep wait_ms(std::uint64_t ms);
// Waits until this connection has received `count` binary client messages.
StreamStep wait_messages(std::uint64_t count);
StreamStep close(std::uint16_t code = 1000, std::string reason = {});  // Close frame
StreamStep drop();  // closes the TCP connection without a Close frame
}  // namespace step

// What the streaming endpoint does with one connection attempt.
struct StreamScript {
    unsigned refuse_status = 0;  // e.g. 401, 410, 403: answer the upgrade with it
    std::string refuse_body;
    std::chrono::milliseconds accept_delay{0};  // answer the upgrade this late
    std::vector<StreamStep> steps;  // run in order after the upgrade
    // After the steps: 0 keeps silent (reads and records only); otherwise a
    // ping is sent at this interval (and nothing else).
    std::chrono::milliseconds ping_every{0};
    nlohmann::json to_json() const;
};

// One connection attempt on the streaming endpoint and what it carried.
struct ReceivedConnection {
    int id = 0;
    std::string target;  // "/ws?token=…"
    std::string token;   // the token query parameter, decoded
    bool tls = false;
    unsigned refused_status = 0;
    bool open = false;
    // "" while open; "close" (Close frame from the client), "eof", "error",
    // "dropped" (script or kick), "closed" (script's Close frame), "refused".
    std::string end;
    std::optional<unsigned> close_code;  // when the client's Close frame had a code
    std::string close_reason;
    unsigned pings_from_client = 0;
    std::vector<std::string> texts;  // text messages from the client
    std::vector<std::string> raw;    // every binary message, as received
    // The binary messages decoded with the reference codec; a message that
    // did not decode is left default and flagged in `decoded`.
    std::vector<lorva_ref::v1::ClientMessage> messages;
    std::vector<bool> decoded;
    nlohmann::json json;  // the service's JSON view (messages with their fields)
};

struct Session {
    std::string access;
    std::string refresh;
    std::string user_id;
};

class TestService {
public:
    explicit TestService(ServiceOptions options = {});
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    pid_t pid() const { return pid_; }  // the running service's process
    std::uint16_t port() const { return port_; }
    std::uint16_t tls_port() const { return tls_port_; }
    std::uint16_t tls_wrong_host_port() const { return tls_wrong_host_port_; }
    // The test authority that signed both TLS certificates: point a client's
    // CA setting (or SSL_CERT_FILE) here.
    const std::string& ca_file() const { return ca_file_; }
    std::string http_url() const;              // http://127.0.0.1:P
    std::string https_url() const;             // https://localhost:P (valid certificate)
    std::string https_wrong_host_url() const;  // https://localhost:P (certificate for another host)
    std::string ws_url() const;                // ws://127.0.0.1:P/ws
    std::string wss_url() const;
    std::string wss_wrong_host_url() const;

    // Kills the service (SIGKILL, as a crash) and starts it again on the same
    // ports with the same certificates; everything recorded is gone. The
    // fixture holds the ports for its whole life, so no other program can
    // take them while the service is down.
    void restart();
    // Kills the service; its ports refuse connections until `restart`.
    void kill();
    // Forgets every script, override, record and account.
    void reset();

    // Streaming endpoint. Scripts apply to the next connection attempts in
    // order; attempts beyond them use the default (silent, accepting).
    void script_stream(const std::vector<StreamScript>& next_connections);
    void set_stream_default(const StreamScript& script);
    std::vector<ReceivedConnection> stream_connections();
    // Drops every open stream connection without a Close frame.
    std::size_t kick_stream();
    // Wait until the totals over all connections reach `count`; false on time-out.
    bool wait_stream_messages(std::size_t count, std::chrono::milliseconds timeout = 10s);
    bool wait_stream_connections(std::size_t count, std::chrono::milliseconds timeout = 10s);
    bool wait_stream_ended(std::size_t count, std::chrono::milliseconds timeout = 10s);

    // HTTP.
    void override_route(const RouteOverride& override_);
    void clear_overrides();
    // Answers every request that a `held` override holds now.
    void release_held();
    std::vector<RecordedRequest> requests(std::optional<std::string> path = std::nullopt);
    bool wait_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout = 10s);

    // Accounts: a signed-in pair without the e-mail dance, token expiry on
    // demand (the next use answers 401, so clients refresh), the e-mail code.
    Session create_session(const std::string& email = "tester@example.com");
    std::size_t expire_access_tokens();
    bool expire_access_token(const std::string& access);
    std::optional<std::string> email_code(const std::string& email);
    void set_providers(bool google, bool apple_desktop);
    void set_ticket_limit(std::size_t per_hour);
    // The fake Google signs in this address; a non-empty error makes its
    // authorize endpoint redirect with ?error=…
    void set_google(const std::string& email, const std::string& error = {});

    std::string byok_public_key();  // standard base64 of the 32-byte key
    nlohmann::json byok_received();  // [{provider, ok, key?}] per upload, in order
    nlohmann::json usage_batches();  // [{api_key, batch, ...}] per POST /capture/
    nlohmann::json crash_envelopes();  // [{path, header, items:[{header, payload}]}]
    nlohmann::json meetings();

    // Development mode only: the next line the service printed after its
    // start-up line; nothing when none comes within `timeout` or it exited.
    std::optional<std::string> output_line(std::chrono::milliseconds timeout = 10s);

    // Raw access: a control route, or any request to the plain listener.
    HttpReply control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {},
                      const Headers& headers = {});

private:
    void start();
    void wait_child(bool force);

    ServiceOptions options_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;  // kept open in development mode only
    std::uint16_t port_ = 0, tls_port_ = 0, tls_wrong_host_port_ = 0;
    std::vector<test_support::ReservedPort> held_ports_;  // the three above
    std::string ca_file_;
    std::string state_dir_;
};

// Standard base64, as the control routes use it.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lorva::test_service
