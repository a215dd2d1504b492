// The one-pass JSON reader: the value the library's own parser gives, with
// the checks for keys given twice and for nesting.
#include "lorva/json_read.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lorva {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The error, or empty when the text was read.
template <class T>
std::string error_of(const Result<T>& read) {
    return read ? std::string() : read.error();
}

TEST(JsonRead, GivesTheLibrarysValue) {
    for (const char* text : {"null", "true", " 5 ", "-7", "18446744073709551615", "2.5e3", R"("a\u00e9\n")", "[]", "{}",
                             R"({"b":[1,{"c":[[],{}]},"x"],"a":{"d":null,"e":[true,false]}})",
                             R"([{"k":1},{"k":2},[{"k":[3]}]])"}) {
        auto plain = read_json<json>(text, {});
        ASSERT_TRUE(plain) << text << ": " << plain.error();
        EXPECT_EQ(*plain, json::parse(text)) << text;
        auto ordered = read_json<ordered_json>(text, {});
        ASSERT_TRUE(ordered) << text << ": " << ordered.error();
        EXPECT_EQ(ordered->dump(), ordered_json::parse(text).dump()) << text;
    }
}

TEST(JsonRead, TextThatIsNotJsonGivesTheLibrarysMessage) {
    for (const char* text : {"", "{", "[1,]", R"({"a":1} x)", "nul", R"({"a" 1})", "\"\xff\""}) {
        std::string expected;
        try {
            [[maybe_unused]] const json parsed = json::parse(text);
        } catch (const json::exception& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty()) << text;
        auto read = read_json<json>(text, {});
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), expected);
        auto ordered = read_json<ordered_json>(text, {.duplicates = Duplicates::Allowed, .max_depth = 4});
        ASSERT_FALSE(ordered) << text;
        EXPECT_EQ(ordered.error(), expected);
    }
}

TEST(JsonRead, KeysGivenTwice) {
    const struct Case {
        const char* text;
        Duplicates where;
        std::string error;  // empty: read
    } cases[] = {
        {R"({"a":1,"a":2})", Duplicates::Anywhere, "duplicate field `a`"},
        {R"({"a":{"b":1},"c":{"b":2}})", Duplicates::Anywhere, ""},
        {R"({"a":[{"b":1,"b":2}]})", Duplicates::Anywhere, "duplicate field `b`"},
        {R"({"x":1,"y":{"z":1,"z":2},"x":3})", Duplicates::Anywhere, "duplicate field `z`"},
        {R"({"a":[{"b":1,"b":2}],"c":{"d":1,"d":2}})", Duplicates::TopLevel, ""},
        {R"({"a":1,"c":{},"a":2})", Duplicates::TopLevel, "duplicate field `a`"},
        {R"([{"a":1,"a":2}])", Duplicates::TopLevel, ""},
        {R"({"a":1,"a":2})", Duplicates::Allowed, ""},
    };
    for (const auto& c : cases) {
        for (const bool ordered : {false, true}) {
            const auto error = ordered ? error_of(read_json<ordered_json>(c.text, {.duplicates = c.where}))
                                       : error_of(read_json<json>(c.text, {.duplicates = c.where}));
            EXPECT_EQ(error, c.error) << c.text << (ordered ? " (ordered)" : "");
        }
    }
    // Text that is not JSON says so, whatever came before.
    EXPECT_TRUE(error_of(read_json<json>(R"({"a":1,"a":2)", {})).starts_with("[json.exception.parse_error.101]"));
    // Where allowed, the last value counts, in the place of the first.
    EXPECT_EQ(read_json<ordered_json>(R"({"b":1,"a":2,"b":3})", {.duplicates = Duplicates::Allowed})->dump(),
              R"({"b":3,"a":2})");
    EXPECT_EQ(*read_json<json>(R"({"b":1,"a":2,"b":[3]})", {.duplicates = Duplicates::Allowed}),
              json::parse(R"({"a":2,"b":[3]})"));
}

// A bound of N lets a value sit inside N objects and arrays, not N + 1.
TEST(JsonRead, DepthIsBounded) {
    const auto nested = [](std::size_t arrays, const std::string& inside) {
        return std::string(arrays, '[') + inside + std::string(arrays, ']');
    };
    const struct Case {
        std::string text;
        bool read;
    } cases[] = {
        {nested(4, "1"), true},
        {nested(5, "1"), false},
        {nested(5, ""), true},  // the innermost array sits inside four
        {nested(6, ""), false},
        {nested(3, R"({"a":1})"), true},
        {nested(4, R"({"a":1})"), false},
        {nested(4, "{}"), true},
        {R"({"a":{"b":{"c":{"d":1}}}})", true},
        {R"({"a":{"b":{"c":{"d":{"e":1}}}}})", false},
    };
    for (const auto& c : cases) {
        for (const bool ordered : {false, true}) {
            const JsonChecks checks{.duplicates = Duplicates::Allowed, .max_depth = 4};
            const auto error = ordered ? error_of(read_json<ordered_json>(c.text, checks))
                                       : error_of(read_json<json>(c.text, checks));
            EXPECT_EQ(error, c.read ? "" : "nested deeper than 4 levels") << c.text;
        }
    }
    // Without a bound, far deeper than the stack would allow a recursive reader.
    const std::string deep = nested(200'000, "1");
    EXPECT_TRUE(read_json<json>(deep, {}));
}

}  // namespace
}  // namespace lorva
