// Reading a command's named arguments from the invocation's JSON object
// (camelCase keys). An optional key may be absent or null; a missing required
// key or a value of the wrong type or range is refused, before the command
// body does anything, with
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"

namespace lorva::lib {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

class Args {
public:
    Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<int64_t> int64(std::string_view key) const;
    Result<uint32_t> uint32(std::string_view key) const;
    // A required value of any JSON type (null included), for records that the
    // command reads with the mapping of their module.
    Result<nlohmann::json> value(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::optional<uint32_t>> optional_uint32(std::string_view key) const;
    Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

    // The refusal of a value that was read but is not acceptable: `reason`
    // says why.
    std::unexpected<std::string> refuse(std::string_view key, std::string_view reason) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    std::unexpected<std::string> missing(std::string_view key) const;
    std::unexpected<std::string> wrong_type(std::string_view key, const nlohmann::json& value,
                                            std::string_view expected) const;
    std::unexpected<std::string> out_of_range(std::string_view key, const nlohmann::json& value,
                                              std::string_view expected) const;

    std::string_view command_;
    const nlohmann::json& args_;
};

}  // namespace lorva::lib
