// The service's sign-in requests: the e-mail code, the providers on offer,
// and the three exchanges of a proof for the token pair.
#include "lorva/api/client.hpp"
#include "lorva/api/device.hpp"
#include "lorva/api/json_read.hpp"
#include "lorva/secrets/secret_store.hpp"
#include "wire.hpp"

namespace lorva::api {

// What tells the three exchanges apart; their steps are the same.
struct SignInRoute {
    // Appended to the client's base URL by send_plain.
    std::string_view path;
    std::string_view prefix;         // starts every error text
    std::string_view disabled_text;  // for 503 (the provider is off at the service); empty: no such rule
};

namespace {

// With the empty third text, a 503 from this route is reported like any other HTTP error.
constexpr SignInRoute kVerify{"/auth/magic/verify", "verify", ""};
constexpr SignInRoute kGoogle{"/auth/google", "google sign-in",
                                         "Sign in with Google is not enabled on this server yet"};
constexpr SignInRoute kApple{"/auth/apple/exchange", "apple sign-in",
                                        "Sign in with Apple is not enabled on this server yet"};

// Texts of service answers shown to the user are cut to this many characters.
constexpr std::size_t kShownBodyChars = 160;

}  // namespace

// Sends a request and hands back the response whatever its status; only a failure to get a
// response becomes an error. Callers therefore have to check for 400 and above themselves, and
// they add their own prefix to the error text.
ApiResult<net::Response> ApiClient::send_plain(std::string_view method, std::string_view path,
                                               const std::optional<nlohmann::json>& body) {
    auto request = agent_request(std::string(method), base_ + std::string(path));
    request.timeout = call_limit_;
    if (body) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = wire::json_text(*body);
    }
    auto response = http_.send(request);
    // The body can hold a sign-in code or an identity token, so it is wiped as soon as send
    // returns, before the result is examined and thus on failure too.
    secrets::wipe(request.body);
    if (!response) return api_fail(response.error());
    return std::move(*response);
}

// Success means only that the service accepted the request; its answer is not read. The code
// itself comes back later through verify.
ApiResult<void> ApiClient::request_code(const std::string& email) {
    auto response = send_plain("POST", "/auth/magic", nlohmann::json{{"email", email}});
    if (!response) return api_fail("POST /auth/magic: " + response.error().text);
    if (response->status >= 400)
        return api_fail("POST /auth/magic: http " + std::to_string(response->status) + ": " +
                        wire::first_chars(response->body, kShownBodyChars));
    return {};
}

ApiResult<ProviderFlags> ApiClient::providers() {
    auto response = send_plain("GET", "/auth/providers", std::nullopt);
    if (!response) return api_fail("auth providers: " + response.error().text);
    if (response->status >= 400)
        return api_fail("auth providers: http " + std::to_string(response->status) + ": " +
                        wire::first_chars(response->body, kShownBodyChars));
    const auto answer = wire::body_json(*response);
    // Only a literal true switches a provider on. An absent key, a value such as 1 or "true", or
    // an answer that is not a JSON object all count as off.
    auto flag = [&](const char* key) {
        return answer.is_object() && answer.contains(key) && answer[key].is_boolean() && answer[key].get<bool>();
    };
    // The Apple flag is read from apple_desktop, so a member named "apple" in the answer has no
    // effect.
    return ProviderFlags{.google = flag("google"), .apple = flag("apple_desktop")};
}

// The three exchanges differ only in their route and in the proof they send; each adds the device
// object and leaves the rest to sign_in_exchange.
ApiResult<Me> ApiClient::verify(const std::string& email, const std::string& code, const std::string& device_name) {
    return sign_in_exchange(kVerify, {{"email", email}, {"code", code}, {"device", device_object(device_name)}});
}

ApiResult<Me> ApiClient::google_sign_in(const std::string& id_token, const std::string& device_name) {
    return sign_in_exchange(kGoogle, {{"id_token", id_token}, {"device", device_object(device_name)}});
}

ApiResult<Me> ApiClient::apple_exchange(const std::string& handoff, const std::string& device_name) {
    return sign_in_exchange(kApple, {{"handoff", handoff}, {"device", device_object(device_name)}});
}

// Trades the proof for tokens, stores them and returns the account that me() then fetches. If me()
// fails, the caller sees an error although the tokens have already been set.
ApiResult<Me> ApiClient::sign_in_exchange(const SignInRoute& route, const nlohmann::json& body) {
    const std::string prefix(route.prefix);
    auto response = send_plain("POST", route.path, body);
    if (!response) return api_fail(prefix + ": " + response.error().text);
    const long status = response->status;
    // Has to come before the general check, which would otherwise report a 503 as a bare HTTP
    // error.
    if (status == 503 && !route.disabled_text.empty()) return api_fail(std::string(route.disabled_text));
    if (status >= 400)
        return api_fail(prefix + ": http " + std::to_string(status) + ": " +
                        wire::first_chars(response->body, kShownBodyChars));

    auto answer = wire::body_json(*response);
    // The raw text contains the tokens, so it is wiped once it has been parsed, and not earlier,
    // because body_json still needs it.
    secrets::wipe(response->body);
    auto access = string_member(answer, "access");
    // An access token is required, while an absent refresh token is stored as an empty string.
    if (!access || access->empty()) return api_fail(prefix + ": no access token in response");
    // Must precede me(), which asks for the account these tokens belong to.
    set_tokens(Tokens{std::move(*access), string_member(answer, "refresh").value_or("")});
    return me();
}

}  // namespace lorva::api
