// The bodies of the sign-in commands: the e-mail code, the providers on
// offer, Google and Apple through the browser, and sign-out.
//
// `auth_request_code`, `auth_verify`, `auth_providers`, `auth_google` and
// `auth_apple` run as tasks and block their worker; the two browser flows
// move to a blocking thread of the shell (`Shell::run_blocking`) for up to
// kBrowserSignInLimit and the exchanges after it. `auth_google_available`
// runs in the dispatcher; `auth_logout` on the control worker, as it waits
// on the history and the keyring.
//
// Every successful sign-in ends with the same steps: the local data is
// claimed for the account (`claim_local_data`, when it had a user id), the
// user id identifies the usage events, the account's plan becomes
// their base property "plan", the event "sign_in_completed" is sent with the
// method, and the account goes to the page.
#pragma once

#include <chrono>
#include <string>

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// How long a browser sign-in waits for the redirect.
inline constexpr std::chrono::seconds kBrowserSignInLimit{180};

// {"email"}: null, or the text of the request.
Reply auth_request_code(AppState& state, const nlohmann::json& args);
// {"email", "code"}: the account, or the exchange's text.
Reply auth_verify(AppState& state, const nlohmann::json& args);
// {"google", "apple"}: each true when the service offers it (Google also
// only when this build's client is configured); both false when the service
// cannot be asked.
Reply auth_providers(AppState& state, const nlohmann::json& args);
// Whether this build's Google client is configured; the service is not asked.
Reply auth_google_available(AppState& state, const nlohmann::json& args);
// No arguments: the account, or the flow's text ("google sign-in: …" when
// the blocking worker itself failed).
Reply auth_google(AppState& state, const nlohmann::json& args);
Reply auth_apple(AppState& state, const nlohmann::json& args);
// Signs out locally, in this order: the token pair, the history (a failure
// only logs the warning "history: could not clear on sign out"), the
// provider keys in the keyring, a new anonymous usage id, the plan "free".
// Never fails; answers null.
Reply auth_logout(AppState& state, const nlohmann::json& args);

// Makes this computer's meetings and provider keys `user_id`'s, recorded in
// "settings.json" (`settings::DataAccount`), while `user_id` is the account
// signed in. When they were recorded as another account's, its provider
// keys are removed at once and the meetings started until then are owed;
// every claim clears what is still owed and nothing else, so what this
// account made since stays. A history that cannot be cleared logs "history:
// could not clear for another account", tells the pages with the error
// event "history_not_cleared" and is that error. Nothing without a data
// folder. Takes `AppState::local_data` and blocks on the history, the
// keyring and the settings file: never call it under a lock of the service
// client.
Status claim_local_data(AppState& state, const std::string& user_id);

}  // namespace lorva::lib
