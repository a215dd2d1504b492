// Encoding vectors: the bytes the service relies on.
#include <gtest/gtest.h>

#include "lorva/core/protocol.hpp"

namespace lorva::v1 {
namespace {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

ClientMessage control(decltype(Control::kind) kind) { return ClientMessage{Control{std::move(kind)}}; }

struct Vector {
    const char* name;
    ClientMessage message;
    const char* bytes;
};

TEST(ProtocolEncode, Vectors) {
    const Vector vectors[] = {
        {"pause", control(Pause{}), "22 02 08 01"},
        {"resume", control(Resume{}), "22 02 10 01"},
        {"pause false still written", control(Pause{false}), "22 02 08 00"},
        {"langs without source", control(Langs{std::nullopt, "en"}), "22 06 1A 04 12 02 65 6E"},
        {"langs with empty source", control(Langs{"", "en"}), "22 08 1A 06 0A 00 12 02 65 6E"},
        {"empty langs member", control(Langs{}), "22 02 1A 00"},
        {"suggestion without hint", control(RequestSuggestion{}), "22 02 22 00"},
        {"suggestion with empty hint", control(RequestSuggestion{""}), "22 04 22 02 0A 00"},
        {"regenerate longer", control(Regenerate{"abc", 2}), "22 09 2A 07 0A 03 61 62 63 10 02"},
        {"features", control(SetFeatures{true, false, true}), "22 06 32 04 08 01 18 01"},
        {"segment end", ClientMessage{SegmentEnd{2, 100, 1500}}, "2A 07 08 02 10 64 18 DC 0B"},
        {"local transcript", ClientMessage{LocalTranscript{1, "hi", 0, 20, true}}, "1A 0A 08 01 12 02 68 69 20 14 28 01"},
        {"hello", ClientMessage{Hello{"m", "0.1.4", {}, {std::nullopt, "en"}}},
         "0A 12 0A 01 6D 12 05 30 2E 31 2E 34 1A 00 22 04 12 02 65 6E"},
        {"hello local stt", ClientMessage{Hello{"", "", {true, false}, {}}}, "0A 06 1A 02 08 01 22 00"},
        {"unset envelope", ClientMessage{}, ""},
    };
    for (const auto& v : vectors) EXPECT_EQ(hex(encode(v.message)), v.bytes) << v.name;
}

TEST(ProtocolEncode, FirstAudioFrameHoldsOnlyChannelAndPcm) {
    AudioFrame frame{1, 0, std::string(640, '\x01'), 0, false};
    auto bytes = encode(ClientMessage{frame});
    // 12 <len> 08 01 1A 80 05 <640 bytes>
    ASSERT_EQ(bytes.size(), 3u + 2u + 3u + 640u);
    EXPECT_EQ(hex(bytes.substr(0, 8)), "12 85 05 08 01 1A 80 05");

    AudioFrame next{2, 1, std::string(640, '\0'), 20, false};
    auto later = encode(ClientMessage{next});
    EXPECT_EQ(hex(later.substr(0, 7)), "12 89 05 08 02 10 01");
    EXPECT_EQ(hex(later.substr(later.size() - 2)), "20 14");  // t_ms after pcm
}

TEST(ProtocolEncode, NegativeInt32IsTenByteVarint) {
    auto bytes = encode(ClientMessage{SegmentEnd{-1, 0, 0}});
    EXPECT_EQ(hex(bytes), "2A 0B 08 FF FF FF FF FF FF FF FF FF 01");
}

}  // namespace
}  // namespace lorva::v1
