// Crash reports in the Sentry envelope format, without an SDK.
//
// Reports carry no user data by construction: a fatal report names only
// where the program failed (the exception's type, or the signal) and the kind
// of the payload, never its message; a page's report carries only sanitised
// tokens; and `before_send` strips everything else from every report. Reports
// obey the usage-statistics switch of the usage-event client.
//
// Fatal errors are uncaught exceptions (reported at once, on the failing
// thread, from the std::terminate handler) and the signals SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT. A signal handler cannot safely use the network,
// so it writes a small record to a file opened in advance and the report is
// sent by `report_pending_signal_crash` at the next start. The handlers that
// were installed before run afterwards.
//
// Start-up order: logging, `init`, `install_panic_hook`, …, Telemetry::start,
// `report_pending_signal_crash`.
#pragma once

#include "lorva/config.hpp"
#include "lorva/error.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorva::crash {

struct ExceptionInfo {
    std::string type;
    std::string value;
    std::vector<std::uintptr_t> frames;  // return addresses, innermost first
};

// One report, in the fields of the crash service's event model that this
// program fills or clears.
struct CrashEvent {
    std::string level;  // "fatal" or "error"
    std::vector<ExceptionInfo> exceptions;
    std::map<std::string, std::string> tags;
    std::optional<std::string> timestamp;  // RFC 3339 UTC; the capture time when absent
    // Everything below may hold user data; the filter clears it.
    std::optional<std::string> message;
    nlohmann::json logentry;
    std::vector<nlohmann::json> breadcrumbs;
    nlohmann::json request;
    nlohmann::json user;
    std::optional<std::string> server_name;
    nlohmann::json extra;
};

// The filter every report passes: none while usage statistics are off;
// otherwise the event with message, log entry, breadcrumbs, request, user,
// server name and extra data cleared, and, unless the program built its texts
// itself (tag "lorva_scrubbed"), every exception value replaced by "redacted".
std::optional<CrashEvent> before_send(CrashEvent event);

// "https://<public key>@<host>[:port][/path]/<project id>".
struct Dsn {
    std::string text;  // as given, without the secret of a legacy "key:secret@" form
    std::string public_key;
    std::string envelope_url;  // <scheme>://<host>[/path]/api/<project id>/envelope/

    static Result<Dsn> parse(std::string_view text);
};

struct ClientSettings {
    Dsn dsn;
    std::string release;      // "lorva-desktop@<version>"
    std::string environment;  // "production"
};

// The envelope for one event: header line, item header line, event JSON,
// each ending in a line feed.
std::string envelope(const CrashEvent& event, const ClientSettings& settings, std::string_view event_id,
                     std::string_view sent_at);

class Client;

// Keeps crash reporting on for the life of the process; flushes (at most
// 2 s) and turns it off when destroyed.
class Guard {
public:
    explicit Guard(std::shared_ptr<Client> client);
    ~Guard();
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;

private:
    std::shared_ptr<Client> client_;
};

// Sets crash reporting up from the Config's SENTRY_DSN (or the built-in DSN),
// sending with the Config's HTTP settings. Nothing when the DSN is blank or
// invalid: reports are then no-ops. Also takes over the record a fatal signal
// left in `state_dir` (the Config's log folder by default).
std::optional<Guard> init(const Config& config, std::string_view version,
                          std::optional<std::filesystem::path> state_dir = std::nullopt);

// Installs the std::terminate handler and the fatal-signal handlers in front
// of those installed before, and opens the signal record file (in init's
// folder, else the Config's log folder).
void install_panic_hook(const Config& config);

// Filters and queues an event on the current client; returns at once. A
// no-op when crash reporting is off.
void capture(CrashEvent event);

// Waits until queued reports are delivered or `limit` passes.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(2));

// Sends the report of a fatal signal of the previous run, if any.
void report_pending_signal_crash();

// An error a page caught: one report with sanitised tokens only, and the
// usage event "app_crash". An absent name is "error", an absent location
// "unknown".
void report_ui_error(std::string_view kind, const std::optional<std::string>& name,
                     const std::optional<std::string>& location, const std::optional<nlohmann::json>& props);

}  // namespace lorva::crash
