#include <gtest/gtest.h>

#include "lorva/core/local_stt.hpp"
#include "text.hpp"

namespace lorva {
namespace {

struct StripCase {
    const char* input;
    const char* expected;
};

// Names the case in test lists (by its input, not its bytes).
void PrintTo(const StripCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class StripNonSpeech : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripNonSpeech, RemovesAnnotationsAndNormalisesSpaces) {
    EXPECT_EQ(strip_non_speech(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StripNonSpeech,
    ::testing::Values(StripCase{" [BLANK_AUDIO] ", ""},                            //
                      StripCase{"(music) Hello *laughs* world", "Hello world"},    //
                      StripCase{"  two\t   words  ", "two words"},                 //
                      StripCase{"a) b", "a) b"},                                   // closer outside is kept
                      StripCase{"a] b", "a] b"},                                   //
                      StripCase{"[x) y", "y"},                                     // closers need not match
                      StripCase{"[x* y", "y"},                                     //
                      StripCase{"((a) b) c", "b) c"},                              // no nesting
                      StripCase{"*a* *b", ""},                                     // star toggles
                      StripCase{"[unclosed to the end", ""},                       //
                      StripCase{"one\u00A0two", "one two"},                        // no-break space
                      StripCase{"\u3000wide\u2028line\u00A0 ", "wide line"},       // other Unicode spaces
                      StripCase{"Grüße, señor (applause) – ça va", "Grüße, señor – ça va"},  //
                      StripCase{"", ""}));

struct NameCase {
    std::string path;
    std::string expected;
};

TEST(ModelName, IsTheFileNameWithoutDirectoryAndExtension) {
    const NameCase cases[] = {
        {"/models/ggml-small-q5_1.bin", "ggml-small-q5_1"},
        {"ggml-base.en.bin", "ggml-base.en"},
        {"/models/plain", "plain"},
        {"/models/", ""},
        {"/models/bad\xff-name.bin", "bad\uFFFD-name"},
    };
    for (const auto& c : cases) EXPECT_EQ(local_stt::model_name(c.path), c.expected) << c.path;
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    EXPECT_EQ(local_stt::utf8_lossy("plain é"), "plain é");
    EXPECT_EQ(local_stt::utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(local_stt::utf8_lossy("cut \xE2\x82"), "cut \uFFFD");  // a character cut in two
    EXPECT_EQ(local_stt::utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");       // overlong
}

}  // namespace
}  // namespace lorva
