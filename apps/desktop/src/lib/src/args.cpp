#include "lorva/lib/args.hpp"

#include <limits>

namespace lorva::lib {
namespace {

using nlohmann::json;

// How a value is named in a refusal: "string \"x\"", "integer `5`", "map", …
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string " + value.dump();
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

const json* Args::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::unexpected<std::string> Args::refuse(std::string_view key, std::string_view reason) const {
    return fail(invalid_args(command_, key, reason));
}

std::unexpected<std::string> Args::missing(std::string_view key) const {
    std::string reason = "command ";
    reason.append(command_).append(" missing required key ").append(key);
    return refuse(key, reason);
}

std::unexpected<std::string> Args::wrong_type(std::string_view key, const json& value,
                                              std::string_view expected) const {
    return refuse(key, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

std::unexpected<std::string> Args::out_of_range(std::string_view key, const json& value,
                                                std::string_view expected) const {
    return refuse(key, "invalid value: " + describe(value) + ", expected " + std::string(expected));
}

Result<std::string> Args::text(std::string_view key) const {
    const json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return wrong_type(key, *value, "a string");
    return value->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
    const json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_boolean()) return wrong_type(key, *value, "a boolean");
    return value->get<bool>();
}

Result<int64_t> Args::int64(std::string_view key) const {
    const json* value = find(key);
    if (!value) return missing(key);
    if (value->is_number_unsigned()) {
        if (value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return out_of_range(key, *value, "i64");
        return static_cast<int64_t>(value->get<uint64_t>());
    }
    if (!value->is_number_integer()) return wrong_type(key, *value, "i64");
    return value->get<int64_t>();
}

Result<uint32_t> Args::uint32(std::string_view key) const {
    if (!find(key)) return missing(key);
    auto present = optional_uint32(key);
    if (!present) return fail(present.error());
    if (!*present) return wrong_type(key, nullptr, "u32");
    return **present;
}

Result<json> Args::value(std::string_view key) const {
    const json* found = find(key);
    if (!found) return missing(key);
    return *found;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    auto present = text(key);
    if (!present) return fail(present.error());
    return std::optional<std::string>(std::move(*present));
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<bool>{};
    auto present = boolean(key);
    if (!present) return fail(present.error());
    return std::optional<bool>(*present);
}

Result<std::optional<uint32_t>> Args::optional_uint32(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<uint32_t>{};
    if (!value->is_number_integer()) return wrong_type(key, *value, "u32");  // unsigned counts as integer
    // A value built in code may hold a large positive number as signed.
    const bool fits = value->is_number_unsigned()
                          ? value->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
                          : value->get<int64_t>() >= 0 && value->get<int64_t>() <= std::numeric_limits<uint32_t>::max();
    if (!fits) return out_of_range(key, *value, "u32");
    return static_cast<uint32_t>(value->get<uint64_t>());
}

Result<std::optional<json>> Args::optional_value(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<json>{};
    return std::optional<json>(*value);
}

}  // namespace lorva::lib
