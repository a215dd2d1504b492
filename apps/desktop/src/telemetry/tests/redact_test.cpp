/*
 * Checks how secrets and personal data are masked in text bound for a problem report. redact_word
 * judges a single word by the name before its separator or by the look of the value, and redact
 * applies such masking across a line without touching the white space. mask_value, mask_home and
 * truncate_line are pinned separately, each with the inputs it must leave unchanged.
 */
#include "lorva/support/redact.hpp"

#include <gtest/gtest.h>

using namespace lorva::support;

TEST(Redact, WordTable) {
    // A telling name masks whatever value follows it, and the match is broad: hotkey, author and
    // accessibility are caught too. Without such a name the value is judged by itself, as with
    // contact. Long words are masked from 32 characters when they mix letters and digits; 40
    // digits alone stay, and so does a UUID, with or without "anon-", until one more digit breaks
    // its form.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"\"'(),[]", "\"'(),[]"},
        {"password=hunter2", "password=<redacted>"},
        {"password:hunter2", "password:<redacted>"},
        {"password=", "password="},
        {"hotkey=ctrl", "hotkey=<redacted>"},
        {"author:me", "author:<redacted>"},
        {"accessibility=on", "accessibility=<redacted>"},
        {"Authorization:x", "Authorization:<redacted>"},
        {R"("api_key":"abc",)", R"("api_key":<redacted>",)"},
        {"contact=user@example.com", "contact=<email>"},
        {"(user@example.com),", "(<email>),"},
        {"@example.com", "@example.com"},
        {"user@.example.com", "user@.example.com"},
        {"user@example.com.", "user@example.com."},
        {"user@example", "user@example"},
        {"sk-abc", "<redacted>"},
        {"SK_live", "<redacted>"},
        {"sk", "sk"},
        {"eyJhbGciOi", "<redacted>"},
        {"gsk_1", "<redacted>"},
        {"phc_x", "<redacted>"},
        {"ghp_x", "<redacted>"},
        {"AIzaSy", "<redacted>"},
        {"abcdefghij0123456789abcdefghij0", "abcdefghij0123456789abcdefghij0"},     // 31
        {"abcdefghij0123456789abcdefghij01", "<redacted>"},                          // 32
        {"0123456789abcdef0123456789abcdef01234567", "<redacted>"},                  // 40 hex
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890123456789"},
        {"anon-123e4567-e89b-12d3-a456-426614174000", "anon-123e4567-e89b-12d3-a456-426614174000"},
        {"123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
        {"123e4567-e89b-12d3-a456-4266141740001", "<redacted>"},
        {"/home/someone/projects/lorva2/build/x.log", "<redacted>"},
        {"/home/someone/projects/lorva/build/xx.log", "/home/someone/projects/lorva/build/xx.log"},
        {"abcdefghij0123456789abcdefghij0%", "abcdefghij0123456789abcdefghij0%"},
        {"abcdefghij0123456789abcdefghij0#", "abcdefghij0123456789abcdefghij0#"},
        {"id=abcdefghij0123456789abcdefghij01", "id=<redacted>"},
        {"url=https://x.example/a?b=1", "url=https://x.example/a?b=1"},
        {":abc", ":abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_word(c.in), c.out) << c.in;
}

TEST(Redact, LineKeepsWhiteSpaceExactly) {
    EXPECT_EQ(redact(""), "");
    EXPECT_EQ(redact("a  b\tc "), "a  b\tc ");
    // The no-break space ends a word just as a plain space does, so the address after it is
    // recognised, and it is written back unchanged.
    EXPECT_EQ(redact("token=abc  next\u00a0user@example.com\n"), "token=<redacted>  next\u00a0<email>\n");
    // The name and its value are separate words here, so "Authorization:" has nothing to mask. The
    // key is caught by its own prefix.
    EXPECT_EQ(redact("Authorization: Bearer sk-123"), "Authorization: Bearer <redacted>");
}

TEST(Redact, MaskValueTable) {
    EXPECT_EQ(mask_value("a@b.c"), "<email>");
    // No result means the value gives no reason to mask it, which differs from an empty
    // replacement.
    EXPECT_EQ(mask_value("short"), std::nullopt);
    EXPECT_EQ(mask_value("eyJ"), "<redacted>");
}

TEST(MaskHome, ReplacesEveryOccurrence) {
    EXPECT_EQ(mask_home("/home/ann/x and /home/ann/y", "/home/ann"), "~/x and ~/y");
    EXPECT_EQ(mask_home("/home/ann/x", ""), "/home/ann/x");
    // With "/" as home, a plain replacement would turn each slash into a tilde, so that home is
    // ignored, as is an empty one.
    EXPECT_EQ(mask_home("/home/ann/x", "/"), "/home/ann/x");
}

TEST(TruncateLine, CountsCharactersAndAppendsTheMarker) {
    std::string s501(501, 'x');
    auto cut = truncate_line(s501, 500);
    EXPECT_EQ(cut, std::string(488, 'x') + "\u2026[truncated]");
    EXPECT_EQ(truncate_line(std::string(500, 'x'), 500), std::string(500, 'x'));
    // The mark is 12 characters long, so under a smaller limit it stands alone and the result is
    // longer than the limit asked for.
    EXPECT_EQ(truncate_line("0123456789a", 10), "\u2026[truncated]");
    EXPECT_EQ(truncate_line("0123456789", 10), "0123456789");
    // Characters, not bytes: 13 two-byte characters cut to 12 keep none.
    std::string wide;
    for (int i = 0; i < 13; ++i) wide += "\u00e9";
    EXPECT_EQ(truncate_line(wide, 13), wide);
    EXPECT_EQ(truncate_line(wide, 12), "\u2026[truncated]");
    // 26 characters cut to 14 keep 14 - 12 = 2 in front of the mark.
    EXPECT_EQ(truncate_line(wide + wide, 14), "\u00e9\u00e9\u2026[truncated]");
}
