// A stand-in for Google's OAuth 2.0 authorization and token endpoints: the
// authorize endpoint checks the parameters (order and encoding) and redirects
// with a code; the token endpoint checks the PKCE verifier and the redirect
// address and answers an id token that POST /auth/google accepts.
#include "routes.hpp"
#include "util.hpp"

namespace lorva::test_service {

using nlohmann::json;

namespace {

// Keeps the value both as it was sent and decoded: authorize() compares the two to check the
// encoding, while token() uses the decoded one.
struct Pair {
    std::string name;
    std::string raw;
    std::string value;
};

// Splits at '&' and keeps the order and any duplicates, which check_names() relies on. An item
// without '=' becomes a name with an empty value, and "a=1&&b=2" yields a pair with an empty name
// in the middle.
std::vector<Pair> form_pairs(std::string_view text) {
    std::vector<Pair> out;
    while (!text.empty()) {
        auto amp = text.find('&');
        auto item = text.substr(0, amp);
        auto eq = item.find('=');
        auto raw = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        out.push_back({percent_decode(item.substr(0, eq), true), std::string(raw), percent_decode(raw, true)});
        text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    }
    return out;
}

// Compares the names as one comma-joined list, so a missing, extra, repeated or reordered
// parameter fails alike. The returned text describes the mismatch; nullopt means the names agree.
std::optional<std::string> check_names(const std::vector<Pair>& pairs, std::initializer_list<const char*> names) {
    std::string got, want;
    for (const auto& p : pairs) got += (got.empty() ? "" : ",") + p.name;
    for (const char* n : names) want += (want.empty() ? "" : ",") + std::string(n);
    if (got != want) return "parameters " + got + " instead of " + want;
    return std::nullopt;
}

Response bad(std::string_view why) { return json_reply(400, {{"error", "invalid_request"}, {"error_description", why}}); }

// Validates everything before it touches the state, so a refused request leaves no code behind.
// Refusals are direct 400 answers; once the parameters pass, even a scripted error travels back
// through the redirect.
Response authorize(State& state, const Request& r) {
    auto pairs = form_pairs(r.query);
    if (auto why = check_names(pairs, {"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                       "code_challenge_method", "state", "prompt"}))
        return bad(*why);
    std::map<std::string, std::string> v;
    for (const auto& p : pairs) {
        // Encoded values carry exactly the unreserved characters as they are.
        if (p.raw != percent_encode(p.value)) return bad(p.name + " is not encoded as expected");
        v[p.name] = p.value;
    }
    if (v["response_type"] != "code") return bad("response_type must be code");
    if (v["code_challenge_method"] != "S256") return bad("code_challenge_method must be S256");
    if (v["prompt"] != "select_account") return bad("prompt must be select_account");
    if (v["scope"] != "openid email profile") return bad("unexpected scope");
    // A SHA-256 digest has 32 bytes, which is 43 characters in base64url without padding.
    if (v["code_challenge"].size() != 43) return bad("the challenge must be 43 characters");
    if (v["state"].empty() || v["client_id"].empty()) return bad("state and client_id are required");
    const std::string& redirect = v["redirect_uri"];
    auto rest = std::string_view(redirect).substr(std::min<std::size_t>(redirect.size(), 17));
    if (!redirect.starts_with("http://127.0.0.1:") || rest.empty() ||
        rest.find_first_not_of("0123456789") != std::string_view::npos)
        return bad("redirect_uri must be http://127.0.0.1:{port}");

    std::string location = redirect + "/?";
    // A scripted error replaces the code and nothing is stored; the client's state value is
    // returned in both cases.
    if (!state.google_error.empty()) {
        location += "error=" + percent_encode(state.google_error);
    } else {
        std::string code = "gc-" + random_token(18);
        // token() later holds the exchange against these three values.
        state.google_codes[code] = {v["code_challenge"], redirect, v["client_id"]};
        location += "code=" + percent_encode(code);
    }
    location += "&state=" + percent_encode(v["state"]);
    Response res = empty_reply(302);
    res.headers.emplace_back("Location", location);
    return res;
}

Response token(State& state, const Request& r) {
    auto pairs = form_pairs(r.body);
    if (auto why = check_names(pairs, {"code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                       "code_verifier"}))
        return bad(*why);
    std::map<std::string, std::string> v;
    for (const auto& p : pairs) v[p.name] = p.value;
    // For failures that concern the code itself; malformed requests go through bad() and report
    // invalid_request instead.
    auto grant = [](std::string_view why) {
        return json_reply(400, {{"error", "invalid_grant"}, {"error_description", why}});
    };
    if (v["grant_type"] != "authorization_code") return bad("grant_type must be authorization_code");
    auto it = state.google_codes.find(v["code"]);
    if (it == state.google_codes.end()) return grant("unknown or used code");
    // Copied because the erase below invalidates the iterator. The code is spent before the
    // remaining checks, so an exchange that fails one of them cannot be repeated with the same
    // code.
    auto issued = it->second;
    state.google_codes.erase(it);  // single use
    if (v["redirect_uri"] != issued.redirect_uri) return grant("redirect_uri differs from the authorization");
    if (v["client_id"] != issued.client_id) return grant("client_id differs from the authorization");
    if (v["client_secret"].empty()) return json_reply(401, {{"error", "invalid_client"}});
    // The S256 method: the hash of the verifier, in base64url, must equal the challenge given at
    // authorization.
    if (base64url_encode(sha256(v["code_verifier"])) != issued.challenge) return grant("PKCE verification failed");
    std::string id_token = "gid-" + random_token(24);
    state.google_id_tokens[id_token] = state.google_email;
    return json_reply(200, {{"access_token", "gat-" + random_token(18)},
                            {"expires_in", 3599},
                            {"id_token", id_token},
                            {"scope", "openid email profile"},
                            {"token_type", "Bearer"}});
}

}  // namespace

// Returns nullopt when the request is for neither endpoint, which includes a known path with
// another method.
std::optional<Response> google_routes(State& state, const Request& r) {
    if (r.path == "/o/oauth2/v2/auth" && r.method == "GET") return authorize(state, r);
    if (r.path == "/token" && r.method == "POST") return token(state, r);
    return std::nullopt;
}

}  // namespace lorva::test_service
