// Presets and their context files: the records as the pages see them, their
// mapping to and from the service's JSON, the upload's body and the cache of
// preset names. The requests are methods of `ApiClient` (defined in
// presets.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lorva/api/client.hpp"
#include "lorva/error.hpp"

namespace lorva::api {

struct GlossaryEntry {
    std::string term;
    std::string translation;
    bool operator==(const GlossaryEntry&) const = default;
};

struct Preset {
    std::string id;
    std::string name;
    std::string goal;
    std::string role;
    std::string about;
    std::string style;
    std::string counterpart_lang;
    std::vector<GlossaryEntry> glossary;
    std::string instructions;
    std::string updated_at;
    bool operator==(const Preset&) const = default;
};

struct ContextFile {
    std::string id;
    std::string filename;
    std::string mime;
    int64_t size = 0;
    std::string status;
    std::optional<std::string> reason;
    bool operator==(const ContextFile&) const = default;
};

// Service JSON → Preset; missing or mistyped members take their defaults,
// "concise" reads as "short", and one bad glossary entry empties the glossary.
Preset preset_from_server(const nlohmann::json& value);
// Preset → the service's body: exactly its eight members, alphabetical.
nlohmann::json preset_to_server(const Preset& preset);
// The pages' form, keys in their order.
nlohmann::ordered_json preset_to_page(const Preset& preset);
// The pages' form → Preset: "name" required; other keys strings when
// present ("glossary" an array of entries); unknown keys ignored. The error
// says what is wrong with it.
Result<Preset> preset_from_page(const nlohmann::json& value);

ContextFile context_file_from_server(const nlohmann::json& value);
nlohmann::ordered_json context_file_to_page(const ContextFile& file);

// The media type of a file name by its extension (lower-cased).
std::string mime_for(std::string_view name);
inline constexpr std::uintmax_t kMaxUploadBytes = 20'971'520;

// "lorva" and the nanoseconds since the epoch in lower-case hex.
std::string multipart_boundary(std::chrono::system_clock::time_point now);
// The whole multipart body of one file part named "file".
std::string multipart(const std::string& boundary, std::string_view filename, std::string_view mime,
                      std::string_view bytes);

// Preset id → name, as the session start looks names up. Entries are added
// or replaced, never removed. Safe from any thread.
class PresetNames {
public:
    void remember(const std::vector<Preset>& presets);
    std::optional<std::string> name_of(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> names_;
};

}  // namespace lorva::api
