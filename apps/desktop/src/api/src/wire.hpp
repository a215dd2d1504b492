// How the client's requests and answers are read and written, shared by its
// source files (defined in client.cpp).
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "lorva/net/http.hpp"

namespace lorva::api::wire {

// The first `n` characters of a body read as text; a body that is not UTF-8
// cannot be read as text and counts as empty.
std::string first_chars(const std::string& body, std::size_t n);
// The answer's JSON; null for 204, an empty body or a body that is not JSON.
nlohmann::json body_json(const net::Response& response);
// A request body; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json& value);

}  // namespace lorva::api::wire
