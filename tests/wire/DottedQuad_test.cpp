#include "gateway/wire/DottedQuad.h"

#include <gtest/gtest.h>

namespace pellmar {
namespace {

struct QuadCase {
    const char* text;
    bool accepted;
};

TEST(DottedQuad, AcceptsFourDecimalPartsUpTo255) {
    const QuadCase cases[] = {
        {"10.0.0.255", true},
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.0.0.1.", true},     // a single trailing dot passes
        {"010.000.0.001", true}, // leading zeros are still decimal
        {"192.168.1", false},    // three parts
        {"1..2.3", false},       // an empty part
        {"300.1.1.1", false},    // above 255
        {"256.0.0.1", false},
        {"", false},
        {"10.0.0.1..", false}, // a doubled dot makes a fifth, empty part
        {"1.2.3.4.5", false},
        {".1.2.3", false},
        {"+1.2.3.4", false}, // a sign
        {"-1.2.3.4", false},
        {"1.2.3.4 ", false}, // a blank
        {" 1.2.3.4", false},
        {"1.2.3.x", false},
        {"0x1.2.3.4", false},
        {"99999999999999999999.1.1.1", false}, // no overflow into a small value
        {"...", false},
        {".", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDottedQuad(c.text), c.accepted) << '"' << c.text << '"';
}

TEST(DottedQuad, ParsedPartsGiveTheCanonicalText) {
    const auto parts = ParseDottedQuad("010.0.00.255.");
    ASSERT_TRUE(parts);
    EXPECT_EQ(DottedQuadText(*parts), "10.0.0.255");
    EXPECT_FALSE(ParseDottedQuad("1.2.3"));
}

} // namespace
} // namespace pellmar
