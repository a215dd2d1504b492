// The body of `get_me`, which hands the signed-in account to the pages. It
// runs as a task of the command table and blocks its worker for the request.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// No arguments. Null when signed out (nothing is sent), also when the
// sign-out came while the account was being read or the service refused to
// renew the expired session (no hook runs); {"offline":true}
// when reading the account fails (logged as the warning "get_me");
// otherwise the account for the pages, after the account hooks of `AppState`
// ran in the order identify → set_plan → apply_stealth and then, outside the
// service client's lock, the local data was claimed for its user id
// (`claim_local_data`).
Reply get_me(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
