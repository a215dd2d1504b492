#include "lorva/history/commands.hpp"

#include "args.hpp"

namespace lorva::history {
namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Result<Json> null_reply(const Status& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}

}  // namespace

Result<Json> history_list(History& history, const Json& args) {
    Args a("history_list", args);
    auto limit = a.optional_uint32("limit");
    if (!limit) return fail(limit.error());
    auto cursor = a.optional_text("cursor");
    if (!cursor) return fail(cursor.error());
    auto briefs = history.list(view(*cursor), *limit);
    if (!briefs) return fail(briefs.error());
    return to_json(*briefs);
}

Result<Json> history_get(History& history, const Json& args) {
    auto id = Args("history_get", args).text("id");
    if (!id) return fail(id.error());
    auto record = history.get(*id);
    if (!record) return fail(record.error());
    return *record ? to_json(**record) : Json(nullptr);
}

Result<Json> history_search(History& history, const Json& args) {
    Args a("history_search", args);
    auto q = a.text("q");
    if (!q) return fail(q.error());
    auto limit = a.optional_uint32("limit");
    if (!limit) return fail(limit.error());
    auto hits = history.search(*q, *limit);
    if (!hits) return fail(hits.error());
    return to_json(*hits);
}

Result<Json> history_delete(History& history, const Json& args) {
    auto id = Args("history_delete", args).text("id");
    if (!id) return fail(id.error());
    return null_reply(history.delete_meeting(*id));
}

Result<Json> history_clear(History& history, const Json&) { return null_reply(history.clear()); }

Result<Json> history_name_speaker(History& history, const Json& args) {
    Args a("history_name_speaker", args);
    auto meeting_id = a.text("meetingId");
    if (!meeting_id) return fail(meeting_id.error());
    auto speaker = a.text("speaker");
    if (!speaker) return fail(speaker.error());
    auto name = a.text("name");
    if (!name) return fail(name.error());
    return null_reply(history.name_speaker(*meeting_id, *speaker, *name));
}

Result<Json> history_export(History& history, const Json& args) {
    Args a("history_export", args);
    auto id = a.text("id");
    if (!id) return fail(id.error());
    auto format = a.text("format");
    if (!format) return fail(format.error());
    auto translation = a.optional_boolean("translation");
    if (!translation) return fail(translation.error());
    auto document = history.export_meeting(*id, export_format_from(*format),
                                           translation->value_or(true) ? Translations::Include : Translations::Omit);
    if (!document) return fail(document.error());
    return Json(std::move(*document));
}

Result<Json> history_set_accepted(History& history, const Json& args) {
    Args a("history_set_accepted", args);
    auto id = a.int64("id");
    if (!id) return fail(id.error());
    auto accepted = a.boolean("accepted");
    if (!accepted) return fail(accepted.error());
    return null_reply(history.set_suggestion_accepted(*id, *accepted));
}

}  // namespace lorva::history
