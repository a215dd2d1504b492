/*
 * Prepares a crash event for delivery: before_send removes what may hold user data, Dsn::parse
 * works out the address to post to, and envelope turns the event and the client settings into the
 * text of one request. The functions keep no state of their own, though before_send reads the
 * global usage client. The filter has to run before envelope, which writes out the message,
 * request, user and similar fields whenever they are set.
 */
#include "lorva/crash/crash.hpp"
#include "lorva/telemetry/telemetry.hpp"

#include <cstdio>

namespace lorva::crash {

// Returns nothing when a usage client exists and is disabled; with no usage client at all, the
// event still goes through. Level, tags, timestamp, exception types and frames are kept. The
// lorva_scrubbed tag says that the exception values were built without the payload, as
// report_fatal does, so "panic at … (payload: str)" survives while untagged values become
// "redacted".
std::optional<CrashEvent> before_send(CrashEvent event) {
    if (const auto* usage = telemetry::global(); usage != nullptr && !usage->enabled()) return std::nullopt;
    bool scrubbed = event.tags.contains("lorva_scrubbed");
    event.message.reset();
    event.logentry = nullptr;
    event.breadcrumbs.clear();
    event.request = nullptr;
    event.user = nullptr;
    event.server_name.reset();
    event.extra = nullptr;
    if (!scrubbed)
        for (auto& e : event.exceptions) e.value = "redacted";
    return event;
}

// Cuts the text from left to right at "://", '@' and the first '/', so each step works on what the
// step before left over. For example, "k1:s@h/a/42/" after the scheme gives key k1, host h, prefix
// "a/" and project 42, and the envelope path becomes "/a/api/42/envelope/".
Result<Dsn> Dsn::parse(std::string_view text) {
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return fail("invalid DSN: no scheme");
    auto scheme = text.substr(0, scheme_end);
    if (scheme != "https" && scheme != "http") return fail("invalid DSN: scheme must be http or https");
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return fail("invalid DSN: no public key");
    auto key = rest.substr(0, at);
    if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);  // legacy secret
    rest = rest.substr(at + 1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return fail("invalid DSN: no project");
    auto host = rest.substr(0, slash);
    auto path = rest.substr(slash + 1);
    while (path.ends_with('/')) path.remove_suffix(1);
    auto last = path.rfind('/');
    auto project = last == std::string_view::npos ? path : path.substr(last + 1);
    // The prefix keeps its closing slash, so "api/" can be appended directly, and it is empty when
    // the project is the whole path.
    auto prefix = last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
    if (project.empty()) return fail("invalid DSN: no project");
    for (char c : project)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return fail("invalid DSN: bad project id");
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return fail("invalid DSN: bad public key");
    // The offset at still counts from just after "://", although rest has been shortened since, so
    // the tail copied from text begins at the '@'.
    Dsn dsn;
    // A legacy "key:secret@" DSN: the secret stays out of the kept text,
    // which travels in every envelope's header.
    dsn.text = std::string(text.substr(0, scheme_end + 3)) + std::string(key) +
               std::string(text.substr(scheme_end + 3 + at));
    dsn.public_key = std::string(key);
    dsn.envelope_url = std::string(scheme) + "://" + std::string(host) + "/" + std::string(prefix) + "api/" +
                       std::string(project) + "/envelope/";
    return dsn;
}

// Builds three lines, each ended by a newline: the envelope header, the item header and the event
// itself. The same event_id goes into the header and the body, and sent_at stands in for a missing
// event timestamp.
std::string envelope(const CrashEvent& event, const ClientSettings& settings, std::string_view event_id,
                     std::string_view sent_at) {
    nlohmann::json body = {
        {"event_id", event_id},
        {"timestamp", event.timestamp.value_or(std::string(sent_at))},
        {"platform", "native"},
        {"level", event.level},
        {"release", settings.release},
        {"environment", settings.environment},
        {"tags", event.tags},
        {"sdk", {{"name", "lorva-desktop"}, {"version", "1"}}},
    };
    auto values = nlohmann::json::array();
    for (const auto& e : event.exceptions) {
        nlohmann::json value = {{"type", e.type}, {"value", e.value}};
        if (!e.frames.empty()) {
            auto frames = nlohmann::json::array();
            // The service wants the outermost frame first.
            for (auto it = e.frames.rbegin(); it != e.frames.rend(); ++it) {
                char addr[32];
                // The address is written as hex text, 31 becoming "0x1f", because a large 64-bit
                // number can lose digits in JSON readers that use doubles.
                std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(*it));
                frames.push_back({{"instruction_addr", addr}});
            }
            value["stacktrace"] = {{"frames", std::move(frames)}};
        }
        values.push_back(std::move(value));
    }
    body["exception"] = {{"values", std::move(values)}};
    // From here on, unset fields are left out of the body instead of being written as null.
    if (event.message) body["message"] = {{"formatted", *event.message}};
    if (!event.logentry.is_null()) body["logentry"] = event.logentry;
    if (!event.breadcrumbs.empty()) body["breadcrumbs"] = {{"values", event.breadcrumbs}};
    if (!event.request.is_null()) body["request"] = event.request;
    if (!event.user.is_null()) body["user"] = event.user;
    if (event.server_name) body["server_name"] = *event.server_name;
    if (!event.extra.is_null()) body["extra"] = event.extra;

    // Invalid UTF-8 is replaced, since the default handler would throw while a crash is being
    // reported. Without indentation, and with newlines in strings escaped, each dump stays on one
    // line, which the line-based format depends on.
    auto dump = [](const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    std::string payload = dump(body);
    nlohmann::json header = {{"event_id", event_id}, {"dsn", settings.dsn.text}, {"sent_at", sent_at}};
    // The length counts the bytes of the serialised payload, without the newline added after it,
    // so the payload must be dumped first.
    nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
    return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

}  // namespace lorva::crash
