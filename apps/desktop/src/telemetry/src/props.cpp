/*
 * Holds the properties of a usage event and limits them to known keys and machine-readable values.
 * insert is the gate: tag and from_json go through it, and merged copies entries that are already
 * stored. A later value for the same key replaces the earlier one. to_json and get read the
 * stored, cleaned values.
 */
#include "lorva/telemetry/props.hpp"

#include "lorva/log.hpp"
#include "lorva/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lorva::telemetry {
namespace {

constexpr std::string_view kTarget = "telemetry";

// A property whose key is missing here is dropped with just a debug log line, so a new property
// must be added to this list. Keep the array size equal to the number of names: spare slots would
// be empty views, and an empty key would then be allowed.
constexpr std::array<std::string_view, 24> kAllowlist = {
    "app_version", "platform",    "plan",         "kind",         "ok",           "locale",
    "method",      "reason",      "granted",      "surface",      "stt_mode",     "level_db",
    "first_run",   "utterances",  "error_code",   "source_lang",  "target_lang",  "preset_used",
    "minutes_left", "duration_sec", "auto_suggest", "overlay_mode", "suggestions_shown",
    "suggestions_accepted",
};

// Capitals are absent because sanitize_tag lowers them before it asks.
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == ':' || c == '_';
}

}  // namespace

bool is_allowed_key(std::string_view key) { return std::ranges::find(kAllowlist, key) != kAllowlist.end(); }

// Accepts short identifiers and refuses free text: " Mic " becomes "mic", while "two words" gives
// nothing because of the inner space. One bad character rejects the whole input; nothing is cut
// out or shortened to make it fit.
std::optional<std::string> sanitize_tag(std::string_view input) {
    auto trimmed = utf8::trim(input);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() > 32) return std::nullopt;  // only single-byte characters pass below
    std::string out(trimmed);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!is_token_char(c)) return std::nullopt;
    }
    return out;
}

// On false, an entry already stored under the key stays as it was. Text is replaced by its cleaned
// form before storing, doubles must be finite, and booleans and integers are taken as they are.
bool Props::insert(std::string_view key, PropValue value) {
    if (!is_allowed_key(key)) {
        log::debug(kTarget, "telemetry: property dropped (not on the allowlist)", {{"key", key}});
        return false;
    }
    if (auto* text = std::get_if<std::string>(&value.value)) {
        auto token = sanitize_tag(*text);
        if (!token) {
            log::debug(kTarget, "telemetry: property dropped (not a machine token)", {{"key", key}});
            return false;
        }
        *text = std::move(*token);
    } else if (auto* num = std::get_if<double>(&value.value); num && !std::isfinite(*num)) {
        return false;
    }
    entries_.insert_or_assign(std::string(key), std::move(value));
    return true;
}

// The result of insert is ignored, so a rejected tag leaves the properties unchanged and the chain
// goes on.
Props& Props::tag(std::string_view key, std::string_view text) & {
    insert(key, PropValue(text));
    return *this;
}

// Overload for temporaries: it lets Props{}.tag(…).tag(…) be moved into the receiver instead of
// copied.
Props&& Props::tag(std::string_view key, std::string_view text) && {
    insert(key, PropValue(text));
    return std::move(*this);
}

Props Props::merged(const Props& other) const {
    Props out = *this;
    // Entries of other win over equal keys here. They passed insert when they were first stored,
    // so they are not checked again.
    for (const auto& [key, value] : other.entries_) out.entries_.insert_or_assign(key, value);
    return out;
}

Props Props::from_json(const nlohmann::json& value) {
    Props out;
    if (!value.is_object()) return out;
    // nlohmann's object keeps its members in key order.
    for (const auto& [key, member] : value.items()) {
        // The library's is_number_integer is true for unsigned numbers as well, so the signed
        // branch excludes them and leaves them to the range check below. Null, array and object
        // members match no branch and are skipped.
        if (member.is_boolean()) {
            out.insert(key, PropValue(member.get<bool>()));
        } else if (member.is_number_integer() && !member.is_number_unsigned()) {
            out.insert(key, PropValue(member.get<std::int64_t>()));
        } else if (member.is_number_unsigned()) {
            auto n = member.get<std::uint64_t>();
            // Values above the int64 maximum would turn negative in the cast, so they are stored
            // as doubles and may lose exactness: 2^63 + 1 becomes 2^63.
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.insert(key, PropValue(static_cast<std::int64_t>(n)));
            else
                out.insert(key, PropValue(static_cast<double>(n)));
        } else if (member.is_number_float()) {
            out.insert(key, PropValue(member.get<double>()));
        } else if (member.is_string()) {
            out.insert(key, PropValue(member.get<std::string>()));
        }
    }
    return out;
}

nlohmann::json Props::to_json() const {
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : entries_) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, double>) out[key] = std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
                else out[key] = v;
            },
            value.value);
    }
    return out;
}

std::optional<PropValue> Props::get(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

}  // namespace lorva::telemetry
