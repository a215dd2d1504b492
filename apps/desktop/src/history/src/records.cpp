/*
 * Turns the store's records into JSON, with one to_json overload per record type. The key names
 * are written out by hand, so renaming a C++ field leaves the output unchanged. Larger records are
 * built from smaller ones: a meeting record extends the object made for its brief, which in turn
 * holds the one made for its languages.
 */
#include "lorva/history/records.hpp"

namespace lorva::history {
namespace {

// An empty optional becomes an explicit null, so the key is present either way.
template <class T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const Langs& langs) { return Json{{"source", langs.source}, {"target", langs.target}}; }

Json to_json(const MeetingBrief& brief) {
    return Json{{"id", brief.id},
                {"startedAt", brief.started_at},
                {"endedAt", optional_value(brief.ended_at)},
                {"durationSec", brief.duration_sec},
                {"langs", to_json(brief.langs)},
                {"presetName", brief.preset_name},
                {"summary", brief.summary},
                {"firstLine", brief.first_line}};
}

Json to_json(const Utterance& u) {
    return Json{{"id", u.id},
                {"ord", u.ord},
                {"channel", u.channel},
                {"tStartMs", u.t_start_ms},
                {"tEndMs", u.t_end_ms},
                {"original", u.original},
                {"translation", u.translation},
                {"speaker", u.speaker},
                {"speakerName", u.speaker_name}};
}

Json to_json(const SuggestionRow& s) {
    return Json{{"id", s.id},
                {"utteranceId", optional_value(s.utterance_id)},
                {"textTarget", s.text_target},
                {"textNative", s.text_native},
                {"accepted", s.accepted}};
}

// Starts from the brief's object, so the meeting's own fields sit at the top level beside the two
// lists rather than under a key of their own.
Json to_json(const MeetingRecord& record) {
    Json out = to_json(record.brief);
    out["utterances"] = to_json(record.utterances);
    out["suggestions"] = to_json(record.suggestions);
    return out;
}

Json to_json(const SearchHit& hit) {
    return Json{{"meetingId", hit.meeting_id}, {"startedAt", hit.started_at}, {"utteranceId", hit.utterance_id},
                {"channel", hit.channel},      {"tStartMs", hit.t_start_ms},  {"original", hit.original},
                {"translation", hit.translation}};
}

// The time keys here are in snake case, unlike tStartMs and tEndMs of an utterance, so the two
// forms are not interchangeable for a reader.
Json to_json(const TranscriptLine& line) {
    return Json{{"channel", line.channel}, {"text", line.text}, {"t_start_ms", line.t_start_ms},
                {"t_end_ms", line.t_end_ms}};
}

}  // namespace lorva::history
