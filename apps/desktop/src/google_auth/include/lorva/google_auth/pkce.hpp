// The proof key (RFC 7636, method S256) and the state value of one Google
// sign-in attempt.
#pragma once

#include <string>
#include <string_view>

#include "lorva/error.hpp"

namespace lorva::google_auth {

// Base64url without padding (RFC 4648, "-" and "_").
std::string base64url(std::string_view bytes);
// 32 bytes from the system's secure random source, base64url: 43
// characters. Used for the code verifier and for the state.
Result<std::string> random_token();
// The SHA-256 digest of the verifier's characters, base64url.
std::string code_challenge(std::string_view verifier);

}  // namespace lorva::google_auth
