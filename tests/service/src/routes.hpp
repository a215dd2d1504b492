// The HTTP side of the test service: one function per group of routes. Each
// returns nullopt when the request is not one of its routes.
#pragma once

#include <optional>

#include "state.hpp"

namespace lorva::test_service {

// Records the request (outside the control prefix), applies scripted
// overrides and hands it to the route groups below; 404 when none matches.
Response dispatch(State& state, const Request& request);

// The service's own routes, without recording or overrides.
Response dispatch_routes(State& state, const Request& request);
// A fresh token pair for an account (created when new): {access, refresh, user_id}.
nlohmann::json new_session(State& state, const std::string& email);

std::optional<Response> control_routes(State& state, const Request& request);
std::optional<Response> api_routes(State& state, const Request& request);
std::optional<Response> telemetry_routes(State& state, const Request& request);
std::optional<Response> google_routes(State& state, const Request& request);

// Reply helpers.
Response json_reply(unsigned status, const nlohmann::json& body);
Response error_reply(unsigned status, std::string_view message);
Response empty_reply(unsigned status);
// Parses a JSON request body; nullopt when it is not JSON.
std::optional<nlohmann::json> json_body(const Request& request);

inline constexpr std::string_view kControlPrefix = "/__control/";

}  // namespace lorva::test_service
