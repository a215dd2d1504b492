// Usage events (PostHog capture batches) and crash reports (Sentry
// envelopes), recorded as they arrive.
#include "routes.hpp"
#include "util.hpp"

namespace lorva::test_service {

using nlohmann::json;

namespace {

// Tries JSON, then text, then base64, so that any bytes can be kept inside a JSON record: {"a":1}
// goes to "payload", the bare word hi to "payload_text" and a lone 0xFF byte to "payload_b64". An
// empty payload becomes an empty "payload_text".
json payload_json(std::string_view payload) {
    auto parsed = json::parse(payload, nullptr, false);
    if (!parsed.is_discarded()) return {{"payload", parsed}};
    if (valid_utf8(payload)) return {{"payload_text", std::string(payload)}};
    return {{"payload_b64", base64_encode(payload)}};
}

// An envelope: a header line, then items of a header line and a payload
// (of the header's "length", else up to the next newline).
std::optional<json> parse_envelope(std::string_view body) {
    // Cuts the next line off the front of body and returns it without its newline. With no newline
    // left it takes the whole rest, so the loop below always comes to an end.
    auto line = [&body]() {
        auto nl = body.find('\n');
        auto text = body.substr(0, nl);
        body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);
        return text;
    };
    auto header = json::parse(line(), nullptr, false);
    if (header.is_discarded() || !header.is_object()) return std::nullopt;
    json items = json::array();
    while (!body.empty()) {
        auto item_line = line();
        // Blank lines between items or at the end are skipped, not taken for broken headers.
        if (item_line.empty()) continue;
        auto item_header = json::parse(item_line, nullptr, false);
        if (item_header.is_discarded() || !item_header.is_object()) return std::nullopt;
        std::string_view payload;
        // A payload with a length may contain newlines itself. A negative or non-numeric length is
        // ignored and the payload then ends at the next newline.
        if (item_header.contains("length") && item_header["length"].is_number_unsigned()) {
            auto length = item_header["length"].get<std::size_t>();
            // A length beyond the remaining bytes rejects the whole envelope, not just this item.
            if (length > body.size()) return std::nullopt;
            payload = body.substr(0, length);
            body.remove_prefix(length);
            // The newline after a counted payload is not part of its length, and the last item may
            // lack it.
            if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
        } else {
            payload = line();
        }
        json item = payload_json(payload);
        item["header"] = item_header;
        items.push_back(item);
    }
    return json{{"header", header}, {"items", items}};
}

}  // namespace

std::optional<Response> telemetry_routes(State& state, const Request& r) {
    if (r.path == "/capture/" || r.path == "/capture") {
        if (r.method != "POST") return error_reply(405, "POST only");
        auto body = json_body(r);
        if (!body || !body->is_object()) return error_reply(400, "the batch is not a JSON object");
        // Kept as sent, with the request's content type added as one more member.
        json record = *body;
        record["content_type"] = r.header("Content-Type");
        state.usage_batches.push_back(record);
        return json_reply(200, {{"status", 1}});
    }
    // Sentry: /api/{project}/envelope/ (and the older /api/{project}/store/).
    if (r.path.starts_with("/api/")) {
        // "/api/42/envelope/" leaves "42/envelope/", which splits into project "42" and kind
        // "/envelope/". An empty project is not matched.
        auto rest = std::string_view(r.path).substr(5);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        std::string project(rest.substr(0, slash));
        auto kind = rest.substr(slash);
        // Tested before the method, so other paths under /api/ stay open to other route groups
        // instead of getting a 405.
        if (kind != "/envelope/" && kind != "/store/") return std::nullopt;
        if (r.method != "POST") return error_reply(405, "POST only");
        json record = {{"project", project}, {"path", r.path}, {"query", r.query},
                       {"auth", r.header("X-Sentry-Auth")}, {"content_type", r.header("Content-Type")}};
        if (kind == "/store/") {
            auto event = json_body(r);
            if (!event) return error_reply(400, "the event is not JSON");
            // A single event is stored as an envelope with one item, so readers of crash_envelopes
            // meet one shape for both routes.
            record["header"] = json::object();
            record["items"] = json::array({{{"header", {{"type", "event"}}}, {"payload", *event}}});
        } else {
            auto envelope = parse_envelope(r.body);
            if (!envelope) return error_reply(400, "malformed envelope");
            record["header"] = (*envelope)["header"];
            record["items"] = (*envelope)["items"];
        }
        state.crash_envelopes.push_back(record);
        // The envelope header's event_id comes first, else that of the first payload object which
        // has one. Store requests have an empty header and so always use the payload.
        std::string id = record["header"].value("event_id", "");
        for (const auto& item : record["items"])
            if (id.empty() && item.contains("payload") && item["payload"].is_object())
                id = item["payload"].value("event_id", "");
        return json_reply(200, {{"id", id}});
    }
    return std::nullopt;
}

}  // namespace lorva::test_service
