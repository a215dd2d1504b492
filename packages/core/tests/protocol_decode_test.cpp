// Decoding rules: what is accepted, what merges and what rejects a message.
#include <gtest/gtest.h>

#include "lorva/core/protocol.hpp"

namespace lorva::v1 {
namespace {

// Takes ints so that bytes above 0x7F can be listed without a cast at each use.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// key + length + body of a length-delimited field.
std::string ld(int field, const std::string& body) {
    // Key and length take one byte each, so field must be at most 15 and body at most 127 bytes.
    // Field 3 gives (3 << 3) | 2 = 0x1A.
    std::string out;
    out.push_back(static_cast<char>((field << 3) | 2));
    out.push_back(static_cast<char>(body.size()));
    return out + body;
}

// Records a refusal without ending the test and returns an empty message. A caller that then asks
// for a member gets an exception from std::get, not made-up values.
ServerMessage ok(const std::string& in) {
    auto result = decode(in);
    if (auto* e = std::get_if<DecodeError>(&result)) ADD_FAILURE() << e->text;
    return std::holds_alternative<ServerMessage>(result) ? std::get<ServerMessage>(result) : ServerMessage{};
}

TEST(ProtocolDecode, SuggestionOptionalAbsentVersusEmpty) {
    auto absent = ok(ld(3, ld(1, "s1")));
    EXPECT_EQ(std::get<Suggestion>(absent.msg).utterance_id, std::nullopt);
    // Field 2 is present with length 0, so the optional must be set to an empty string.
    auto empty = ok(ld(3, ld(1, "s1") + ld(2, "")));
    EXPECT_EQ(std::get<Suggestion>(empty.msg).utterance_id, std::optional<std::string>(""));
}

TEST(ProtocolDecode, UnknownMembersAndFieldsAreSkipped) {
    // Field 9 alone: a message with no member.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ok(ld(9, "xyz")).msg));
    // Unknown fields of every wire type inside a member, a group included.
    std::string quota = bytes({0x08, 0x05}) + bytes({0x78, 0x01}) /* 15 varint */ +
                        bytes({0x79, 1, 2, 3, 4, 5, 6, 7, 8}) /* 15 fixed64 */ +
                        bytes({0x7D, 1, 2, 3, 4}) /* 15 fixed32 */ + ld(15, "zz") +
                        bytes({0x7B, 0x08, 0x01, 0x7C}) /* group 15 holding a varint */ + bytes({0x10, 0x01});
    // The known fields stand on both sides of the unknown ones: 08 05 sets minutes_left first and
    // 10 01 sets warn last. A skip of the wrong length would therefore lose or garble warn.
    auto q = std::get<Quota>(ok(ld(4, quota)).msg);
    EXPECT_EQ(q.minutes_left, 5);
    EXPECT_TRUE(q.warn);
}

TEST(ProtocolDecode, EveryMemberDecodes) {
    // Scalar keys are the field number times 8: 0x10 is channel (2), 0x28 is_final (5), 0x30
    // t_start (6) with 0x0A = 10, and 0x38 t_end (7) with 0x14 = 20.
    auto t = std::get<Transcript>(ok(ld(1, ld(1, "u1") + bytes({0x10, 0x02}) + ld(3, "hello") + ld(4, "en") +
                                               bytes({0x28, 0x01, 0x30, 0x0A, 0x38, 0x14}) + ld(8, "A")))
                                      .msg);
    EXPECT_EQ(t, (Transcript{"u1", 2, "hello", "en", true, 10, 20, "A"}));
    EXPECT_EQ(std::get<Translation>(ok(ld(2, ld(1, "u1") + ld(2, "hola") + bytes({0x18, 0x01}))).msg),
              (Translation{"u1", "hola", true}));
    EXPECT_EQ(std::get<Error>(ok(ld(5, ld(1, "quota_exhausted") + bytes({0x10, 0x01}) + ld(3, "m"))).msg),
              (Error{"quota_exhausted", true, "m"}));
    EXPECT_EQ(std::get<Latency>(ok(ld(6, ld(1, "u") + bytes({0x10, 1, 0x18, 2, 0x20, 3, 0x28, 4, 0x30, 5}))).msg),
              (Latency{"u", 1, 2, 3, 4, 5}));
    EXPECT_TRUE(std::get<SessionReady>(ok(ld(7, bytes({0x08, 0x01}))).msg).continuous_audio);
    // A negative int32 travels as a 64-bit varint: nine bytes of 0xFF carry 63 one bits and the
    // final 0x01 the last, which makes -1.
    EXPECT_EQ(std::get<Quota>(ok(ld(4, bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}))).msg)
                  .minutes_left,
              -1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ok("").msg));
}

TEST(ProtocolDecode, MergeRules) {
    // The last scalar wins.
    auto last = ok(ld(4, bytes({0x08, 0x03, 0x08, 0x07})));
    EXPECT_EQ(std::get<Quota>(last.msg).minutes_left, 7);
    // A repeated member merges into the one already set.
    auto merged = ok(ld(1, ld(1, "u1") + ld(3, "first")) + ld(1, ld(3, "second")));
    // The second transcript does not carry the id, so the first one's value has to survive the
    // merge.
    EXPECT_EQ(std::get<Transcript>(merged.msg).utterance_id, "u1");
    EXPECT_EQ(std::get<Transcript>(merged.msg).text, "second");
    // A different member replaces the earlier one.
    auto replaced = ok(ld(1, ld(1, "u1")) + ld(4, bytes({0x08, 0x02})));
    EXPECT_EQ(std::get<Quota>(replaced.msg).minutes_left, 2);
    // And coming back to the first starts it afresh.
    auto again = ok(ld(1, ld(1, "u1")) + ld(4, bytes({0x08, 0x02})) + ld(1, ld(3, "t")));
    // The quota in between discarded the first transcript, so "u1" must not come back.
    EXPECT_EQ(std::get<Transcript>(again.msg), (Transcript{"", 0, "t"}));
}

TEST(ProtocolDecode, Rejections) {
    struct Case {
        const char* name;
        std::string in;
    };
    // Each input breaks one rule. In "truncated length" 5 bytes are announced and 2 follow. In
    // "mismatched group end" 0x7B opens group 15 but 0x74 closes group 14. C0 AF is a two-byte
    // spelling of "/", and ED A0 80 encodes U+D800, a surrogate. In the last row the valid quota
    // must not be returned: one bad member rejects the whole message.
    const Case cases[] = {
        {"transcript channel length-delimited", ld(1, ld(2, "x"))},
        {"transcript text as varint", ld(1, bytes({0x18, 0x01}))},
        {"member as varint", bytes({0x08, 0x01})},
        {"truncated varint", bytes({0x22, 0x02, 0x08, 0x80})},
        {"truncated length", bytes({0x0A, 0x05, 0x0A, 0x01})},
        {"truncated inner string", ld(1, bytes({0x0A, 0x09, 'a'}))},
        {"truncated fixed64", ld(4, bytes({0x79, 1, 2, 3}))},
        {"truncated fixed32", ld(4, bytes({0x7D, 1}))},
        {"varint over ten bytes", ld(4, bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}))},
        {"key over 32 bits", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {"wire type 6", bytes({0x0E})},
        {"wire type 7", ld(4, bytes({0x0F}))},
        {"field number 0", bytes({0x02, 0x00})},
        {"field 0 inside member", ld(4, bytes({0x00, 0x01}))},
        {"invalid UTF-8", ld(1, ld(3, bytes({0xC3, 0x28})))},
        {"overlong UTF-8", ld(2, ld(2, bytes({0xC0, 0xAF})))},
        {"UTF-8 surrogate", ld(3, ld(1, bytes({0xED, 0xA0, 0x80})))},
        {"stray end group", ld(4, bytes({0x7C}))},
        {"unterminated group", ld(4, bytes({0x7B, 0x08, 0x01}))},
        {"mismatched group end", ld(4, bytes({0x7B, 0x74}))},
        {"bad member after a good one", ld(4, bytes({0x08, 0x01})) + ld(1, ld(2, "x"))},
    };
    for (const auto& c : cases) {
        auto result = decode(c.in);
        ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << c.name;
        EXPECT_FALSE(std::get<DecodeError>(result).text.empty()) << c.name;
    }
}

TEST(ProtocolDecode, DeeplyNestedGroupsAreRefusedNotRecursedForever) {
    // Opens group 15 5000 times and closes none. The sender chooses the depth, and a skip that
    // recursed once per level without a limit could use up the stack, so an error has to come back
    // instead.
    std::string groups;
    for (int i = 0; i < 5000; ++i) groups.push_back(static_cast<char>(0x7B));
    EXPECT_TRUE(std::holds_alternative<DecodeError>(decode(groups)));
}

}  // namespace
}  // namespace lorva::v1
