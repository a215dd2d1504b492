#include "lorva/lib/commands/telemetry.hpp"

#include "lorva/crash/crash.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/telemetry/events.hpp"

namespace lorva::lib {

using nlohmann::json;
using nlohmann::ordered_json;

Reply track_upgrade_clicked(AppState& state, const json& args) {
    auto surface = Args("track_upgrade_clicked", args).text("surface");
    if (!surface) return fail(surface.error());
    if (state.telemetry) telemetry::events::upgrade_clicked(*state.telemetry, *surface);
    return ordered_json(nullptr);
}

Reply report_error(AppState&, const json& args) {
    Args a("report_error", args);
    auto kind = a.text("kind");
    if (!kind) return fail(kind.error());
    auto name = a.optional_text("name");
    if (!name) return fail(name.error());
    auto location = a.optional_text("location");
    if (!location) return fail(location.error());
    auto props = a.optional_value("props");
    if (!props) return fail(props.error());
    crash::report_ui_error(*kind, *name, *location, *props);
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
