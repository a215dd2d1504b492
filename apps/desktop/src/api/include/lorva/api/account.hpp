// The records the account, meeting and token requests carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/api/error.hpp"
#include "lorva/error.hpp"

namespace lorva::api {

// The session token pair. Neither token is checked for form or expiry here.
// Copies are wiped when dropped.
struct Tokens {
    std::string access;
    std::string refresh;

    Tokens() = default;
    Tokens(std::string a, std::string r) : access(std::move(a)), refresh(std::move(r)) {}
    Tokens(const Tokens&) = default;
    Tokens& operator=(const Tokens&) = default;
    ~Tokens();
    bool operator==(const Tokens& o) const { return access == o.access && refresh == o.refresh; }
};

// The keyring form: {"access":…,"refresh":…}, compact, in that order.
std::string tokens_to_json(const Tokens& tokens);
// Strict read-back: an object with both members as strings, no key twice;
// further keys are ignored. Anything else is unreadable.
std::optional<Tokens> tokens_from_json(std::string_view text);

// The account as "/me" describes it.
struct Me {
    std::string email;
    std::string plan = "free";
    int64_t minutes_used = 0;
    int64_t minutes_limit = 40;
    std::optional<std::string> period_end;
    bool operator==(const Me&) const = default;
};

// Whether "/me"'s answer holds an account: an object whose "user" is an
// object with the strings "id" and "email", and whose "entitlement", when
// there is one, is an object. Otherwise why not.
Status account_shape(const nlohmann::json& answer);
// Reads "/me"'s answer; missing or mistyped members take their defaults.
Me me_from_json(const nlohmann::json& answer);
// The user id of "/me"'s answer when it is a non-empty string.
std::optional<std::string> user_id_from_json(const nlohmann::json& answer);
// For the pages: email, plan, minutesUsed, minutesLimit, periodEnd (or null).
nlohmann::ordered_json me_to_page_json(const Me& me);

struct MeetingResp {
    std::string meeting_id;
    std::string ws_url;
    std::string ws_token;
    bool operator==(const MeetingResp&) const = default;
};

// An object with the three strings (no member twice), or an array of the
// three strings in order. Otherwise the error "meeting response" with the
// reader's message as its cause.
ApiResult<MeetingResp> meeting_resp_from_json(const nlohmann::json& answer);

struct MeetingEnd {
    std::string summary;
    int64_t minutes_billed = 0;
};

}  // namespace lorva::api
