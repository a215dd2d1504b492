// The update commands of the Settings screen. Both run as tasks: they block
// on the network and the disk. They keep nothing between calls: each one
// obtains the updater afresh from the application context (manifest
// address), the built-in public key and the running program.
#pragma once

#include <functional>

#include "lorva/lib/command.hpp"
#include "lorva/updater/updater.hpp"

namespace lorva::lib {

// No arguments. {"available", "version", "notes"}; a manifest that cannot be
// fetched or read counts as no update.
Reply check_update(AppState& state, const nlohmann::json& args);
// No arguments. Installs the newer version and restarts the program through
// the shell; only a failure is answered.
Reply install_update(AppState& state, const nlohmann::json& args);

// The bodies with the updater given; `restart` runs after a successful
// installation.
Reply check_update_with(const Result<updater::Updater>& updater);
Reply install_update_with(const Result<updater::Updater>& updater, const std::function<void()>& restart);

}  // namespace lorva::lib
