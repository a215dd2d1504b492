// The one request line a sign-in redirect brings back to the loopback
// listener, taken apart, and the percent-encoding used for the URLs and
// query values of both browser flows.
//
// This is a decoder of outside input (any local process or web page can
// reach the port), fuzzed by fuzz/fuzz_redirect_request. It is built by the
// fuzz build's clang as well, so it returns a variant, not std::expected,
// and includes no other project headers than lorva/utf8.hpp and
// lorva/percent.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lorva::google_auth {

// The three query parameters the listener looks at, each the decoded value
// of its last occurrence; an empty value counts as present.
struct RedirectParams {
    std::optional<std::string> value;  // the awaited parameter ("code", "handoff")
    std::optional<std::string> state;
    std::optional<std::string> error;
    bool operator==(const RedirectParams&) const = default;
};

// A line that cannot be a request: empty (the peer closed at once) or not
// UTF-8. The connection is dropped without an answer.
struct NotARequest {
    bool operator==(const NotARequest&) const = default;
};

using DecodedRequestLine = std::variant<RedirectParams, NotARequest>;

// Reads "GET /any/path?name=value&… HTTP/1.1": the target is the second of
// the words separated by white space, its query what follows the first "?".
// Names are compared exactly (not decoded); pieces without "=" are ignored.
DecodedRequestLine decode_request_line(std::string_view line, std::string_view awaited);

// Every byte except ASCII letters, digits and "-._~" becomes "%XX" (upper
// case hexadecimal).
std::string urlencode(std::string_view text);
// "+" becomes a space and "%XX" its byte; a "%" without two hexadecimal
// digits stays. The result is read as UTF-8, each malformed byte becoming
// U+FFFD.
std::string urldecode(std::string_view text);

}  // namespace lorva::google_auth
