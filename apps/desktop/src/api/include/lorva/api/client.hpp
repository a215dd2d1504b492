// The one client of the service's HTTPS API.
//
// It holds the base URL, the signed-in user's token pair and user id; sends
// every authenticated request with a Bearer token; renews the pair once when
// the service answers 401 and repeats the request once; and keeps the pair in
// the system keyring (service "me.lorva.desktop", account "tokens") so that
// the user stays signed in from one run to the next. When no Secret Service
// can be reached the pair lives in memory for the run; it is never written
// to a plain file and never logged.
//
// Every operation blocks the calling thread (a command task, a sign-in worker
// or the end-of-meeting thread) and is safe from any thread. Locks: the
// refresh lock is taken before the store lock, and the store lock before the
// tokens lock; the tokens and user-id locks are never held across a request,
// the store lock only around keyring calls and `me`'s account step.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/api/account.hpp"
#include "lorva/api/error.hpp"
#include "lorva/clock.hpp"
#include "lorva/net/http.hpp"
#include "lorva/secrets/secret_store.hpp"

namespace lorva::api {

// Presets and their files (lorva/api/presets.hpp), provider keys
// (lorva/api/provider_keys.hpp).
struct Preset;
struct ContextFile;
struct ByokKey;
// What tells the sign-in exchanges apart (sign_in.cpp).
struct SignInRoute;

inline constexpr std::string_view kTokensService = "me.lorva.desktop";
inline constexpr std::string_view kTokensAccount = "tokens";

// The largest answer the service client reads (every answer is JSON).
inline constexpr std::size_t kJsonAnswerCap = std::size_t{4} << 20;
// Below this speed for the read limit an exchange ends.
inline constexpr std::size_t kAgentMinBytesPerSecond = 1024;
// The longest a JSON call may take, its refresh and repeat included: room
// for the read limit after connecting. An answer trickled just above the
// lowest speed ends here rather than after many minutes.
inline constexpr std::chrono::milliseconds kJsonCallLimit = std::chrono::seconds(150);

// How every request of this module is sent through the client's agent: connect
// within 10 s; give up when the body is not taken for 60 s, no answer comes
// for 120 s or the exchange stays below kAgentMinBytesPerSecond for 120 s;
// answers up to kJsonAnswerCap. No overall deadline here: the client's JSON
// calls set their own (kJsonCallLimit), uploads have none.
net::Request agent_request(std::string method, std::string url);

// An answer as it came, for the callers that need more than its JSON.
struct RawAnswer {
    long status = 0;
    std::string body;
};

// Which sign-in providers the service offers ("/auth/providers").
struct ProviderFlags {
    bool google = false;
    bool apple = false;
    bool operator==(const ProviderFlags&) const = default;
};

// How an answer of 429 is classified: as the rate-limited kind, or like any
// other status of 400 or above (uploads).
enum class TooManyRequests { RateLimited, PlainError };

// Whether a call ends at the client's call limit (JSON calls) or takes as
// long as it keeps moving above the lowest speed (an upload on a slow link).
enum class CallLimit { Whole, None };

// A path segment made from an id: percent-encoded, and "", "." or ".."
// refused so that an id can never reach another route.
ApiResult<std::string> path_segment(std::string_view id);

class ApiClient {
public:
    // Loads the pair from the keyring (a missing or unreadable item means
    // signed out, silently; an item in a locked keyring means signed out for
    // this run, with the warning "keyring is locked, …", and the item is left
    // alone) and logs "api client ready". Trailing "/" are
    // removed from the base URL. Every request goes through one HTTP agent
    // with `http` (from the Config at start-up). Each JSON call, with its
    // refresh and repeat, ends within `call_limit` (tests shorten it).
    ApiClient(std::string base_url, std::shared_ptr<secrets::SecretStore> store, net::ClientSettings http = {},
              std::chrono::milliseconds call_limit = kJsonCallLimit);

    const std::string& base() const { return base_; }
    std::optional<std::string> access() const;
    bool is_signed_in() const;
    std::optional<std::string> user_id() const;

    // Keyring first, then memory. A keyring failure is logged as
    // "keychain write failed"; memory changes all the same.
    void set_tokens(std::optional<Tokens> tokens);
    // Signs out locally; the service is not told. A refresh still in flight
    // cannot bring the pair back.
    void logout();

    // Renews the pair once, unless another caller already did since
    // `refused_access` was refused. A refusal (400, 401, 403) clears the
    // pair and is the error of kind SessionExpired.
    ApiResult<void> refresh(const std::string& refused_access);
    // Called with the error's text each time a refused renewal ends the
    // sign-in it was asked under (not one already signed out or replaced),
    // on the calling thread, holding only the refresh lock: it must not call
    // into this client. Set once during the set-up, before any request.
    void on_session_expired(std::function<void(const std::string& text)> told);

    // One authenticated request with one refresh-and-retry. The value is the
    // answer's JSON, or null for 204, an empty body or a body that is not JSON.
    ApiResult<nlohmann::json> authed(std::string_view method, std::string_view path,
                                     const std::optional<nlohmann::json>& body = std::nullopt);
    // The same exchange with a body of any type, giving the raw answer of a
    // status below 400 (uploads, strict readers).
    ApiResult<RawAnswer> authed_raw(std::string_view method, std::string_view path, std::string_view content_type,
                                    const std::string* body,
                                    TooManyRequests too_many = TooManyRequests::RateLimited,
                                    CallLimit limit = CallLimit::Whole);

    // GET "/me". Only a 2xx answer holding an account (account_shape) is
    // one; anything else (a redirect, an HTML page, `{}`) is the error
    // "account response". The answer counts
    // only while the sign-in it was asked under lasts: then a non-empty user
    // id is stored and `while_current` runs with the account, the sign-in held (a sign-out or new sign-in waits for it,
    // so it must not call back into this client). An answer that arrives
    // after a sign-out or another sign-in changes nothing and is the error
    // of kind SignedOut.
    ApiResult<Me> me(const std::function<void(const Me&, const std::optional<std::string>& user_id)>& while_current = {});
    // POST "/meetings". Empty preset id or source language are left out.
    ApiResult<MeetingResp> create_meeting(std::optional<std::string> preset_id, std::optional<std::string> source_lang,
                                          const std::string& target_lang);
    // POST "/meetings/{id}/end"; `transcript` is a JSON array of lines,
    // sent only when it holds at least one.
    ApiResult<MeetingEnd> end_meeting(std::string_view meeting_id, uint64_t duration_sec,
                                      const nlohmann::json& transcript = nlohmann::json());
    // POST "/support/tickets"; the ticket id, possibly empty.
    ApiResult<std::string> support_ticket(const std::string& subject, const std::string& message);

    // Presets and their context files (defined in presets.cpp).
    ApiResult<std::vector<Preset>> presets_list();
    ApiResult<Preset> preset_save(const Preset& preset);
    ApiResult<void> preset_delete(std::string_view id);
    ApiResult<std::vector<ContextFile>> files_list(std::string_view preset_id);
    // The multipart upload of one local file; sizes and type are checked
    // before anything is sent. The boundary comes from `clock`'s wall time.
    ApiResult<ContextFile> file_upload(std::string_view preset_id, const std::string& path,
                                       const Clock& clock = *real_clock());
    ApiResult<void> file_delete(std::string_view preset_id, std::string_view file_id);

    // Provider keys at the service (defined in provider_keys.cpp). The key
    // itself only ever travels sealed, as `ciphertext`.
    // GET "/byok/pubkey": the service's public key, once its envelope is
    // known to be the one this build seals (kEnvelopeAlg).
    ApiResult<std::string> byok_pubkey();
    // GET "/byok/keys": the service's rows, in its order.
    ApiResult<std::vector<ByokKey>> byok_list();
    // PUT "/byok/keys".
    ApiResult<ByokKey> byok_put(std::string_view provider, const std::string& ciphertext);
    // DELETE "/byok/keys/{provider}".
    ApiResult<void> byok_delete(std::string_view provider);

    // Sign-in (defined in sign_in.cpp): plain requests through the agent,
    // without a bearer token. The three exchanges store the service's pair
    // with `set_tokens` and then read the account with `me`; when that read
    // fails the pair stays stored. `device_name` goes into the device object
    // (lorva/api/device.hpp).
    // POST "/auth/magic": the service e-mails a one-time code to `email`.
    ApiResult<void> request_code(const std::string& email);
    // POST "/auth/magic/verify".
    ApiResult<Me> verify(const std::string& email, const std::string& code, const std::string& device_name);
    // GET "/auth/providers"; a flag is set only when the service says true.
    ApiResult<ProviderFlags> providers();
    // POST "/auth/google" with Google's id token.
    ApiResult<Me> google_sign_in(const std::string& id_token, const std::string& device_name);
    // POST "/auth/apple/exchange" with the handoff of the Apple redirect.
    ApiResult<Me> apple_exchange(const std::string& handoff, const std::string& device_name);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    // Now plus the call limit, or no deadline at all.
    Deadline deadline(CallLimit limit = CallLimit::Whole) const;
    ApiResult<void> refresh(const std::string& refused_access, Deadline deadline);
    ApiResult<net::Response> send_plain(std::string_view method, std::string_view path,
                                        const std::optional<nlohmann::json>& body);
    ApiResult<Me> sign_in_exchange(const SignInRoute& route, const nlohmann::json& body);
    ApiResult<net::Response> send_once(std::string_view method, std::string_view path, std::string_view content_type,
                                       const std::string* body, const std::string& access, Deadline deadline);
    ApiResult<net::Response> exchange(std::string_view method, std::string_view path, std::string_view content_type,
                                      const std::string* body, TooManyRequests too_many, CallLimit limit);
    void save_tokens(const std::optional<Tokens>& tokens);

    std::string base_;
    std::shared_ptr<secrets::SecretStore> store_;
    const net::Client http_;
    const std::chrono::milliseconds call_limit_;

    std::function<void(const std::string&)> session_expired_;
    std::mutex refresh_mutex_;       // held for a whole refresh; guards no data
    std::mutex store_mutex_;         // keyring + memory change as one step
    mutable std::mutex tokens_mutex_;
    std::optional<Tokens> tokens_;
    uint64_t generation_ = 0;        // bumped by every change not made by refresh
                                     // (a sign-in, a sign-out)
    mutable std::mutex user_mutex_;
    std::optional<std::string> user_id_;
};

}  // namespace lorva::api
