// A JSON reader that builds the value in one pass over the text, in time
// linear in its length, with the checks its callers ask for: a key given
// twice, and how deep values nest.
//
// Pure functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lorva/error.hpp"

namespace lorva {

// Where a key given twice makes the read fail: nowhere (its last value
// counts, in the place of its first), in any object, or only among the
// members of the outermost object (the ones a reader of an answer takes;
// what it ignores may hold anything).
enum class Duplicates { Allowed, Anywhere, TopLevel };

struct JsonChecks {
    Duplicates duplicates = Duplicates::Anywhere;
    // The most objects and arrays a value may sit inside; none: no bound.
    std::optional<std::size_t> max_depth;
};

// The value the text holds, as nlohmann::json or nlohmann::ordered_json.
// Fails with "duplicate field `{key}`" (the first one), "nested deeper than
// {max_depth} levels", or the library's message for text that is not JSON.
template <class Json>
Result<Json> read_json(std::string_view text, const JsonChecks& checks);

}  // namespace lorva
