// The application's shared state for the whole run: owned by the run loop and
// handed to every command body by reference (there is no global copy).
//
// Start-up fills every member before the first command runs and does not
// replace them afterwards, so reading a member needs no lock; what changes
// during the run guards itself (the service client, the history and the
// preset-name cache each have their own locks, the usage-event client is a
// thread-safe handle). A command body may use any member from any thread.
#pragma once

#include <memory>
#include <optional>

#include "lorva/api/client.hpp"
#include "lorva/api/presets.hpp"
#include "lorva/byok/byok.hpp"
#include "lorva/history/history.hpp"
#include "lorva/lib/account_hooks.hpp"
#include "lorva/telemetry/telemetry.hpp"

namespace lorva::lib {

struct AppState {
    // The one client of the service, with the signed-in user's tokens.
    std::shared_ptr<api::ApiClient> api;
    // Preset id → name, written by `presets_list` and `presets_save`, read
    // by the session start.
    api::PresetNames preset_names;
    // Called by `get_me` once the account is known.
    AccountHooks account_hooks;
    // The meeting history (a private in-memory one when the file cannot be
    // opened).
    std::shared_ptr<history::History> history;
    // The usage-event client; absent until start-up has started it.
    std::optional<telemetry::Telemetry> telemetry;
    // The keyring items of provider keys.
    std::optional<byok::Keychain> keychain;
};

}  // namespace lorva::lib
