/*
 * Sends the application's calls to the service under the stored sign-in and renews that sign-in
 * when it is refused. Authorized calls go through exchange, which sends with the current access
 * token and, after a 401, refreshes the pair and sends once more within the same deadline. Nested
 * locks are taken in the order refresh_mutex_, store_mutex_, then tokens_mutex_ or user_mutex_.
 * generation_ moves on set_tokens and logout but not on a renewal, so a late answer can be matched
 * to the sign-in it was asked under.
 */
#include "lorva/api/client.hpp"

#include "lorva/api/json_read.hpp"
#include "lorva/log.hpp"
#include "lorva/percent.hpp"
#include "lorva/utf8.hpp"
#include "wire.hpp"

namespace lorva::api {

// A body that is not UTF-8 gives an empty string, so an error built from it ends after the status.
std::string wire::first_chars(const std::string& body, std::size_t n) {
    return utf8::valid(body) ? std::string(utf8::first(body, n)) : std::string();
}

// A body that does not parse gives null just like an empty one, so callers cannot tell the two
// apart. me and create_meeting need that difference and use authed_raw with parse_strict instead.
nlohmann::json wire::body_json(const net::Response& response) {
    if (response.status == 204 || response.body.empty()) return nullptr;
    try {
        return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

// Request bodies carry text from anywhere (device names, log lines).
std::string wire::json_text(const nlohmann::json& value) {
    // The default handler would throw on invalid UTF-8; replace puts U+FFFD there and the request
    // still goes out.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

using wire::body_json;
using wire::first_chars;
using wire::json_text;

constexpr std::string_view kTarget = "api";

std::string context(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
}

}  // namespace

net::Request agent_request(std::string method, std::string url) {
    net::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.connect_timeout = std::chrono::seconds(10);
    request.read_timeout = std::chrono::seconds(120);
    request.write_timeout = std::chrono::seconds(60);
    // No overall deadline here: a large upload on a slow link takes as long
    // as it keeps moving, above a trickle; JSON calls set their own.
    request.timeout = std::chrono::milliseconds(0);
    request.min_bytes_per_second = kAgentMinBytesPerSecond;
    // Answers are JSON read whole into memory.
    request.max_body_bytes = kJsonAnswerCap;
    return request;
}

// The id becomes one piece of a path such as "/meetings/{id}/end". An empty id would leave that
// piece out, and "." or ".." consist of characters that percent-encoding leaves alone, so a URL
// parser could resolve "/meetings/../end" to "/end".
ApiResult<std::string> path_segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return api_fail("invalid id: " + std::string(id));
    return percent_encode(id);
}

ApiClient::ApiClient(std::string base_url, std::shared_ptr<secrets::SecretStore> store, net::ClientSettings http,
                     std::chrono::milliseconds call_limit)
    : base_(std::move(base_url)), store_(std::move(store)), http_(std::move(http)), call_limit_(call_limit) {
    if (store_) {
        auto item = store_->lookup(kTokensService, kTokensAccount);
        // A lookup can succeed and still find no item; then, as with text that does not parse, the
        // client starts signed out and the keyring is left as it is.
        if (item && *item) tokens_ = tokens_from_json((*item)->view());
        // Not a sign-out: the pair is there and stays as it is until the
        // keyring is unlocked and the application started again.
        if (!item && item.error().kind == secrets::SecretError::Kind::Locked)
            log::warn(kTarget, "keyring is locked, the sign-in was not loaded", {{"error", item.error().text}});
    }
    log::info(kTarget, "api client ready", {{"signed_in", tokens_.has_value()}});
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// The function is stored without a lock, so set it before calls can run on other threads.
void ApiClient::on_session_expired(std::function<void(const std::string& text)> told) {
    session_expired_ = std::move(told);
}

// Gives a point in time rather than a duration, so one value can cover several exchanges. With a
// limit of 30 s, a first send that takes 10 s leaves about 20 s for the refresh and the second
// send together.
ApiClient::Deadline ApiClient::deadline(CallLimit limit) const {
    if (limit == CallLimit::None) return Deadline::max();
    return std::chrono::steady_clock::now() + call_limit_;
}

namespace {

// What is left of the call for its next exchange; at least a millisecond, so
// that a spent call still ends as a time-out rather than without a limit.
void limit_to(net::Request& request, std::chrono::steady_clock::time_point deadline) {
    // The maximum stands for no limit and leaves the timeout of 0 from agent_request in place.
    if (deadline == std::chrono::steady_clock::time_point::max()) return;
    // Rounding up keeps a remainder of 0.4 ms at 1 ms instead of 0, which would mean no deadline;
    // an overrun is negative and is raised to 1 ms below.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    request.timeout = std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

// Returns a copy, which exchange later hands to refresh to show which token was refused.
std::optional<std::string> ApiClient::access() const {
    std::lock_guard lock(tokens_mutex_);
    if (!tokens_) return std::nullopt;
    return tokens_->access;
}

bool ApiClient::is_signed_in() const {
    std::lock_guard lock(tokens_mutex_);
    return tokens_.has_value();
}

std::optional<std::string> ApiClient::user_id() const {
    std::lock_guard lock(user_mutex_);
    return user_id_;
}

// Caller holds store_mutex_.
void ApiClient::save_tokens(const std::optional<Tokens>& tokens) {
    if (store_) {
        std::expected<void, secrets::SecretError> written;
        if (tokens) {
            std::string json = tokens_to_json(*tokens);
            written = store_->store(kTokensService, kTokensAccount, "Lorva session", json);
            secrets::wipe(json);
        } else {
            written = store_->clear(kTokensService, kTokensAccount);
        }
        // An unreachable Secret Service is not a write failure: the pair
        // simply lives in memory for this run.
        if (!written && written.error().kind == secrets::SecretError::Kind::Failed)
            log::warn(kTarget, "keychain write failed", {{"error", written.error().text}});
    }
    // Reached even when the keyring write failed, so memory follows the latest change. The lock is
    // taken only now, so readers of the token do not wait for the keyring.
    std::lock_guard lock(tokens_mutex_);
    tokens_ = tokens;
}

// Moving generation_ makes a refresh or me() begun under the previous sign-in drop its result.
// tokens_mutex_ is released before save_tokens, which takes it itself.
void ApiClient::set_tokens(std::optional<Tokens> tokens) {
    std::lock_guard store_lock(store_mutex_);
    {
        std::lock_guard lock(tokens_mutex_);
        ++generation_;
    }
    save_tokens(tokens);
}

// Besides what set_tokens does for an empty pair, this forgets the user id, with store_mutex_ held
// throughout so that a me() under way cannot put the id back in between.
void ApiClient::logout() {
    std::lock_guard store_lock(store_mutex_);
    {
        std::lock_guard lock(tokens_mutex_);
        ++generation_;
    }
    save_tokens(std::nullopt);
    std::lock_guard lock(user_mutex_);
    user_id_.reset();
}

ApiResult<void> ApiClient::refresh(const std::string& refused_access) { return refresh(refused_access, deadline()); }

// Renews the pair once for any number of callers refused with the same token. If two calls fail
// with token A, the first renews it to B while the second waits on refresh_mutex_, then sees B
// instead of A and returns success without a request.
ApiResult<void> ApiClient::refresh(const std::string& refused_access, Deadline deadline) {
    std::lock_guard refresh_lock(refresh_mutex_);
    std::string refresh_token;
    uint64_t generation;
    {
        std::lock_guard lock(tokens_mutex_);
        if (tokens_ && tokens_->access != refused_access) return {};  // renewed by another caller meanwhile
        if (!tokens_) return api_fail("not signed in");
        refresh_token = tokens_->refresh;
        // Read under the same lock as the refresh token, so the number belongs to the pair being
        // renewed.
        generation = generation_;
    }

    auto request = agent_request("POST", base_ + "/auth/refresh");
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json_text(nlohmann::json{{"refresh", refresh_token}});
    limit_to(request, deadline);
    secrets::wipe(refresh_token);
    auto response = http_.send(request);
    secrets::wipe(request.body);
    // No answer says nothing about the session, so the pair is kept and a later call can try
    // again.
    if (!response) return api_fail("could not refresh the session: " + response.error());

    // A sign-out or a new sign-in while the request was out wins over its
    // answer: the pair it renewed is no longer ours to store or clear.
    auto still_current = [&] {
        std::lock_guard lock(tokens_mutex_);
        return generation_ == generation;
    };
    const long status = response->status;
    if (status < 400) {
        auto answer = body_json(*response);
        Tokens renewed{string_member(answer, "access").value_or(""), string_member(answer, "refresh").value_or("")};
        // Checked before anything is saved, so an answer without an access token does not
        // overwrite the pair in use.
        if (renewed.access.empty()) return api_fail("refresh: empty access token");
        // The check and the save share one hold of store_mutex_; otherwise a sign-out could fall
        // between them and be undone by the save.
        std::lock_guard store_lock(store_mutex_);
        if (!still_current()) return api_fail("not signed in");
        save_tokens(renewed);
        return {};
    }
    if (status == 400 || status == 401 || status == 403) {
        ApiError expired{ApiError::Kind::SessionExpired,
                         "session expired, sign in again (http " + std::to_string(status) + ")", ""};
        bool ended = false;
        {
            std::lock_guard store_lock(store_mutex_);
            ended = still_current();
            // Cleared only if the refused pair is still the current sign-in; a newer one stays,
            // though this caller still gets SessionExpired.
            if (ended) save_tokens(std::nullopt);
        }
        // Called after store_mutex_ is released, so the callback can itself sign out;
        // refresh_mutex_ is still held, and other refreshes wait until it returns.
        if (ended && session_expired_) session_expired_(expired.text);
        return std::unexpected(std::move(expired));
    }
    // Other statuses, such as 429 or 503, do not end the session: the pair stays and nobody is
    // told.
    return api_fail("could not refresh the session: http " + std::to_string(status));
}

// Sends a single request and treats any HTTP status as a result; only a failed transfer is an
// error. A null body also leaves out Content-Type.
ApiResult<net::Response> ApiClient::send_once(std::string_view method, std::string_view path,
                                              std::string_view content_type, const std::string* body,
                                              const std::string& access, Deadline deadline) {
    auto request = agent_request(std::string(method), base_ + std::string(path));
    limit_to(request, deadline);
    request.headers.push_back({"Authorization", "Bearer " + access});
    if (body) {
        request.headers.push_back({"Content-Type", std::string(content_type)});
        request.body = *body;
    }
    auto response = http_.send(request);
    // front() is the Authorization header because agent_request adds none; a header pushed before
    // it would be wiped in its place.
    secrets::wipe(request.headers.front().value);
    if (!response) return api_fail(context(method, path) + ": " + response.error());
    return std::move(*response);
}

// The body may be sent twice, so the pointer must stay valid until this returns. Statuses below
// 400, redirects included, come back as success.
ApiResult<net::Response> ApiClient::exchange(std::string_view method, std::string_view path,
                                             std::string_view content_type, const std::string* body,
                                             TooManyRequests too_many, CallLimit limit) {
    const Deadline ends = deadline(limit);
    auto token = access();
    if (!token) return api_fail("not signed in");
    auto response = send_once(method, path, content_type, body, *token, ends);
    if (!response) return response;
    if (response->status == 401) {
        if (auto renewed = refresh(*token, ends); !renewed) return std::unexpected(renewed.error());
        // Read again rather than taken from refresh, since another caller may have done the
        // renewal; a sign-out in between leaves no token.
        token = access();
        if (!token) return api_fail("not signed in");
        // There is no third attempt: a second 401 falls through to the general error below.
        response = send_once(method, path, content_type, body, *token, ends);
        if (!response) return response;
    }
    if (token) secrets::wipe(*token);
    const long status = response->status;
    // A caller that passes another TooManyRequests value gets a 429 as a general error with the
    // status and the start of the body.
    if (status == 429 && too_many == TooManyRequests::RateLimited)
        return std::unexpected(ApiError{ApiError::Kind::RateLimited, context(method, path), "rate limited"});
    if (status >= 400)
        return api_fail(context(method, path) + ": http " + std::to_string(status) + ": " + first_chars(response->body, 200));
    return response;
}

ApiResult<nlohmann::json> ApiClient::authed(std::string_view method, std::string_view path,
                                            const std::optional<nlohmann::json>& body) {
    // Declared outside the if because exchange receives a pointer into it.
    std::optional<std::string> text;
    if (body) text = json_text(*body);
    auto response = exchange(method, path, "application/json", text ? &*text : nullptr, TooManyRequests::RateLimited,
                             CallLimit::Whole);
    if (!response) return std::unexpected(response.error());
    return body_json(*response);
}

ApiResult<RawAnswer> ApiClient::authed_raw(std::string_view method, std::string_view path,
                                           std::string_view content_type, const std::string* body,
                                           TooManyRequests too_many, CallLimit limit) {
    auto response = exchange(method, path, content_type, body, too_many, limit);
    if (!response) return std::unexpected(response.error());
    return RawAnswer{response->status, std::move(response->body)};
}

// Fetches the account and applies it only if the sign-in has not changed since the request began.
// A token renewal inside authed_raw does not count as a change.
ApiResult<Me> ApiClient::me(
    const std::function<void(const Me&, const std::optional<std::string>& user_id)>& while_current) {
    uint64_t generation;
    {
        std::lock_guard lock(tokens_mutex_);
        generation = generation_;
    }
    // Redirects are not followed, and a captive portal or proxy answers
    // with a page of its own: neither is an account with default values.
    auto raw = authed_raw("GET", "/me", "", nullptr);
    if (!raw) return std::unexpected(raw.error());
    // exchange lets 3xx through, so the range is checked again here.
    if (raw->status < 200 || raw->status > 299)
        return api_fail("GET /me: http " + std::to_string(raw->status) + ": " + first_chars(raw->body, 200));
    auto answer = parse_strict(raw->body, Duplicates::TopLevel);
    if (!answer) return api_fail("account response", answer.error());
    if (auto shape = account_shape(*answer); !shape) return api_fail("account response", shape.error());
    Me account = me_from_json(*answer);
    auto id = user_id_from_json(*answer);

    // The store lock keeps a sign-out out until the answer is applied, so
    // its own steps come after, never in between.
    std::lock_guard store_lock(store_mutex_);
    {
        std::lock_guard lock(tokens_mutex_);
        if (generation_ != generation)
            return std::unexpected(ApiError{ApiError::Kind::SignedOut, "signed out meanwhile", "GET /me"});
    }
    if (id) {
        std::lock_guard lock(user_mutex_);
        user_id_ = id;
    } else {
        // Reached when the service sent an empty id: the callback then gets the last known one, if
        // there is one.
        std::lock_guard lock(user_mutex_);
        id = user_id_;
    }
    // Runs under store_mutex_, so a sign-out on another thread waits for it; keep the callback
    // short.
    if (while_current) while_current(account, id);
    return account;
}

ApiResult<MeetingResp> ApiClient::create_meeting(std::optional<std::string> preset_id,
                                                 std::optional<std::string> source_lang,
                                                 const std::string& target_lang) {
    nlohmann::json body = {{"target_lang", target_lang}, {"platform_hint", "linux"}};
    // An empty preset or source language is left out of the body, the same as a missing one.
    if (preset_id && !preset_id->empty()) body["preset_id"] = *preset_id;
    if (source_lang && !source_lang->empty()) body["source_lang"] = *source_lang;
    const std::string text = json_text(body);
    auto answer = authed_raw("POST", "/meetings", "application/json", &text);
    if (!answer) return std::unexpected(answer.error());
    // An empty answer becomes null, which meeting_resp_from_json refuses with "invalid type: null,
    // expected struct MeetingResp".
    auto parsed = answer->status == 204 || answer->body.empty() ? Result<nlohmann::json>(nullptr)
                                                                : parse_strict(answer->body, Duplicates::TopLevel);
    if (!parsed) return api_fail("meeting response", parsed.error());
    return meeting_resp_from_json(*parsed);
}

ApiResult<MeetingEnd> ApiClient::end_meeting(std::string_view meeting_id, uint64_t duration_sec,
                                             const nlohmann::json& transcript) {
    auto id = path_segment(meeting_id);
    if (!id) return std::unexpected(id.error());
    nlohmann::json body = {{"duration_sec", duration_sec}};
    // An empty transcript, or one that is not an array, is left out and the meeting still ends.
    if (transcript.is_array() && !transcript.empty()) body["transcript"] = transcript;
    auto answer = authed("POST", "/meetings/" + *id + "/end", body);
    if (!answer) return std::unexpected(answer.error());
    // Missing or mistyped members do not fail the call: minutes_billed of 12.5 is not a whole
    // number and reads as 0.
    return MeetingEnd{string_member(*answer, "summary").value_or(""), int64_member(*answer, "minutes_billed").value_or(0)};
}

ApiResult<std::string> ApiClient::support_ticket(const std::string& subject, const std::string& message) {
    auto answer = authed("POST", "/support/tickets", nlohmann::json{{"subject", subject}, {"message", message}});
    if (!answer) return std::unexpected(answer.error());
    // An answer without an id still counts as success and gives an empty string.
    return string_member(*answer, "id").value_or("");
}

}  // namespace lorva::api
