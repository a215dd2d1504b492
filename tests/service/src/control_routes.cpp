// The control interface under /__control/: scripts the service per test and
// reads back what it received. Documented in tests/service/README.md.
#include <google/protobuf/util/json_util.h>

#include "byok.hpp"
#include "lorva_ref.pb.h"
#include "routes.hpp"
#include "util.hpp"

namespace lorva::test_service {

using nlohmann::json;

// Returns the first match. A missing header and an empty one both give "", so callers can test the
// result with starts_with directly.
std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                // std::tolower is undefined for negative values other than EOF, which a plain char
                // can hold; hence the casts.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    return {};
}

// The first matching name wins. For the query "a=1&b", "b" gives an empty string and "c" gives
// nullopt, so callers can tell a bare name from an absent one.
std::optional<std::string> Request::param(std::string_view name, bool form_style) const {
    std::string_view q = query;
    while (!q.empty()) {
        auto amp = q.find('&');
        auto pair = q.substr(0, amp);
        auto eq = pair.find('=');
        // Without "=", eq is npos and substr takes the whole pair as the name. form_style affects
        // how the value is decoded, not the name.
        if (percent_decode(pair.substr(0, eq), true) == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), form_style);
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// All prefixes share one counter: "pst-1" may be followed by "file-2". reset() leaves the counter
// alone, so ids do not repeat from one test to the next.
std::string State::next_id(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

// Clears what a test scripted or caused and restores the defaults. Ports, the sealing key pair and
// the id counter are not touched, so a client may keep using the addresses and public key it
// already has.
void State::reset() {
    // Counted up rather than set to zero: answers still held compare against the value they stored
    // in held_until, and a change lets them go.
    ++releases;
    stream_queue.clear();
    stream_default = {};
    // live holds weak pointers, so connections that are already gone are skipped. Dropping has to
    // precede the clear, which would lose the way to reach them.
    for (auto& weak : live)
        if (auto c = weak.lock()) c->drop();
    live.clear();
    connections.clear();
    requests.clear();
    overrides.clear();
    accounts.clear();
    access_tokens.clear();
    refresh_tokens.clear();
    magic_codes.clear();
    apple_handoffs.clear();
    meetings.clear();
    byok_plain.clear();
    byok_received = json::array();
    providers = {{"apple_desktop", true}, {"google", true}};
    ticket_limit = 5;
    google_codes.clear();
    google_id_tokens.clear();
    google_email = "google.user@example.com";
    google_error.clear();
    usage_batches = json::array();
    crash_envelopes = json::array();
}

Response json_reply(unsigned status, const json& body) {
    Response r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Response error_reply(unsigned status, std::string_view message) {
    return json_reply(status, {{"error", std::string(message)}});
}

// The content type is cleared because there is no body for it to describe.
Response empty_reply(unsigned status) {
    Response r;
    r.status = status;
    r.content_type.clear();
    return r;
}

// The false argument makes the parser return a discarded value instead of throwing. An empty body
// is not valid JSON either and gives nullopt.
std::optional<json> json_body(const Request& request) {
    auto parsed = json::parse(request.body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

namespace {

// The raw bytes are included in base64 in either case, so a test can examine a message that does
// not parse. Such a message has "undecodable" and no "json".
json message_json(const std::string& bytes) {
    json out = {{"b64", base64_encode(bytes)}};
    lorva_ref::v1::ClientMessage message;
    if (!message.ParseFromString(bytes)) {
        out["undecodable"] = true;
        return out;
    }
    google::protobuf::util::JsonPrintOptions options;
    // Tests then see the field names as the .proto file spells them; the printer's default is
    // lowerCamelCase.
    options.preserve_proto_field_names = true;
    std::string text;
    if (google::protobuf::util::MessageToJsonString(message, &text, options).ok())
        out["json"] = json::parse(text, nullptr, false);
    return out;
}

json connection_json(const StreamConnection& c) {
    json messages = json::array();
    for (const auto& m : c.messages) messages.push_back(message_json(m));
    json out = {{"id", c.id},
                {"target", c.target},
                {"token", c.token},
                {"tls", c.tls},
                {"refused_status", c.refused_status},
                {"open", c.open},
                {"end", c.end},
                {"close_reason", c.close_reason},
                {"pings_from_client", c.pings_from_client},
                {"texts", c.texts},
                {"messages", messages}};
    // An explicit null tells a connection without a recorded close code from one that has a code.
    out["close_code"] = c.close_code ? json(*c.close_code) : json(nullptr);
    return out;
}

// The first key found, in the order tested here, decides the kind, so a step should name one
// action. On failure the reason goes into error and the result is nullopt.
std::optional<StreamStep> parse_step(const json& j, std::string& error) {
    StreamStep step;
    if (j.contains("send_b64")) {
        auto bytes = base64_decode(j.at("send_b64").get<std::string>());
        if (!bytes) {
            error = "send_b64 is not base64";
            return std::nullopt;
        }
        // kind keeps its default here and in the "send" branch: both yield a serialized message,
        // one given as bytes and one as JSON.
        step.payload = *bytes;
    } else if (j.contains("send")) {
        lorva_ref::v1::ServerMessage message;
        // The protobuf parser takes text, so the already parsed JSON is written out again. A field
        // the message does not have makes it fail.
        if (!google::protobuf::util::JsonStringToMessage(j.at("send").dump(), &message).ok()) {
            error = "send is not a ServerMessage";
            return std::nullopt;
        }
        message.SerializeToString(&step.payload);
    } else if (j.contains("send_text")) {
        step.kind = StreamStep::Kind::send_text;
        step.payload = j.at("send_text").get<std::string>();
    } else if (j.contains("ping")) {
        step.kind = StreamStep::Kind::ping;
        step.payload = j.at("ping").get<std::string>();
    } else if (j.contains("wait_ms")) {
        step.kind = StreamStep::Kind::wait_ms;
        step.amount = j.at("wait_ms").get<std::uint64_t>();
    } else if (j.contains("wait_messages")) {
        step.kind = StreamStep::Kind::wait_messages;
        step.amount = j.at("wait_messages").get<std::uint64_t>();
    } else if (j.contains("close")) {
        step.kind = StreamStep::Kind::close;
        // amount and payload are shared by the kinds: {"close": 4000, "reason": "bye"} puts 4000
        // in amount and "bye" in payload, while a wait puts its milliseconds or message count in
        // amount.
        step.amount = j.at("close").get<std::uint64_t>();
        step.payload = j.value("reason", "");
    } else if (j.contains("drop")) {
        step.kind = StreamStep::Kind::drop;
    } else {
        error = "unknown step " + j.dump();
        return std::nullopt;
    }
    return step;
}

// Fields left out mean no refusal, no delay, no pings and no steps. One bad step rejects the whole
// script, with the reason left in error by parse_step.
std::optional<StreamScript> parse_script(const json& j, std::string& error) {
    StreamScript script;
    script.refuse_status = j.value("refuse_status", 0u);
    script.refuse_body = j.value("refuse_body", "");
    script.accept_delay = std::chrono::milliseconds(j.value("accept_delay_ms", 0));
    script.ping_every = std::chrono::milliseconds(j.value("ping_every_ms", 0));
    for (const auto& s : j.value("steps", json::array())) {
        auto step = parse_step(s, error);
        if (!step) return std::nullopt;
        script.steps.push_back(std::move(*step));
    }
    return script;
}

json request_json(const Request& r) {
    json headers = json::array();
    // Pairs in an array, not an object, keep the order of the headers and any repeated names.
    for (const auto& [name, value] : r.headers) headers.push_back({name, value});
    json out = {{"method", r.method}, {"target", r.target}, {"path", r.path}, {"query", r.query},
                {"headers", headers}, {"body_b64", base64_encode(r.body)}, {"tls", r.tls}};
    // Writing JSON throws on text that is not UTF-8, so a binary body appears in body_b64 alone.
    if (valid_utf8(r.body)) out["body"] = r.body;
    return out;
}

// Signs an address in without checking any credential; the callers do that where it is needed.
// Tokens issued earlier stay valid, so an account can have several sessions.
std::string issue_session(State& state, const std::string& email, json& out) {
    auto& account = state.accounts[email];
    // The lookup above creates an empty account for a new address, and the empty id marks it. A
    // known account keeps its id, presets and minutes.
    if (account.id.empty()) {
        account.id = state.next_id("user-");
        account.email = email;
    }
    std::string access = "at-" + random_token(18);
    std::string refresh = "rt-" + random_token(18);
    state.access_tokens[access] = email;
    state.refresh_tokens[refresh] = email;
    out = {{"access", access}, {"refresh", refresh}, {"user_id", account.id}};
    return access;
}

}  // namespace

// Shared with the API routes: a fresh token pair for an account.
json new_session(State& state, const std::string& email) {
    json out;
    issue_session(state, email, out);
    return out;
}

// nullopt means the path is outside the control prefix. Below the prefix there is an answer in
// each case, so control requests never reach the scripted or normal routes. Routes that check no
// method answer any of them.
std::optional<Response> control_routes(State& state, const Request& r) {
    if (!r.path.starts_with(kControlPrefix)) return std::nullopt;
    std::string_view route = std::string_view(r.path).substr(kControlPrefix.size());
    // A missing or malformed body becomes an empty object, so the routes below fall back to their
    // defaults.
    auto body = json_body(r).value_or(json::object());
    std::string error;

    if (route == "reset" && r.method == "POST") {
        state.reset();
        return json_reply(200, json::object());
    }
    if (route == "info") {
        return json_reply(200, {{"port", state.port},
                                {"tls_port", state.tls_port},
                                {"tls_wrong_host_port", state.tls_wrong_host_port},
                                {"ca_file", state.ca_file},
                                {"byok_public_key", base64_encode(state.byok_public)}});
    }
    if (route == "stream/script" && r.method == "POST") {
        // Scripts are added behind those already queued, in the order given, whereas the default
        // further down is replaced, and just when the body has one.
        for (const auto& j : body.value("connections", json::array())) {
            auto script = parse_script(j, error);
            if (!script) return error_reply(400, error);
            state.stream_queue.push_back(std::move(*script));
        }
        if (body.contains("default")) {
            auto script = parse_script(body.at("default"), error);
            if (!script) return error_reply(400, error);
            state.stream_default = std::move(*script);
        }
        return json_reply(200, {{"queued", state.stream_queue.size()}});
    }
    if (route == "stream/kick" && r.method == "POST") {
        std::size_t n = 0;
        // The count covers connections that still existed. Unlike reset, this keeps the records in
        // state.connections, so a test can examine them afterwards.
        for (auto& weak : state.live)
            if (auto c = weak.lock()) {
                c->drop();
                ++n;
            }
        state.live.clear();
        return json_reply(200, {{"dropped", n}});
    }
    if (route == "stream/connections") {
        json out = json::array();
        for (const auto& c : state.connections) out.push_back(connection_json(*c));
        return json_reply(200, out);
    }
    if (route == "routes/release" && r.method == "POST") {
        // Lets go the answers held at this moment; one held later stores the new count and waits
        // for the next release.
        ++state.releases;
        return json_reply(200, json::object());
    }
    if (route == "routes") {
        // DELETE removes the overrides together; any other method adds one.
        if (r.method == "DELETE") {
            state.overrides.clear();
            return json_reply(200, json::object());
        }
        RouteOverride o;
        o.method = body.value("method", "");
        o.path = body.value("path", "");
        // Left unset when absent, which tells dispatch to run the real route and apply just the
        // delay and hold.
        if (body.contains("status")) o.status = body.at("status").get<unsigned>();
        o.body = body.value("body", "");
        o.content_type = body.value("content_type", "application/json");
        o.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
        o.times = body.value("times", -1);
        o.held = body.value("held", false);
        // Checked before the override is stored, so a rejected one has no effect.
        if (o.path.empty()) return error_reply(400, "path is required");
        state.overrides.push_back(std::move(o));
        return json_reply(200, json::object());
    }
    if (route == "requests") {
        auto path = r.param("path");
        json out = json::array();
        // The path must match exactly and without its query; with no filter, the whole list is
        // returned. Control requests are not in it, because dispatch answers them before
        // recording.
        for (const auto& req : state.requests)
            if (!path || req.path == *path) out.push_back(request_json(req));
        return json_reply(200, out);
    }
    if (route == "auth/session" && r.method == "POST") {
        json out;
        issue_session(state, body.value("email", "tester@example.com"), out);
        return json_reply(200, out);
    }
    if (route == "auth/expire" && r.method == "POST") {
        std::size_t n = 0;
        // A named token expires alone and n is 1, or 0 if it was unknown; without a name all of
        // them go. Refresh tokens stay, so a client can still get a new pair from /auth/refresh.
        if (body.contains("access")) {
            n = state.access_tokens.erase(body.at("access").get<std::string>());
        } else {
            n = state.access_tokens.size();
            state.access_tokens.clear();
        }
        return json_reply(200, {{"expired", n}});
    }
    if (route == "auth/code") {
        // Reading the code does not use it up; the verify route still accepts it afterwards.
        auto it = state.magic_codes.find(r.param("email").value_or(""));
        if (it == state.magic_codes.end()) return error_reply(404, "no code for that address");
        return json_reply(200, {{"code", it->second}});
    }
    if (route == "auth/providers" && r.method == "POST") {
        // Replaces the whole set: after {"google": true}, Apple sign-in is off too, because
        // auth_routes reads a missing flag as false.
        state.providers = body;
        return json_reply(200, json::object());
    }
    if (route == "support/limit" && r.method == "POST") {
        // Takes effect on the next ticket and counts those already in the window; a limit of 0
        // refuses them all.
        state.ticket_limit = body.value("limit", 5u);
        return json_reply(200, json::object());
    }
    if (route == "google" && r.method == "POST") {
        // An omitted email keeps the current one, but an omitted error clears it, so a later call
        // without "error" ends a scripted failure.
        state.google_email = body.value("email", state.google_email);
        state.google_error = body.value("error", "");
        return json_reply(200, json::object());
    }
    if (route == "byok") {
        return json_reply(200, {{"public_key", base64_encode(state.byok_public)},
                                {"alg", std::string(kByokAlg)},
                                {"received", state.byok_received}});
    }
    if (route == "usage") return json_reply(200, state.usage_batches);
    if (route == "crashes") return json_reply(200, state.crash_envelopes);
    if (route == "meetings") {
        json out = json::array();
        // ended_with is null until the meeting's end route has been called.
        for (const auto& [id, m] : state.meetings)
            out.push_back({{"id", id}, {"user_id", m.user_id}, {"token", m.token}, {"ended", m.ended},
                           {"created_with", m.created_with}, {"ended_with", m.ended_with}});
        return json_reply(200, out);
    }
    // Also the answer for a known route with a method it does not accept, such as GET on reset.
    return error_reply(404, "unknown control route");
}

// Control requests come first, so an override cannot hide them. Others are recorded before
// anything answers them, so the list includes requests that an override or an error answered.
Response dispatch(State& state, const Request& request) {
    if (auto control = control_routes(state, request)) return *control;
    state.requests.push_back(request);

    for (auto it = state.overrides.begin(); it != state.overrides.end(); ++it) {
        // Overrides are tried in the order they were added and the first match answers, so a later
        // one for the same route waits until the earlier one is used up.
        if (it->path != request.path || (!it->method.empty() && it->method != request.method)) continue;
        // A copy, because the next line may erase the entry while its fields are still needed.
        RouteOverride o = *it;
        // With times = 2, the first request lowers it to 1 and the second to 0, which removes the
        // entry. A value of -1 is not counted down and stays until cleared.
        if (it->times > 0 && --it->times == 0) state.overrides.erase(it);
        if (o.status) {
            Response r;
            r.status = *o.status;
            r.body = o.body;
            r.content_type = o.content_type;
            r.delay = o.delay;
            // Stores the present count; the next release or reset raises it, which ends the wait.
            if (o.held) r.held_until = state.releases;
            return r;
        }
        // The route runs now, so its effects on the state come before the delay; the reply alone
        // is late.
        auto answer = dispatch_routes(state, request);
        answer.delay = o.delay;
        if (o.held) answer.held_until = state.releases;
        return answer;
    }
    return dispatch_routes(state, request);
}

Response dispatch_routes(State& state, const Request& request) {
    // The first group to return an answer wins, and nullopt passes the request to the next. The
    // groups share one signature, which lets them stand in this list.
    for (auto group : {telemetry_routes, google_routes, api_routes})
        if (auto answer = group(state, request)) return *answer;
    return error_reply(404, "no such route");
}

}  // namespace lorva::test_service
