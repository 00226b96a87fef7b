/*
 * Checks how RequestParams reads request lines of the form "Name: value". A name matches in any
 * case, and the first line with that name wins. The readers return the raw value, a trimmed value,
 * integers or a boolean, and each gives nothing when the value does not fit.
 */
#include "gateway/web/RequestParams.h"

#include <gtest/gtest.h>

using namespace pellmar;

TEST(RequestParams, FirstLineCountsNamesIgnoreCaseValuesKeepTheirBlank) {
    RequestParams p({"Host: x", "users: Enum", "Users: Update", "Number:  7 ", "Bad line",
                     "Login:\xC1\xEE\xE1" /* cp1251 */});
    // Both "users" and "Users" match, and the first line is taken. The blank after the colon stays
    // in the raw value.
    EXPECT_EQ(p.Raw("Users"), " Enum");
    EXPECT_EQ(p.Raw("USERS"), " Enum");
    // "  7 " loses its blanks on both sides.
    EXPECT_EQ(p.Trimmed("number"), "7");
    EXPECT_EQ(p.Raw("Missing"), "");
    EXPECT_FALSE(p.Has("Missing"));
    EXPECT_TRUE(p.Has("host"));
    // The cp1251 bytes of the line come back from Raw as UTF-8 text.
    EXPECT_EQ(p.Raw("Login"), "Боб");
}

TEST(RequestParams, IntegerReadings) {
    RequestParams p({"A: 12", "B: 12 ", "C: -3", "D: x", "E: $10", "F: 4294967295", "G: True"});
    EXPECT_EQ(p.Integer("A", false), 12);  // blanks before are part of the toolkit's rule
    // The second argument decides whether a trailing blank is allowed: "12 " fails without it and
    // reads as 12 with it.
    EXPECT_EQ(p.Integer("B", false), std::nullopt);
    EXPECT_EQ(p.Integer("B", true), 12);
    EXPECT_EQ(p.NonNegative("C", true), std::nullopt);
    EXPECT_EQ(p.NonNegative("D", true), std::nullopt);
    // "$10" is read as hexadecimal: 0x10 is 16.
    EXPECT_EQ(p.NonNegative("E", true), 16u);
    // 4294967295 is refused by NonNegative but read by Integer64.
    EXPECT_EQ(p.NonNegative("F", true), std::nullopt);
    EXPECT_EQ(p.Integer64("F", true), 4294967295LL);
    EXPECT_EQ(p.NonNegative("Z", true), std::nullopt);
    EXPECT_EQ(p.Boolean("G"), true);
    // A number such as "12" counts as true, while "x" gives no value.
    EXPECT_EQ(p.Boolean("A"), true);
    EXPECT_EQ(p.Boolean("D"), std::nullopt);
}
