/*
 * Checks the gate that event properties pass before they can be sent. Text values go through
 * sanitize_tag, which trims and lowercases them or refuses them, and insert also demands an
 * allowed key and a finite number. The JSON reader is held to the same rules, and the writer must
 * give a stable key order. Refusals show up as a false return and, for keys and text, as a debug
 * record that a log capture picks up.
 */
#include "lorva/log.hpp"
#include "lorva/telemetry/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lorva::telemetry::Props;
using lorva::telemetry::PropValue;
using lorva::telemetry::sanitize_tag;

TEST(SanitizeTag, Table) {
    // An empty result means the text is refused. Trimming comes before the check, so outer white
    // space is harmless while the inner space of "has space" is not. Length is limited to 32: 32
    // letters pass and 33 are refused whole, not cut.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Render_Error \t", "render_error"},
        {"en", "en"},
        {"a-b.c:d_e9", "a-b.c:d_e9"},
        {"has space", std::nullopt},
        {"a/b", std::nullopt},
        {"caf\u00e9", std::nullopt},
        {"\u00a0x\u2003", "x"},  // Unicode white space is trimmed
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::nullopt},
        {"user@example.com", std::nullopt},
        {"A+B", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_tag(c.in), c.out) << c.in;
}

TEST(Props, InsertKeepsOnlyAllowedKeysAndMachineTokens) {
    // The capture has to exist before the first insert, or the early drops would be missing from
    // the counts below.
    lorva::log::Capture cap;
    Props p;
    // Keys are matched exactly and not lowercased, so "Plan" is refused although "plan" is
    // allowed. Values are lowercased, as the next insert shows.
    EXPECT_FALSE(p.insert("Plan", PropValue("free")));
    EXPECT_TRUE(p.insert("plan", PropValue("Free ")));
    EXPECT_EQ(p.get("plan"), PropValue("free"));
    EXPECT_FALSE(p.insert("kind", PropValue("not a token")));
    EXPECT_FALSE(p.insert("email", PropValue("x")));
    // JSON has no form for NaN or infinity, so such numbers are refused even under an allowed key.
    EXPECT_FALSE(p.insert("level_db", PropValue(std::nan(""))));
    EXPECT_FALSE(p.insert("level_db", PropValue(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(p.insert("level_db", PropValue(-12.5)));
    EXPECT_TRUE(p.insert("minutes_left", PropValue(std::int64_t{42})));
    EXPECT_TRUE(p.insert("ok", PropValue(true)));
    EXPECT_TRUE(p.insert("minutes_left", PropValue(7)));  // replaces
    EXPECT_EQ(p.get("minutes_left"), PropValue(7));
    // plan, level_db, minutes_left and ok. Replacing a value adds no entry, and neither does a
    // refused insert.
    EXPECT_EQ(p.size(), 4u);

    auto key_drops = cap.find("telemetry: property dropped (not on the allowlist)");
    ASSERT_EQ(key_drops.size(), 2u);
    EXPECT_EQ(key_drops[0].level, lorva::log::Level::Debug);
    EXPECT_EQ(key_drops[0].field("key"), "Plan");
    EXPECT_EQ(key_drops[1].field("key"), "email");
    auto token_drops = cap.find("telemetry: property dropped (not a machine token)");
    ASSERT_EQ(token_drops.size(), 1u);
    EXPECT_EQ(token_drops[0].level, lorva::log::Level::Debug);
    EXPECT_EQ(token_drops[0].field("key"), "kind");
    // A non-finite number is dropped without a record.
    EXPECT_EQ(cap.records().size(), 3u);
}

TEST(Props, TagAndMergedWriteTheOtherMapOver) {
    Props a = Props{}.tag("kind", "a").tag("reason", "x");
    Props b = Props{}.tag("kind", "b");
    Props m = a.merged(b);
    EXPECT_EQ(m.get("kind"), PropValue("b"));
    EXPECT_EQ(m.get("reason"), PropValue("x"));
    // merged builds a new map, so the left operand keeps its own value.
    EXPECT_EQ(a.get("kind"), PropValue("a"));
}

TEST(Props, FromJson) {
    using nlohmann::json;
    // Anything but an object at the top level gives an empty map, not an error.
    EXPECT_TRUE(Props::from_json(json::array({1, 2})).empty());
    EXPECT_TRUE(Props::from_json(json("kind")).empty());

    Props p = Props::from_json(json::parse(R"({"kind":"ABC","name":"x"})"));
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p.get("kind"), PropValue("abc"));

    // The first number is 2^64 - 1, too large for a signed 64-bit integer, so it is kept as a
    // double. The third is 2^63 - 1, the largest that still fits, and stays an integer. Null,
    // array and object values are dropped, which leaves five of the eight keys.
    Props n = Props::from_json(json::parse(
        R"({"minutes_left":18446744073709551615,"utterances":-3,"duration_sec":9223372036854775807,
            "level_db":1.5,"ok":false,"reason":null,"surface":[1],"plan":{}})"));
    EXPECT_EQ(n.get("minutes_left"), PropValue(18446744073709551615.0));
    EXPECT_EQ(n.get("utterances"), PropValue(std::int64_t{-3}));
    EXPECT_EQ(n.get("duration_sec"), PropValue(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(n.get("level_db"), PropValue(1.5));
    EXPECT_EQ(n.get("ok"), PropValue(false));
    EXPECT_EQ(n.size(), 5u);
}

TEST(Props, ToJsonWritesKeysInByteOrder) {
    // Inserted out of order on purpose: target_lang goes in first and must come out last.
    Props p;
    p.insert("target_lang", PropValue("en"));
    p.insert("duration_sec", PropValue(12));
    p.insert("level_db", PropValue(-3.5));
    p.insert("ok", PropValue(true));
    EXPECT_EQ(p.to_json().dump(), R"({"duration_sec":12,"level_db":-3.5,"ok":true,"target_lang":"en"})");
}
