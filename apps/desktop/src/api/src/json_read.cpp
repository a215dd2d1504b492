/*
 * Reads JSON members without throwing on a wrong shape: a value that is not an object, an absent
 * key and a member of another type all give nullopt, so each caller picks its own default.
 */
#include "lorva/api/json_read.hpp"

namespace lorva::api {

Result<nlohmann::json> parse_strict(std::string_view text, Duplicates where) {
    return read_json<nlohmann::json>(text, {.duplicates = where});
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> int64_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // is_number_integer is also true for unsigned values, which need the range check below:
    // 9223372036854775808 gives nullopt instead of wrapping to a negative number.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

}  // namespace lorva::api
