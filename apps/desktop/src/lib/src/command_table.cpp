#include "lorva/lib/command_table.hpp"

#include <algorithm>
#include <array>

#include "lorva/lib/commands/account.hpp"
#include "lorva/lib/commands/byok.hpp"
#include "lorva/lib/commands/history.hpp"
#include "lorva/lib/commands/presets.hpp"
#include "lorva/lib/commands/telemetry.hpp"

namespace lorva::lib {
namespace {

constexpr auto kTable = std::to_array<CommandEntry>({
    {"byok_delete_key", byok_delete_key},
    {"byok_list", byok_list},
    {"byok_set_key", byok_set_key},
    {"files_delete", files_delete},
    {"files_list", files_list},
    {"files_upload", files_upload},
    {"get_me", get_me},
    {"history_clear", history_clear},
    {"history_delete", history_delete},
    {"history_export", history_export},
    {"history_get", history_get},
    {"history_list", history_list},
    {"history_name_speaker", history_name_speaker},
    {"history_search", history_search},
    {"history_set_accepted", history_set_accepted},
    {"presets_delete", presets_delete},
    {"presets_list", presets_list},
    {"presets_save", presets_save},
    {"report_error", report_error},
    {"track_upgrade_clicked", track_upgrade_clicked},
});
static_assert(std::ranges::is_sorted(kTable, {}, &CommandEntry::name));

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

Command find_command(std::string_view name) {
    auto it = std::ranges::lower_bound(kTable, name, {}, &CommandEntry::name);
    return it != kTable.end() && it->name == name ? it->body : nullptr;
}

Reply invoke(AppState& state, std::string_view name, const nlohmann::json& args) {
    Command body = find_command(name);
    if (!body) return fail(unknown_command(name));
    return body(state, args);
}

}  // namespace lorva::lib
