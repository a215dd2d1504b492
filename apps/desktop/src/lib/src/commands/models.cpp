#include "lorva/lib/commands/models.hpp"

#include <memory>

#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/models/download.hpp"
#include "lorva/net/http.hpp"

namespace lorva::lib {

using nlohmann::json;
using nlohmann::ordered_json;

Reply models_status(AppState& state, const json&) {
    auto rows = ordered_json::array();
    for (const auto& row : models::list_status(state.data_dir)) rows.push_back(models::to_json(row));
    return rows;
}

Reply models_download(AppState& state, const json& args) {
    auto id = Args("models_download", args).text("id");
    if (!id) return fail(id.error());
    auto source = std::make_shared<models::Source>();
    source->client = net::Client(net::ClientSettings::from(state.config));
    if (shell::Shell* shell = state.shell)
        source->emit = [shell](const models::DownloadProgress& progress) { models::emit(*shell, progress); };
    if (auto started = models::download(std::move(source), *id, state.data_dir); !started)
        return fail(started.error());
    return ordered_json(nullptr);
}

Reply models_delete(AppState& state, const json& args) {
    auto id = Args("models_delete", args).text("id");
    if (!id) return fail(id.error());
    if (auto deleted = models::delete_model(state.data_dir, *id); !deleted) return fail(deleted.error());
    const models::Model* model = models::find(*id);
    // Held while the engine lets go, so that no session start loads the
    // file in between.
    state.local_model.with([&](std::optional<std::string>& loaded) {
        if (!loaded || !loaded->ends_with(model->file)) return;
        if (state.engine) state.engine->set_local_stt(nullptr);
        loaded.reset();
    });
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
