#include "lorva/lib/commands/history.hpp"

#include "lorva/history/history.hpp"
#include "lorva/history/records.hpp"
#include "lorva/lib/app_state.hpp"
#include "lorva/lib/args.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

Reply history_list(AppState& state, const json& args) {
    Args a("history_list", args);
    auto limit = a.optional_uint32("limit");
    if (!limit) return fail(limit.error());
    auto cursor = a.optional_text("cursor");
    if (!cursor) return fail(cursor.error());
    auto briefs = state.history->list(view(*cursor), *limit);
    if (!briefs) return fail(briefs.error());
    return history::to_json(*briefs);
}

Reply history_get(AppState& state, const json& args) {
    auto id = Args("history_get", args).text("id");
    if (!id) return fail(id.error());
    auto record = state.history->get(*id);
    if (!record) return fail(record.error());
    return *record ? history::to_json(**record) : ordered_json(nullptr);
}

Reply history_search(AppState& state, const json& args) {
    Args a("history_search", args);
    auto q = a.text("q");
    if (!q) return fail(q.error());
    auto limit = a.optional_uint32("limit");
    if (!limit) return fail(limit.error());
    auto hits = state.history->search(*q, *limit);
    if (!hits) return fail(hits.error());
    return history::to_json(*hits);
}

Reply history_delete(AppState& state, const json& args) {
    auto id = Args("history_delete", args).text("id");
    if (!id) return fail(id.error());
    return null_reply(state.history->delete_meeting(*id));
}

Reply history_clear(AppState& state, const json&) { return null_reply(state.history->clear()); }

Reply history_name_speaker(AppState& state, const json& args) {
    Args a("history_name_speaker", args);
    auto meeting_id = a.text("meetingId");
    if (!meeting_id) return fail(meeting_id.error());
    auto speaker = a.text("speaker");
    if (!speaker) return fail(speaker.error());
    auto name = a.text("name");
    if (!name) return fail(name.error());
    return null_reply(state.history->name_speaker(*meeting_id, *speaker, *name));
}

Reply history_export(AppState& state, const json& args) {
    Args a("history_export", args);
    auto id = a.text("id");
    if (!id) return fail(id.error());
    auto format = a.text("format");
    if (!format) return fail(format.error());
    auto translation = a.optional_boolean("translation");
    if (!translation) return fail(translation.error());
    auto document = state.history->export_meeting(
        *id, history::export_format_from(*format),
        translation->value_or(true) ? history::Translations::Include : history::Translations::Omit);
    if (!document) return fail(document.error());
    return ordered_json(std::move(*document));
}

Reply history_set_accepted(AppState& state, const json& args) {
    Args a("history_set_accepted", args);
    auto id = a.int64("id");
    if (!id) return fail(id.error());
    auto accepted = a.boolean("accepted");
    if (!accepted) return fail(accepted.error());
    if (auto marked = state.history->set_suggestion_accepted(*id, *accepted); !marked) return fail(marked.error());
    if (*accepted)
        state.meeting.with([](std::optional<ActiveMeeting>& meeting) {
            if (meeting) ++meeting->suggestions_accepted;
        });
    return ordered_json(nullptr);
}

}  // namespace lorva::lib
