// Small encoding and crypto helpers of the test service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorva::test_service {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nullopt on anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);  // no padding

std::string random_bytes(std::size_t n);
std::string random_token(std::size_t n_bytes);  // base64url of n random bytes
std::string sha256(std::string_view bytes);

std::string percent_decode(std::string_view text, bool plus_is_space);
std::string percent_encode(std::string_view text);  // keeps unreserved characters

bool valid_utf8(std::string_view text);

}  // namespace lorva::test_service
