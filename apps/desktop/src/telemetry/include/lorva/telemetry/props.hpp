// The privacy gate of usage events: a property map that keeps only the keys
// of a fixed allowlist, and text only when it is a short machine token.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lorva::telemetry {

// The machine-token rule: trimmed, ASCII letters lowered, then 1 to 32
// characters from 0-9 a-z - . : _ ; anything else gives nothing.
std::optional<std::string> sanitize_tag(std::string_view text);

// One property value. Text is always a machine token once stored; numbers
// are always finite.
struct PropValue {
    std::variant<std::string, std::int64_t, double, bool> value;

    PropValue(std::string text) : value(std::move(text)) {}
    PropValue(std::string_view text) : value(std::string(text)) {}
    PropValue(const char* text) : value(std::string(text)) {}
    PropValue(std::int64_t n) : value(n) {}
    PropValue(int n) : value(static_cast<std::int64_t>(n)) {}
    PropValue(double n) : value(n) {}
    PropValue(bool b) : value(b) {}

    bool operator==(const PropValue&) const = default;
};

class Props {
public:
    using Map = std::map<std::string, PropValue, std::less<>>;

    // Stores the pair when the key is on the allowlist and the value passes;
    // otherwise drops it (with a debug record for a refused key or text).
    bool insert(std::string_view key, PropValue value);

    // Builder form of insert for a text value.
    Props& tag(std::string_view key, std::string_view text) &;
    Props&& tag(std::string_view key, std::string_view text) &&;

    // This map with every entry of `other` written over it.
    Props merged(const Props& other) const;

    // Booleans, integers (int64 range), other numbers and strings of a JSON
    // object, each through insert; anything but an object gives an empty map.
    static Props from_json(const nlohmann::json& value);
    // One member per entry, keys in byte order.
    nlohmann::json to_json() const;

    const Map& entries() const { return entries_; }
    std::optional<PropValue> get(std::string_view key) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    Map entries_;
};

bool is_allowed_key(std::string_view key);

}  // namespace lorva::telemetry
