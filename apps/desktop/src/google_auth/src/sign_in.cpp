/*
 * Runs a browser sign-in with Google, an authorization code flow with PKCE, and yields the id
 * token. sign_in opens a loopback listener, sends the browser to authorization_url, waits for the
 * redirect to bring the code, then has request_id_token exchange it. The redirect address,
 * verifier and state are made anew for each attempt and kept in sign_in's locals, because later
 * steps must use the same values as the first. A step that fails ends the attempt with an error
 * text.
 */
#include "lorva/google_auth/sign_in.hpp"

#include <nlohmann/json.hpp>

#include "lorva/google_auth/pkce.hpp"
#include "lorva/google_auth/redirect_request.hpp"
#include "lorva/log.hpp"
#include "lorva/net/http.hpp"
#include "lorva/utf8.hpp"

namespace lorva::google_auth {
namespace {

constexpr std::string_view kTarget = "google_auth";

// Joins the pairs as name=value with '&' between them, encoding both sides so that a '&' or '='
// inside a value cannot split a field: "a&b" is sent as "a%26b".
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out.append(urlencode(name)).append("=").append(urlencode(value));
    }
    return out;
}

// Trades the authorization code for the id token at Google's token endpoint.
Result<std::string> request_id_token(const GoogleClient& client, const std::string& code,
                                     const std::string& redirect_uri, const std::string& verifier) {
    net::Request request{.method = "POST", .url = client.token_url};
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = form({{"code", code},
                         {"client_id", client.id},
                         {"client_secret", client.secret},
                         {"redirect_uri", redirect_uri},
                         {"grant_type", "authorization_code"},
                         {"code_verifier", verifier}});
    request.timeout = kTokenRequestLimit;
    const net::Client http(client.http);
    auto response = http.send(request);
    if (!response) return fail("could not reach Google to finish signing in: " + response.error());
    if (response->status >= 400) {
        const auto& body = response->body;
        // The body is quoted only when it is valid UTF-8, and then only its start, which keeps the
        // error text short; otherwise the message ends after the status.
        const std::string shown = utf8::valid(body) ? std::string(utf8::first(body, 160)) : std::string();
        return fail("Google rejected the sign-in (http " + std::to_string(response->status) + "): " + shown);
    }
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
        log::warn(kTarget, "Google's token response was not JSON", {{"error", e.what()}});
        return fail("Google's token response was not JSON");
    }
    // An answer that is JSON but not an object, such as an array, takes the same path as one
    // without the key.
    const auto it = answer.is_object() ? answer.find("id_token") : answer.end();
    if (it == answer.end() || !it->is_string()) return fail("Google did not return an id_token");
    const std::string id_token(utf8::trim(it->get_ref<const std::string&>()));
    if (id_token.empty()) return fail("Google did not return an id_token");
    return id_token;
}

}  // namespace

// The method S256 must agree with code_challenge, which hashes with SHA-256: the verifier sent
// later is checked against this challenge.
std::string authorization_url(const GoogleClient& client, const std::string& redirect_uri,
                              const std::string& challenge, const std::string& state) {
    return client.authorize_url + "?response_type=code&client_id=" + urlencode(client.id) +
           "&redirect_uri=" + urlencode(redirect_uri) + "&scope=" + urlencode("openid email profile") +
           "&code_challenge=" + urlencode(challenge) + "&code_challenge_method=S256&state=" + urlencode(state) +
           "&prompt=select_account";
}

Result<std::string> sign_in(const GoogleClient& client, std::chrono::milliseconds browser_limit,
                            const WaitLimits& limits) {
    if (!configured(client)) return fail("google sign-in is not configured in this build");
    // The listener comes first: its port is part of the URL, and it must be open before the
    // browser can be redirected to it.
    auto listener = Listener::open_loopback();
    if (!listener) {
        log::warn(kTarget, "could not open a local port for the Google redirect", {{"error", listener.error()}});
        return fail("could not open a local port for the Google redirect");
    }
    auto port = listener->port();
    if (!port) return fail(port.error());
    // Goes into both the authorization URL and the token request, where OAuth expects the same
    // text.
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);

    auto verifier = random_token();
    if (!verifier) return fail(verifier.error());
    // Only this hash passes through the browser; the verifier itself is first sent in the token
    // request.
    const std::string challenge = code_challenge(*verifier);
    auto state = random_token();
    if (!state) return fail(state.error());

    if (!open_in_browser(authorization_url(client, redirect_uri, challenge, *state)))
        return fail("could not open your browser");
    auto code = wait_for_code(*listener, "code", *state, browser_limit, limits);
    if (!code) return fail(code.error());
    return request_id_token(client, *code, redirect_uri, *verifier);
}

}  // namespace lorva::google_auth
