#include "lorva/api/json_read.hpp"

#include <set>
#include <vector>

namespace lorva::api {

Result<nlohmann::json> parse_strict(std::string_view text, Duplicates where) {
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) keys.emplace_back();
        else if (event == E::object_end && !keys.empty()) keys.pop_back();
        // A key's depth counts the objects and arrays around it: 1 for the outermost object's members.
        else if (event == E::key && !keys.empty() && (where == Duplicates::Anywhere || depth == 1)) {
            auto name = parsed.get<std::string>();
            if (!keys.back().insert(name).second && duplicate.empty()) duplicate = name;
        }
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text.begin(), text.end(), callback);
        if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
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
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

}  // namespace lorva::api
