// Strict and tolerant readers for the service's JSON answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"
#include "lorva/json_read.hpp"

namespace lorva::api {

// Parses JSON text in one linear pass, refusing an object that holds a key
// twice where `where` says (Anywhere or TopLevel). The error is the reader's
// message.
Result<nlohmann::json> parse_strict(std::string_view text, Duplicates where = Duplicates::Anywhere);

// The member as a string, if it is one.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// The member as a whole number in the signed 64-bit range, if it is one:
// fractions (12.5) and numbers past the range (2^63) do not count.
std::optional<int64_t> int64_member(const nlohmann::json& object, const char* key);

}  // namespace lorva::api
