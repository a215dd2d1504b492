// The bodies of the on-device speech-model commands of the onboarding and
// settings screens (lorva/models/download.hpp does the work).
#pragma once

#include "lorva/lib/command.hpp"

namespace lorva::lib {

// [{"id", "name", "sizeBytes", "downloaded", "path"}], one per catalogue
// model in catalogue order.
Reply models_status(AppState& state, const nlohmann::json& args);
// id: string. Starts the download and returns null at once; progress and the
// outcome come as "model_download" events. Fails with "unknown model {id}".
Reply models_download(AppState& state, const nlohmann::json& args);
// id: string. Removes the model's files; when the engine has that file
// loaded, it drops it. Null, or "unknown model {id}" / "delete {path}: …".
Reply models_delete(AppState& state, const nlohmann::json& args);

}  // namespace lorva::lib
