/*
 * Unit checks of the text-to-number helpers, MulDiv and the Windows-1251 conversion, each through
 * table cases or direct expectations of what a call returns or throws.
 */
#include "platform/Cp1251.h"
#include "platform/ToInt.h"

#include <gtest/gtest.h>

using namespace pellmar;

TEST(ToInt, AcceptsTheToolkitForms) {
    // Each case pairs a text with its expected result: leading spaces and tabs are skipped but
    // trailing ones fail ("12 "); "$" and "0x" both mark hex; a bare sign or bare prefix fails,
    // and so does one past INT32_MAX.
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"80", 80},          {"  42", 42},        {"-7", -7},         {"+7", 7},
        {"$1F", 31},         {"0x1f", 31},        {"-$10", -16},      {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},               {"2147483648", std::nullopt},
        {"", std::nullopt},  {" ", std::nullopt}, {"12 ", std::nullopt}, {"1a", std::nullopt},
        {"0x", std::nullopt}, {"-", std::nullopt}, {"\t5", 5},          {"$", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryToInt(c.text), c.value) << "'" << c.text << "'";
    // The 64-bit form takes 4294967295, which is beyond int32, yet still rejects 2^63.
    EXPECT_EQ(TryToInt64("4294967295"), 4294967295LL);
    EXPECT_EQ(TryToInt64("9223372036854775808"), std::nullopt);
    EXPECT_THROW(ToInt("x"), ConvertError);
}

TEST(ToInt, BooleansAndTrim) {
    EXPECT_EQ(TryToBool("TRUE"), true);
    EXPECT_EQ(TryToBool("false"), false);
    EXPECT_EQ(TryToBool("0"), false);
    // Any nonzero number reads as true; words other than true and false fail.
    EXPECT_EQ(TryToBool("-3"), true);
    EXPECT_EQ(TryToBool("yes"), std::nullopt);
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
}

TEST(MulDiv, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(MulDiv(1, 65536, 3), 21845);
    // Halves round away from zero: 2*65536/3 = 43690.67 gives 43691, 1/2 gives 1 and -1/2 gives
    // -1; a zero divisor yields -1.
    EXPECT_EQ(MulDiv(2, 65536, 3), 43691);
    EXPECT_EQ(MulDiv(1, 1, 2), 1);
    EXPECT_EQ(MulDiv(-1, 1, 2), -1);
    EXPECT_EQ(MulDiv(5, 1, 0), -1);
}

TEST(Cp1251, RoundTripsCyrillicAndMarksTheUnmappable) {
    const std::string text = "Вельтор-ИС №5 «ё»";
    const std::string bytes = ToCp1251(text);
    // Each of the 17 characters maps to exactly one byte.
    EXPECT_EQ(bytes.size(), 17u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC2); // В
    EXPECT_EQ(FromCp1251(bytes), text);
    EXPECT_EQ(ToCp1251("日"), "?");
    EXPECT_EQ(ToCp1251("\xD0"), "?"); // truncated sequence
    std::string all;
    // Every byte value must survive the trip to UTF-8 and back.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(ToCp1251(FromCp1251(all)), all);
}
