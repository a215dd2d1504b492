// Everything the test service remembers and is scripted with. The service runs
// on one thread, so this state is touched only from that thread and needs no
// locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/test_service/route_override.hpp"

namespace lorva::test_service {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;
    Headers headers;
    std::string body;
    bool tls = false;

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    // A query parameter, percent-decoded ("+" as a space only in form style);
    // nullopt when absent.
    std::optional<std::string> param(std::string_view name, bool form_style = true) const;
};

struct Response {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    Headers headers;
    std::chrono::milliseconds delay{0};
    // Answered once State::releases has passed it (a held route).
    std::optional<std::uint64_t> held_until;
};

// One step of what the streaming endpoint does on a connection after the
// upgrade. Exactly one member is meaningful, named by `kind`.
struct StreamStep {
    enum class Kind { send_binary, send_text, ping, wait_ms, wait_messages, close, drop };
    Kind kind = Kind::send_binary;
    std::string payload;  // bytes to send, ping payload or close reason
    std::uint64_t amount = 0;  // milliseconds, message count or close code
};

// What happens to one connection attempt on the streaming endpoint.
struct StreamScript {
    unsigned refuse_status = 0;  // answer the upgrade with this status instead
    std::string refuse_body;
    std::chrono::milliseconds accept_delay{0};  // answer the upgrade this late
    std::vector<StreamStep> steps;
    // After the steps: stay silent (0) or send a ping every so often.
    std::chrono::milliseconds ping_every{0};
};

struct StreamConnection {
    int id = 0;
    std::string target;
    std::string token;
    bool tls = false;
    unsigned refused_status = 0;  // the status answered instead of the upgrade
    std::vector<std::string> messages;  // binary client messages, as received
    std::vector<std::string> texts;     // text messages from the client
    unsigned pings_from_client = 0;
    bool open = false;
    // How it ended: "" (still open), "close" (Close frame from the client),
    // "eof", "error", "dropped" (by the script or a kick), "closed" (by the script).
    std::string end;
    std::optional<unsigned> close_code;  // when the client's Close frame had one
    std::string close_reason;
};

struct Account {
    std::string id;
    std::string email;
    nlohmann::json presets = nlohmann::json::array();
    std::map<std::string, nlohmann::json> files;  // preset id -> array of files
    std::map<std::string, nlohmann::json> byok;   // provider -> {provider, hint, updated_at}
    std::deque<Clock::time_point> tickets;
    std::int64_t minutes_used = 0;
};

struct Meeting {
    std::string id;
    std::string user_id;
    std::string token;
    bool ended = false;
    nlohmann::json created_with;
    nlohmann::json ended_with;
};

struct Options {
    std::uint16_t port = 0;
    std::uint16_t tls_port = 0;
    std::uint16_t tls_wrong_host_port = 0;
    std::string state_dir;
    bool dev = false;
    bool exit_on_stdin_eof = false;
};

// An open stream connection, as the kick route sees it.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void drop() = 0;  // closes the socket without a Close frame
};

struct State {
    Options options;
    std::uint16_t port = 0;
    std::uint16_t tls_port = 0;
    std::uint16_t tls_wrong_host_port = 0;
    std::string ca_file;

    // Streaming endpoint.
    std::deque<StreamScript> stream_queue;  // one per connection attempt, in order
    StreamScript stream_default;
    std::vector<std::shared_ptr<StreamConnection>> connections;
    std::vector<std::weak_ptr<Connection>> live;  // open streams, for kicking

    // HTTP.
    std::vector<Request> requests;  // every request outside the control prefix
    std::vector<RouteOverride> overrides;
    std::uint64_t releases = 0;  // counts releases of held answers (never reset)

    // Accounts and sessions.
    std::map<std::string, Account> accounts;             // by e-mail
    std::map<std::string, std::string> access_tokens;    // token -> e-mail
    std::map<std::string, std::string> refresh_tokens;   // token -> e-mail
    std::map<std::string, std::string> magic_codes;      // e-mail -> code
    std::map<std::string, std::string> apple_handoffs;   // handoff -> e-mail
    std::map<std::string, Meeting> meetings;             // by id
    std::map<std::string, std::string> byok_plain;       // provider -> unsealed key (latest)
    nlohmann::json byok_received = nlohmann::json::array();
    nlohmann::json providers = {{"apple_desktop", true}, {"google", true}};
    std::size_t ticket_limit = 5;

    // Google stand-in.
    struct GoogleCode {
        std::string challenge;
        std::string redirect_uri;
        std::string client_id;
    };
    std::map<std::string, GoogleCode> google_codes;
    std::map<std::string, std::string> google_id_tokens;  // id token -> e-mail
    std::string google_email = "google.user@example.com";
    std::string google_error;  // when set, authorize redirects with this error

    // Telemetry.
    nlohmann::json usage_batches = nlohmann::json::array();
    nlohmann::json crash_envelopes = nlohmann::json::array();

    // Provider-key sealing: the service's X25519 pair.
    std::string byok_private;  // 32 raw bytes
    std::string byok_public;   // 32 raw bytes

    std::uint64_t counter = 0;
    std::string next_id(std::string_view prefix);
    void reset();
};

}  // namespace lorva::test_service
