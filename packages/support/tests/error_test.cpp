/*
 * Checks that a coded error reads as code, colon and text, and that a valid value passes through.
 */
#include <gtest/gtest.h>

#include "lorva/error.hpp"

namespace lorva {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return fail(coded("bad_input", "value must be positive"));
    return v;
}

TEST(Errors, CodedTextsCarryTheirCode) {
    auto r = parse_positive(-1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_input: value must be positive");
    EXPECT_EQ(*parse_positive(3), 3);
}

}  // namespace
}  // namespace lorva
