// The argument reader's forms not covered by the command tests, and the two
// fixed error texts of the command layer.
#include "lorva/lib/args.hpp"

#include <gtest/gtest.h>

#include "lorva/lib/command.hpp"

namespace lorva::lib {
namespace {

using nlohmann::json;

TEST(CommandErrors, FixedForms) {
    EXPECT_EQ(invalid_args("history_get", "id", "why"), "invalid args `id` for command `history_get`: why");
    // The pages recognise exactly this text as a missing command.
    EXPECT_EQ(unknown_command("presets_lsit"), "Command presets_lsit not found");
}

TEST(Args, ValuesOfAnyType) {
    const json args = {{"preset", {{"name", "X"}}}, {"none", nullptr}, {"n", 1}};
    Args a("cmd", args);
    EXPECT_EQ(*a.value("preset"), (json{{"name", "X"}}));
    EXPECT_EQ(*a.value("none"), nullptr);  // present, even when null
    EXPECT_EQ(a.value("gone").error(), "invalid args `gone` for command `cmd`: command cmd missing required key gone");
    EXPECT_EQ(*a.optional_value("n"), json(1));
    EXPECT_FALSE(*a.optional_value("none"));
    EXPECT_FALSE(*a.optional_value("gone"));
    EXPECT_EQ(a.refuse("preset", "missing field `name`").error(),
              "invalid args `preset` for command `cmd`: missing field `name`");
    // Arguments that are not an object hold no key at all.
    EXPECT_FALSE(Args("cmd", json::array({1})).value("0"));
    EXPECT_FALSE(*Args("cmd", json(nullptr)).optional_value("x"));
}

}  // namespace
}  // namespace lorva::lib
