#include "lorva/lib/commands/support.hpp"

#include "lorva/audio/devices.hpp"
#include "lorva/audio/permissions.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"
#include "lorva/lib/emit.hpp"
#include "lorva/log.hpp"
#include "lorva/logfile/logfile.hpp"
#include "lorva/stt_route/stt_route.hpp"
#include "lorva/support/redact.hpp"
#include "lorva/utf8.hpp"
#include "lorva/version.hpp"

namespace lorva::lib {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLog = "support";

// The home folder as masking uses it: empty when unknown or not text.
std::string home_text(const Config& config) {
    if (!config.home || !utf8::valid(*config.home)) return {};
    return *config.home;
}

std::vector<support::FeatureSwitch> feature_switches(const settings::Features& f) {
    return {{"transcript", f.transcript},
            {"translation", f.translation},
            {"prompter", f.prompter},
            {"prompterAuto", f.prompter_auto},
            {"recording", f.recording}};
}

}  // namespace

support::Diagnostics collect_diagnostics(AppState& state) {
    const auto settings = state.settings.get();
    const bool paused = state.paused.get();
    const SessionState engine_state = state.session_state.get();
    const auto meeting = state.meeting.with([](const std::optional<ActiveMeeting>& m) {
        return m ? std::optional<std::pair<std::uint64_t, bool>>(
                       {static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::steady_clock::now() - m->started)
                                                       .count()),
                        m->preset_used})
                 : std::nullopt;
    });

    support::Diagnostics d;
    d.version_text = std::string(kVersion);
    d.session_state = meeting && paused ? "paused" : std::string(state_text(engine_state, false));
    if (meeting) d.session_secs = meeting->first;
    d.preset_in_use = meeting && meeting->second;

    const auto permissions = audio::query_permissions();
    d.mic_permission = std::string(audio::to_string(permissions.microphone));
    d.screen_permission = std::string(audio::to_string(permissions.system_audio));

    const bool model_present = stt_route::first_present_model(state.data_dir) != nullptr;
    d.speech_route = stt_route::status(settings.ai.stt_mode, model_present).effective;
    d.system_text = support::system_text();
    const auto errors = state.recent_errors.get();
    d.recent_errors.assign(errors.begin(), errors.end());
    d.microphone_name = audio::preferred_input_device().value_or("");

    d.feature_switches = feature_switches(settings.features);
    d.counterpart_lang = settings.languages.source;
    d.target_lang = settings.languages.target;
    d.speech_mode = settings.ai.stt_mode;
    d.usage_stats = settings.privacy.telemetry;

    const std::string home = home_text(state.config);
    if (auto dir = logfile::default_dir(state.config)) {
        const auto path = logfile::log_path(*dir);
        d.log_lines = support::log_tail(path, home);
        d.log_path = support::mask_home(path.string(), home);
    }
    return d;
}

Reply support_diagnostics(AppState& state, const json&) {
    return ordered_json(collect_diagnostics(state).render(support::kBudgetChars));
}

Reply support_send(AppState& state, const json& args) {
    Args a("support_send", args);
    auto report = a.text("report");
    if (!report) return fail(report.error());
    auto doing = a.optional_text("doing");
    if (!doing) return fail(doing.error());

    if (!state.api->is_signed_in()) return fail("sign in first: a report is filed against your account");
    const auto what = utf8::trim(*report);
    if (what.empty()) return fail("write what happened first");
    std::string body = "What happened:\n" + std::string(what) + "\n";
    if (doing->has_value())
        if (auto done = utf8::trim(**doing); !done.empty()) body += "\nWhat I was doing:\n" + std::string(done) + "\n";

    const auto diagnostics = collect_diagnostics(state);
    const auto subject =
        "Desktop report \u00B7 " + diagnostics.version_text + " \u00B7 " + diagnostics.system_text;
    const auto message = support::compose(body, diagnostics);
    auto ticket = state.api->support_ticket(subject, message);
    if (ticket) {
        log::info(kLog, "problem report sent", {{"ticket", *ticket}, {"chars", utf8::count(message)}});
        return ordered_json{{"id", *ticket}, {"rateLimited", false}};
    }
    if (ticket.error().rate_limited()) {
        log::info(kLog, "problem report refused: five per hour per account");
        return ordered_json{{"id", ""}, {"rateLimited", true}};
    }
    return fail(ticket.error().text);
}

}  // namespace lorva::lib
