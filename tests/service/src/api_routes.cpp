// The service's HTTP API: sign-in, the account, meetings, support tickets,
// presets with their context files, and provider keys.
#include <ctime>
#include <iostream>

#include "byok.hpp"
#include "dev_mode.hpp"
#include "multipart.hpp"
#include "routes.hpp"
#include "util.hpp"

namespace lorva::test_service {

using nlohmann::json;

namespace {

// The literal "Z" holds because gmtime_r breaks the time down in UTC. The text is 20 characters
// plus the terminator, so it fits the 32-byte buffer.
std::string now_rfc3339() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The path's segments after the leading "/".
std::vector<std::string> segments(std::string_view path) {
    // Splits on "/" and drops empty pieces: "/presets//pst-1/" gives {"presets", "pst-1"}. An
    // empty path or a lone "/" gives an empty vector, so callers test for that before reading
    // seg[0].
    std::vector<std::string> out;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        auto slash = path.find('/');
        // Decoding comes after the split, so an encoded slash (%2F) stays inside its segment
        // instead of starting a new one.
        out.push_back(percent_decode(path.substr(0, slash), false));
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
    }
    return out;
}

// contains() is false for anything but an object, so arrays and scalars fail here without
// throwing. It must also come first because operator[] on a const json needs the key to exist.
bool is_string(const json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// Checks the shape alone: the sign-in handlers require a device with a name and a platform but
// store neither.
bool valid_device(const json& body) {
    return body.contains("device") && body["device"].is_object() && is_string(body["device"], "name") &&
           is_string(body["device"], "platform");
}

Response unauthorized() { return error_reply(401, "unauthorized"); }

// new_session registers both tokens and creates the account on a first sign-in. Its result also
// carries a user_id, which is left out of this reply.
Response session_reply(State& state, const std::string& email) {
    auto pair = new_session(state, email);
    return json_reply(200, {{"access", pair["access"]}, {"refresh", pair["refresh"]}});
}

// Runs without a bearer token, since these routes are how a client gets one. One-time credentials
// (code, refresh token, id_token, handoff) are looked up in their map, erased, then exchanged
// through session_reply. An unmatched path or method gives nullopt, which ends as a 404 in
// dispatch_routes.
std::optional<Response> auth_routes(State& state, const Request& r, const json& body) {
    const auto& p = r.path;
    if (p == "/auth/magic" && r.method == "POST") {
        if (!is_string(body, "email") || body["email"].get<std::string>().find('@') == std::string::npos)
            return error_reply(400, "a valid email is required");
        std::string email = body["email"];
        std::string digits = random_bytes(6);
        std::string code;
        // The byte is read as unsigned so that the remainder stays within 0 to 9: byte 237 becomes
        // '7', where a negative char would give a character below '0'.
        for (unsigned char c : digits) code += static_cast<char>('0' + c % 10);
        // A second request for the same address overwrites the first code, so just the latest one
        // verifies. The control route auth/code reads it from this map.
        state.magic_codes[email] = code;
        if (state.options.dev)
            std::cout << "lorva-test-service: e-mail code for " << email << ": " << code << std::endl;
        return json_reply(200, {{"sent", true}});
    }
    if (p == "/auth/magic/verify" && r.method == "POST") {
        if (!is_string(body, "email") || !is_string(body, "code") || !valid_device(body))
            return error_reply(400, "email, code and device are required");
        // An unknown address and a wrong code get the same reply. A wrong code leaves the entry in
        // place, so the client can try again.
        auto it = state.magic_codes.find(body["email"].get<std::string>());
        if (it == state.magic_codes.end() || it->second != body["code"].get<std::string>())
            return error_reply(401, "invalid or expired code");
        state.magic_codes.erase(it);
        return session_reply(state, body["email"]);
    }
    if (p == "/auth/refresh" && r.method == "POST") {
        if (!is_string(body, "refresh")) return error_reply(400, "refresh is required");
        auto it = state.refresh_tokens.find(body["refresh"].get<std::string>());
        if (it == state.refresh_tokens.end()) return error_reply(401, "invalid refresh token");
        // Copied before the erase, which invalidates the iterator and the string it points to. The
        // Google and Apple exchanges below do the same.
        std::string email = it->second;
        state.refresh_tokens.erase(it);  // rotated: each refresh token buys one pair
        return session_reply(state, email);
    }
    if (p == "/auth/providers" && r.method == "GET") return json_reply(200, state.providers);
    if (p == "/auth/google" && r.method == "POST") {
        // A flag missing from providers reads as false, so a provider that is not listed counts as
        // disabled.
        if (state.providers.value("google", false) != true) return error_reply(503, "google sign-in is disabled");
        if (!is_string(body, "id_token") || !valid_device(body))
            return error_reply(400, "id_token and device are required");
        // The account comes from the e-mail stored with the token on this side; the request
        // supplies nothing but the token and the device.
        auto it = state.google_id_tokens.find(body["id_token"].get<std::string>());
        if (it == state.google_id_tokens.end()) return error_reply(401, "invalid id_token");
        std::string email = it->second;
        state.google_id_tokens.erase(it);
        return session_reply(state, email);
    }
    if (p == "/auth/apple/start" && r.method == "GET") {
        if (state.providers.value("apple_desktop", false) != true)
            return error_reply(503, "apple sign-in is disabled");
        auto port = r.param("port").value_or("");
        // The order matters: std::stoi throws on empty or non-numeric text, so those cases are
        // ruled out first, and five digits at most cannot overflow an int. "0" and "70000" pass
        // the text checks and fail the range check.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return error_reply(400, "port is required");
        std::string handoff = random_token(18);
        // Kept until /auth/apple/exchange redeems it; the redirect carries nothing but this key,
        // not the session itself.
        state.apple_handoffs[handoff] = "apple.user@example.com";
        std::string location = "http://127.0.0.1:" + port + "/?handoff=" + percent_encode(handoff);
        // param() has already decoded the value, so it is encoded again to come back to the client
        // unchanged. Without a state in the request, the redirect has none either.
        if (auto st = r.param("state")) location += "&state=" + percent_encode(*st);
        Response res = empty_reply(302);
        res.headers.emplace_back("Location", location);
        return res;
    }
    if (p == "/auth/apple/exchange" && r.method == "POST") {
        if (state.providers.value("apple_desktop", false) != true)
            return error_reply(503, "apple sign-in is disabled");
        if (!is_string(body, "handoff") || !valid_device(body))
            return error_reply(400, "handoff and device are required");
        auto it = state.apple_handoffs.find(body["handoff"].get<std::string>());
        if (it == state.apple_handoffs.end()) return error_reply(401, "invalid handoff");
        std::string email = it->second;
        state.apple_handoffs.erase(it);
        return session_reply(state, email);
    }
    return std::nullopt;
}

// Builds a complete record from the body, so a PUT replaces rather than merges: a field left out
// falls back to its default here, not to its former value. Fields not named here are dropped, and
// a glossary that is not an array becomes an empty one.
json preset_record(const std::string& id, const json& body) {
    json glossary = body.contains("glossary") && body["glossary"].is_array() ? body["glossary"] : json::array();
    return {{"id", id},
            {"name", body.value("name", "")},
            {"goal", body.value("goal", "")},
            {"my_role", body.value("my_role", "")},
            {"counterpart", body.value("counterpart", "")},
            {"style", body.value("style", "concise")},
            {"source_lang", body.value("source_lang", "")},
            {"glossary", glossary},
            {"instructions", body.value("instructions", "")},
            {"updated_at", now_rfc3339()}};
}

// The pointer refers into the array itself, so the caller can assign through it. It must not be
// used after an insertion into or removal from that array. Null means no item has the id.
json* find_by_id(json& list, const std::string& id) {
    for (auto& item : list)
        if (item.value("id", "") == id) return &item;
    return nullptr;
}

// Works by path depth: one segment is the collection, two a preset, three its files, four a single
// file. A path of another shape gives nullopt, so api_routes can try its next group and finally
// answer 404.
std::optional<Response> preset_routes(State& state, Account& account, const Request& r, const json& body,
                                      const std::vector<std::string>& seg) {
    if (seg.empty() || seg[0] != "presets") return std::nullopt;
    if (seg.size() == 1) {
        if (r.method == "GET") return json_reply(200, account.presets);
        if (r.method == "POST") {
            if (!body.is_object() || !is_string(body, "name")) return error_reply(400, "a preset needs a name");
            auto preset = preset_record(state.next_id("pst-"), body);
            account.presets.push_back(preset);
            return json_reply(200, preset);
        }
        return error_reply(405, "method not allowed");
    }
    const std::string& id = seg[1];
    // Looked up before the method is examined, so an unknown id is a 404 whatever the method, and
    // no file list is created for it below.
    json* preset = find_by_id(account.presets, id);
    if (!preset) return error_reply(404, "no such preset");
    if (seg.size() == 2) {
        // The id is taken from the path; an id in the body is ignored.
        if (r.method == "PUT") {
            if (!body.is_object() || !is_string(body, "name")) return error_reply(400, "a preset needs a name");
            *preset = preset_record(id, body);
            return json_reply(200, *preset);
        }
        if (r.method == "DELETE") {
            // std::find compares whole records, and the id is part of them, so it stops at this
            // preset. The pointer is invalid after the erase.
            account.presets.erase(std::find(account.presets.begin(), account.presets.end(), *preset));
            // The file list is kept apart from the preset and has to be removed with it. Erasing
            // is harmless when no file route ever created one.
            account.files.erase(id);
            return empty_reply(204);
        }
        if (r.method == "GET") return json_reply(200, *preset);
        return error_reply(405, "method not allowed");
    }
    if (seg[2] != "files") return std::nullopt;
    // Creates an empty list on first use and leaves an existing one alone, so a GET before the
    // first upload answers [] rather than an error.
    auto& files = account.files.try_emplace(id, json::array()).first->second;
    if (seg.size() == 3) {
        if (r.method == "GET") return json_reply(200, files);
        if (r.method != "POST") return error_reply(405, "method not allowed");
        // The raw Content-Type value is passed along because it names the boundary that separates
        // the parts.
        auto parts = parse_multipart(r.header("Content-Type"), r.body);
        if (!parts) return error_reply(400, "not a multipart/form-data body");
        for (const auto& part : *parts) {
            // Other form fields are skipped. The first part named "file" settles the answer, so
            // one request adds at most one file.
            if (part.name != "file") continue;
            if (!part.filename || part.filename->empty()) return error_reply(400, "the file part has no filename");
            // Keeps metadata alone: the size is measured from the data, the type is what the part
            // declared, and the content is not added to the record. The file is "ready" at once,
            // with no processing state before it.
            json file = {{"id", state.next_id("file-")},
                         {"filename", *part.filename},
                         {"mime", part.content_type},
                         {"size", part.data.size()},
                         {"status", "ready"}};
            files.push_back(file);
            return json_reply(200, file);
        }
        return error_reply(400, "no part named file");
    }
    if (seg.size() == 4 && r.method == "DELETE") {
        json* file = find_by_id(files, seg[3]);
        if (!file) return error_reply(404, "no such file");
        files.erase(std::find(files.begin(), files.end(), *file));
        return empty_reply(204);
    }
    return std::nullopt;
}

std::optional<Response> byok_routes(State& state, Account& account, const Request& r, const json& body,
                                    const std::vector<std::string>& seg) {
    if (seg.empty() || seg[0] != "byok") return std::nullopt;
    // This is the public half of the pair that unseal uses in the PUT below, so a client must seal
    // to this key.
    if (seg.size() == 2 && seg[1] == "pubkey" && r.method == "GET")
        return json_reply(200, {{"alg", std::string(kByokAlg)}, {"public_key", base64_encode(state.byok_public)}});
    if (seg.size() < 2 || seg[1] != "keys") return std::nullopt;
    if (seg.size() == 2 && r.method == "GET") {
        json keys = json::array();
        // The stored records hold a hint, not the key, so listing them does not reveal it.
        for (const auto& [provider, record] : account.byok) keys.push_back(record);
        return json_reply(200, {{"keys", keys}});
    }
    if (seg.size() == 2 && r.method == "PUT") {
        if (!is_string(body, "provider") || !is_string(body, "ciphertext"))
            return error_reply(400, "provider and ciphertext are required");
        std::string provider = body["provider"];
        auto envelope = base64_decode(body["ciphertext"].get<std::string>());
        // Invalid base64 and an envelope that does not open both leave key empty and share one
        // error reply.
        auto key = envelope ? unseal(KeyPair{state.byok_private, state.byok_public}, *envelope) : std::nullopt;
        // Recorded before the failure check, so the control route byok also shows attempts that
        // failed, with ok false and no key.
        json received = {{"provider", provider}, {"ok", key.has_value()}};
        if (key) received["key"] = *key;
        state.byok_received.push_back(received);
        if (!key) return error_reply(400, "the sealed key could not be opened");
        // The last four characters serve as the hint: "abcd1234" gives "1234". The length test
        // keeps the subtraction from wrapping below zero for shorter keys.
        std::string tail = key->size() > 4 ? key->substr(key->size() - 4) : *key;
        json record = {{"provider", provider}, {"hint", "…" + tail}, {"updated_at", now_rfc3339()}};
        // One record per provider: storing a new key replaces the old hint and time.
        account.byok[provider] = record;
        return json_reply(200, {{"hint", record["hint"]}, {"updated_at", record["updated_at"]}});
    }
    // Answers 204 even if the provider had no key, so repeating a delete succeeds.
    if (seg.size() == 3 && r.method == "DELETE") {
        account.byok.erase(seg[2]);
        return empty_reply(204);
    }
    return error_reply(405, "method not allowed");
}

// The fixed routes compare the exact path while the meeting route uses segments, so "/me/" is not
// "/me" and falls through to a 404.
std::optional<Response> account_routes(State& state, Account& account, const Request& r, const json& body,
                                       const std::vector<std::string>& seg) {
    if (r.path == "/me" && r.method == "GET") {
        // Of the entitlement, minutes_used alone changes, as meetings end; plan, limit and period
        // end are constants.
        return json_reply(200, {{"user", {{"id", account.id}, {"email", account.email}}},
                                {"entitlement",
                                 {{"plan", "free"},
                                  {"minutes_used", account.minutes_used},
                                  {"minutes_limit", 40},
                                  {"period_end", "2027-01-01T00:00:00Z"}}}});
    }
    if (r.path == "/meetings" && r.method == "POST") {
        if (!is_string(body, "target_lang") || !is_string(body, "platform_hint"))
            return error_reply(400, "target_lang and platform_hint are required");
        // The values follow the member order of Meeting. The whole request body is kept, and the
        // control route meetings returns it as created_with.
        Meeting m{state.next_id("mtg-"), account.id, "wst-" + random_token(18), false, body, nullptr};
        // Follows the connection the request came in on: a TLS request gets a wss address on the
        // TLS port, a plain one a ws address on the plain port.
        std::string ws_url = r.tls ? "wss://localhost:" + std::to_string(state.tls_port) + "/ws"
                                   : "ws://127.0.0.1:" + std::to_string(state.port) + "/ws";
        state.meetings[m.id] = m;
        return json_reply(200, {{"meeting_id", m.id}, {"ws_url", ws_url}, {"ws_token", m.token}});
    }
    if (seg.size() == 3 && seg[0] == "meetings" && seg[2] == "end" && r.method == "POST") {
        auto it = state.meetings.find(seg[1]);
        // A meeting of another account gets the same 404 as one that does not exist.
        if (it == state.meetings.end() || it->second.user_id != account.id) return error_reply(404, "no such meeting");
        // The JSON parser marks just non-negative integers as unsigned, so -5 and 12.5 are both
        // refused.
        if (!body.contains("duration_sec") || !body["duration_sec"].is_number_unsigned())
            return error_reply(400, "duration_sec is required");
        // A missing or malformed transcript counts as zero lines; the summary uses the count, not
        // the text.
        std::size_t lines = body.contains("transcript") && body["transcript"].is_array() ? body["transcript"].size() : 0;
        std::uint64_t duration = body["duration_sec"];
        // Rounds up to whole minutes: 60 seconds bill 1, 61 bill 2, and 0 bill 0.
        std::int64_t billed = static_cast<std::int64_t>((duration + 59) / 60);
        // Tested before the flag is set, so ending a meeting again adds no minutes. The reply
        // still shows the minutes for the repeated duration, and ended_with takes the newer body.
        if (!it->second.ended) account.minutes_used += billed;
        it->second.ended = true;
        it->second.ended_with = body;
        return json_reply(200, {{"summary", dev_summary(lines, duration)}, {"minutes_billed", billed}});
    }
    if (r.path == "/support/tickets" && r.method == "POST") {
        if (!is_string(body, "subject") || !is_string(body, "message"))
            return error_reply(400, "subject and message are required");
        auto now = Clock::now();
        // A sliding one-hour window. Times are appended as tickets arrive, so the oldest is in
        // front and the loop can stop at the first one still inside the hour.
        while (!account.tickets.empty() && now - account.tickets.front() >= std::chrono::hours(1))
            account.tickets.pop_front();
        // With a limit of 5, the sixth ticket within the hour gets 429. It is refused before its
        // time is stored, so refused attempts do not prolong the wait.
        if (account.tickets.size() >= state.ticket_limit) return error_reply(429, "too many tickets, try later");
        account.tickets.push_back(now);
        return json_reply(200, {{"id", state.next_id("tkt-")}});
    }
    return std::nullopt;
}

}  // namespace

// Parses the body once for all groups, lets the sign-in routes through, then requires a bearer
// token and hands its account to the remaining groups.
std::optional<Response> api_routes(State& state, const Request& r) {
    // Null stands for an empty body, an unparsable one and a literal JSON null; the next checks
    // tell the first case from the others.
    json body = r.body.empty() ? json(nullptr) : json_body(r).value_or(json(nullptr));
    bool multipart = r.header("Content-Type").starts_with("multipart/");
    // Multipart uploads are exempt because preset_routes parses the raw body itself.
    if (!r.body.empty() && body.is_null() && !multipart) return error_reply(400, "the body is not JSON");
    // With an empty object in place of null, a handler finds its fields missing and answers 400 in
    // its usual way.
    if (body.is_null()) body = json::object();

    if (r.path.starts_with("/auth/")) return auth_routes(state, r, body);

    auto seg = segments(r.path);
    static const char* kAuthed[] = {"me", "meetings", "support", "presets", "byok"};
    // Paths outside these groups are passed on before the token check, so an unknown route ends as
    // 404, while a known group without a token gives 401.
    if (seg.empty() || std::none_of(std::begin(kAuthed), std::end(kAuthed), [&](const char* s) { return seg[0] == s; }))
        return std::nullopt;

    auto authorization = r.header("Authorization");
    if (!authorization.starts_with("Bearer ")) return unauthorized();
    // Seven is the length of "Bearer ". The rest must equal an issued token exactly.
    auto token = state.access_tokens.find(authorization.substr(7));
    if (token == state.access_tokens.end()) return unauthorized();
    // The token maps to an e-mail, which is the key of the account. issue_session fills the
    // account before it registers the token, so this finds it.
    Account& account = state.accounts[token->second];

    // The groups claim different first segments, so their order does not affect the answer.
    if (auto answer = account_routes(state, account, r, body, seg)) return answer;
    if (auto answer = preset_routes(state, account, r, body, seg)) return answer;
    if (auto answer = byok_routes(state, account, r, body, seg)) return answer;
    return error_reply(404, "no such route");
}

}  // namespace lorva::test_service
