// Reading a command's named arguments from the invocation's JSON object. An
// optional key may be absent or null; a missing required key or a value of
// the wrong type or range gives
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorva/error.hpp"
#include "lorva/history/records.hpp"

namespace lorva::history {

class Args {
public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<int64_t> int64(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<std::optional<uint32_t>> optional_uint32(std::string_view key) const;

private:
    const Json* find(std::string_view key) const;
    std::unexpected<std::string> refuse(std::string_view key, std::string_view reason) const;
    std::unexpected<std::string> missing(std::string_view key) const;
    std::unexpected<std::string> wrong_type(std::string_view key, const Json& value, std::string_view expected) const;
    std::unexpected<std::string> out_of_range(std::string_view key, const Json& value, std::string_view expected) const;

    std::string_view command_;
    const Json& args_;
};

}  // namespace lorva::history
