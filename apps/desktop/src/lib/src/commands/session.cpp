#include "lorva/lib/commands/session.hpp"

#include "lorva/lib/app.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/lib/dispatcher.hpp"
#include "lorva/lib/session.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

}  // namespace

Reply start_session(AppState& state, const json& args) {
    Args a("start_session", args);
    auto target = a.text("targetLang");
    if (!target) return fail(target.error());
    auto source = a.optional_text("sourceLang");
    if (!source) return fail(source.error());
    auto preset = a.optional_text("presetId");
    if (!preset) return fail(preset.error());
    if (!state.app) return fail(std::string(kStateNotManaged));
    return null_reply(begin_session(
        state.app, {.target_lang = std::move(*target), .source_lang = std::move(*source), .preset_id = std::move(*preset)}));
}

Reply stop_session(AppState& state, const json&) {
    if (state.app) stop_session(state.app);
    return ordered_json(nullptr);
}

Reply pause_session(AppState& state, const json&) {
    if (state.app) state.app->with([](App& app) { pause_session(app); });
    return ordered_json(nullptr);
}

Reply resume_session(AppState& state, const json&) {
    if (state.app) state.app->with([](App& app) { resume_session(app); });
    return ordered_json(nullptr);
}

Reply engine_state(AppState& state, const json&) { return ordered_json(engine_state(state)); }

Reply set_session_languages(AppState& state, const json& args) {
    Args a("set_session_languages", args);
    auto target = a.text("targetLang");
    if (!target) return fail(target.error());
    auto source = a.optional_text("sourceLang");
    if (!source) return fail(source.error());
    return null_reply(set_session_languages(state, std::move(*target), std::move(*source)));
}

Reply regenerate(AppState& state, const json& args) {
    Args a("regenerate", args);
    auto id = a.text("id");
    if (!id) return fail(id.error());
    auto mode = a.text("mode");
    if (!mode) return fail(mode.error());
    regenerate(state, std::move(*id), *mode);
    return ordered_json(nullptr);
}

Reply request_suggestion(AppState& state, const json& args) {
    auto hint = Args("request_suggestion", args).optional_text("hint");
    if (!hint) return fail(hint.error());
    state.engine->request_suggestion(std::move(*hint));
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
