/*
 * Pins the UTF-8 helpers on small literals, with characters of one to four bytes.
 */
#include <gtest/gtest.h>

#include "lorva/utf8.hpp"

namespace lorva::utf8 {
namespace {

TEST(Utf8, ValidityTable) {
    for (std::string_view ok : {"", "abc", "é", "日本", "😀", "\xEF\xBF\xBF"}) EXPECT_TRUE(valid(ok)) << ok;
    // In order: bad continuation, overlong form, surrogate, beyond U+10FFFF, cut short, impossible
    // byte.
    for (std::string_view bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97", "\xFF"})
        EXPECT_FALSE(valid(bad));
}

TEST(Utf8, CountFirstLossyTrim) {
    EXPECT_EQ(count("aé日😀"), 4u);
    EXPECT_EQ(first("aé日😀", 2), "aé");
    EXPECT_EQ(first("ab", 5), "ab");
    // The literal is split because \xFF would otherwise take the b as another hex digit.
    EXPECT_EQ(lossy("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(trim(" \t\xE3\x80\x80key\xC2\xA0 \n"), "key");
    EXPECT_EQ(trim("  "), "");
    EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace lorva::utf8
