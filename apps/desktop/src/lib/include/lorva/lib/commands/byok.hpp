// The bodies of the provider-key commands. They run as tasks of the command
// table and make their keyring and service calls on the task's worker; the
// key text is never logged and is wiped once sealed.
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// No arguments. Signed out: an empty list. Otherwise the service's rows, each
// marked `local` when a keyring item exists, plus a row for every known
// provider held only in the keyring, sorted by provider.
Reply byok_list(AppState& state, const nlohmann::json& args);
// provider, key: string. Trims the key, keeps it in the keyring, then seals
// it to the service's public key and uploads it; answers the service's row,
// marked `local` as `byok_list` would mark it (the key is in the keyring now).
// A failure after the keyring step leaves the keyring item in place.
Reply byok_set_key(AppState& state, const nlohmann::json& args);
// provider: string. Removes the keyring item, then (when signed in) the
// service's copy; a failure at the service is only logged. Answers null.
Reply byok_delete_key(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
