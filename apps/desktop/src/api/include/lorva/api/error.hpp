// Errors of the service client. The text is what the pages show and the log
// records; `cause` keeps the inner reason where an error wraps one (for
// example "meeting response" around the JSON reader's message). Callers
// branch on `kind`, never on the text.
#pragma once

#include <expected>
#include <string>

namespace lorva::api {

struct ApiError {
    enum class Kind {
        Other,
        RateLimited,  // the service answered 429; text "{method} {path}", cause "rate limited"
        SignedOut,    // the answer came after the sign-in it was asked under had ended
        SessionExpired,  // the service refused to renew the session; the pair is cleared
    };
    Kind kind = Kind::Other;
    std::string text;
    std::string cause;

    bool rate_limited() const { return kind == Kind::RateLimited; }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline std::unexpected<ApiError> api_fail(std::string text, std::string cause = {}) {
    return std::unexpected(ApiError{ApiError::Kind::Other, std::move(text), std::move(cause)});
}

}  // namespace lorva::api
