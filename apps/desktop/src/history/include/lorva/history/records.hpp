// The records in which the meeting history travels: to the pages as JSON with
// camelCase keys in a fixed order, and to the service (TranscriptLine) with
// snake_case keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lorva::history {

using Json = nlohmann::ordered_json;

struct Langs {
    std::string source;  // "" means automatic detection
    std::string target;
};

struct MeetingBrief {
    std::string id;
    std::string started_at;
    std::optional<std::string> ended_at;  // absent until the end is recorded
    int64_t duration_sec = 0;
    Langs langs;
    std::string preset_name;
    std::string summary;
    std::string first_line;
};

struct Utterance {
    int64_t id = 0;  // row id, not the service's utterance id
    int64_t ord = 0;
    std::string channel;
    int64_t t_start_ms = 0;
    int64_t t_end_ms = 0;
    std::string original;
    std::string translation;
    std::string speaker;
    std::string speaker_name;
};

struct SuggestionRow {
    int64_t id = 0;
    std::optional<int64_t> utterance_id;  // row id of the utterance it answers
    std::string text_target;
    std::string text_native;
    bool accepted = false;
};

struct MeetingRecord {
    MeetingBrief brief;
    std::vector<Utterance> utterances;    // in `ord` order
    std::vector<SuggestionRow> suggestions;  // in row-id order
};

struct SearchHit {
    std::string meeting_id;
    std::string started_at;
    int64_t utterance_id = 0;  // row id of the matching utterance
    std::string channel;
    int64_t t_start_ms = 0;
    std::string original;
    std::string translation;
};

struct TranscriptLine {
    std::string channel;
    std::string text;
    int64_t t_start_ms = 0;
    int64_t t_end_ms = 0;
};

Json to_json(const Langs& langs);
Json to_json(const MeetingBrief& brief);
Json to_json(const Utterance& utterance);
Json to_json(const SuggestionRow& suggestion);
Json to_json(const MeetingRecord& record);
Json to_json(const SearchHit& hit);
Json to_json(const TranscriptLine& line);

template <class T>
Json to_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace lorva::history
