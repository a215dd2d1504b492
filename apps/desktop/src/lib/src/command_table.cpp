/*
 * Maps the command names the pages call to the functions that answer them. The table is fixed at
 * compile time and sorted by name, which lets find_command use a binary search; the assertions
 * below stop the build if that order is broken. invoke looks a name up and calls its body, or
 * answers with an error reply when there is none.
 */
#include "lorva/lib/command_table.hpp"

#include <algorithm>
#include <array>

#include "lorva/lib/commands/account.hpp"
#include "lorva/lib/commands/audio.hpp"
#include "lorva/lib/commands/auth.hpp"
#include "lorva/lib/commands/byok.hpp"
#include "lorva/lib/commands/history.hpp"
#include "lorva/lib/commands/models.hpp"
#include "lorva/lib/commands/overlay.hpp"
#include "lorva/lib/commands/presets.hpp"
#include "lorva/lib/commands/session.hpp"
#include "lorva/lib/commands/settings.hpp"
#include "lorva/lib/commands/shell.hpp"
#include "lorva/lib/commands/speech.hpp"
#include "lorva/lib/commands/support.hpp"
#include "lorva/lib/commands/telemetry.hpp"
#include "lorva/lib/commands/updates.hpp"

namespace lorva::lib {
namespace {

// A Now body runs inside the dispatcher call, on the main thread, so one that may wait has to hand
// the waiting on, as request_microphone_permission does.
constexpr Run Now = Run::Now;
constexpr Run Task = Run::Task;
constexpr Run Control = Run::Control;
constexpr Run Launch = Run::Launch;

// A row has either a plain body or, with nullptr in its place, a window body in the fifth field,
// which is also given the calling window. Such a row must spell out the fourth field to reach the
// fifth.
constexpr auto kTable = std::to_array<CommandEntry>({
    {"audio_test_start", Now, audio_test_start},
    {"audio_test_stop", Now, audio_test_stop},
    {"auth_apple", Task, auth_apple},
    {"auth_google", Task, auth_google},
    {"auth_google_available", Now, auth_google_available},
    {"auth_logout", Control, auth_logout},
    {"auth_providers", Task, auth_providers},
    {"auth_request_code", Task, auth_request_code},
    {"auth_verify", Task, auth_verify},
    {"byok_delete_key", Task, byok_delete_key},
    {"byok_list", Task, byok_list},
    {"byok_set_key", Task, byok_set_key},
    {"check_update", Task, check_update},
    {"engine_state", Now, engine_state},
    {"files_delete", Task, files_delete},
    {"files_list", Task, files_list},
    {"files_upload", Task, files_upload},
    {"get_me", Task, get_me},
    {"get_settings", Now, get_settings},
    {"history_clear", Task, history_clear},
    {"history_delete", Task, history_delete},
    {"history_export", Task, history_export},
    {"history_get", Task, history_get},
    {"history_list", Task, history_list},
    {"history_name_speaker", Task, history_name_speaker},
    {"history_search", Task, history_search},
    {"history_set_accepted", Task, history_set_accepted},
    {"install_update", Task, install_update, false},
    {"list_audio_devices", Task, list_audio_devices},
    {"models_delete", Now, models_delete},
    {"models_download", Now, models_download},
    {"models_status", Now, models_status},
    {"open_external", Launch, open_external},
    {"open_permission_settings", Launch, open_permission_settings},
    {"overlay_interactive", Now, overlay_interactive},
    {"overlay_set_regions", Now, nullptr, true, overlay_set_regions},
    {"pause_session", Now, pause_session},
    {"permissions_status", Task, permissions_status},
    {"presets_delete", Task, presets_delete},
    {"presets_list", Task, presets_list},
    {"presets_save", Task, presets_save},
    {"regenerate", Now, regenerate},
    {"report_error", Now, report_error},
    {"request_microphone_permission", Now, request_microphone_permission},
    {"request_suggestion", Now, request_suggestion},
    {"reset_overlay_layout", Now, reset_overlay_layout},
    {"restart_app", Now, restart_app, false},
    {"resume_session", Now, resume_session},
    {"save_overlay_bounds", Now, nullptr, true, save_overlay_bounds},
    {"set_feature", Now, set_feature},
    {"set_input_device", Now, set_input_device},
    {"set_overlay_interactive", Now, set_overlay_interactive},
    {"set_overlay_opacity", Now, set_overlay_opacity},
    {"set_session_languages", Now, set_session_languages},
    {"set_settings", Now, set_settings},
    {"set_stealth", Now, set_stealth},
    {"start_session", Task, start_session},
    {"stop_session", Control, stop_session},
    {"stt_status", Now, stt_status},
    {"support_diagnostics", Task, support_diagnostics},
    {"support_send", Task, support_send},
    {"track_upgrade_clicked", Now, track_upgrade_clicked},
});
// Adding or removing a command means changing this number too, so a row lost by accident stops the
// build.
static_assert(kTable.size() == 62);
// The order is by character code, with a shorter name before its extensions: "auth_google" comes
// before "auth_google_available".
static_assert(std::ranges::is_sorted(kTable, {}, &CommandEntry::name));
// Comparing neighbours finds all duplicates only because the table is sorted.
static_assert(std::ranges::adjacent_find(kTable, {}, &CommandEntry::name) == kTable.end());

}  // namespace

// The span views static storage, so it and the entries stay valid for the whole run.
std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
    // Finds the first name not less than the one asked for, which need not be a match: "auth"
    // lands on "auth_apple" and is refused by the comparison below. A name past the last row gives
    // end(), which must be tested before `it` is read.
    auto it = std::ranges::lower_bound(kTable, name, {}, &CommandEntry::name);
    if (it == kTable.end() || it->name != name || (it->body == nullptr && it->window_body == nullptr)) return nullptr;
    return &*it;
}

// Calls the body directly on the caller's thread and does not look at the entry's Run value;
// honouring that is up to the caller.
Reply invoke(AppState& state, std::string_view name, const nlohmann::json& args, std::string_view window) {
    const CommandEntry* entry = find_command(name);
    if (entry == nullptr) return fail(unknown_command(name));
    // find_command has already refused rows with neither body, so window_body is set whenever body
    // is null.
    return entry->body ? entry->body(state, args) : entry->window_body(state, args, window);
}

}  // namespace lorva::lib
