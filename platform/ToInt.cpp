/*
 * Converts text to numbers with one hand-written routine, Parse, which checks the caller's range.
 * TryToInt and TryToInt64 differ only in the bounds they pass, ToInt and ToInt64 turn a failure
 * into ConvertError, and TryToBool falls back to TryToInt64 for numeric text. Trim and MulDiv
 * stand apart as small helpers for texts and scaled arithmetic.
 */
#include "platform/ToInt.h"

#include <cctype>
#include <limits>
#include <string>

namespace pellmar {
namespace {

// Only space and tab are skipped, and only before the number: trailing blanks reach the digit loop
// and make the parse fail.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // Letters beyond the base fail: in base 10, 'a' has value 10, which is not below 10, so it
    // gives -1.
    return v < base ? v : -1;
}

std::optional<std::int64_t> Parse(std::string_view text, std::int64_t min, std::int64_t max) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign comes before the prefix, so "-$10" gives -16; a bare "$" or "0x" leaves no digits
    // and fails, while a lone "0" stays decimal zero.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    const std::int64_t floor = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0)
            return std::nullopt;
        // Checked before multiplying: value * base - d must not go below INT64_MIN. Integer
        // division rounds the negative bound toward zero, which is exactly the smallest value that
        // still fits.
        if (value < (floor + d) / base)
            return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart: "9223372036854775808" fails here, while
        // "-9223372036854775808" passes.
        if (value == floor)
            return std::nullopt;
        value = -value;
    }
    // This range check on the 64-bit value is what makes "2147483648" fail in TryToInt.
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int32_t> TryToInt(std::string_view text) {
    auto v = Parse(text, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max());
    if (!v)
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> TryToInt64(std::string_view text) {
    return Parse(text, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max());
}

std::int32_t ToInt(std::string_view text) {
    if (auto v = TryToInt(text))
        return *v;
    throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::int64_t ToInt64(std::string_view text) {
    if (auto v = TryToInt64(text))
        return *v;
    throw ConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::optional<bool> TryToBool(std::string_view text) {
    auto lower = [](std::string_view s) {
        std::string r(s);
        for (auto& c : r)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return r;
    };
    const std::string l = lower(text);
    if (l == "true")
        return true;
    if (l == "false")
        return false;
    // The number is parsed from the original text, so " 2" is true and "0x0" is false; " true",
    // with its leading blank, matches neither word nor number and fails.
    if (auto v = TryToInt64(text))
        return *v != 0;
    return std::nullopt;
}

std::string_view Trim(std::string_view text) {
    // Every byte up to and including space counts, so tabs, newlines and other control characters
    // go; bytes above 127 stay.
    auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && trimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && trimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0)
        return -1;
    // The product of two 32-bit values always fits in 64 bits, so only the final quotient can
    // overflow.
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t q = product / c;
    const std::int64_t r = product % c;
    // Round half away from zero.
    const std::int64_t absR2 = (r < 0 ? -r : r) * 2;
    const std::int64_t absC = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // Example: 7 * 1 / 2 gives q = 3 and r = 1; since 2 >= 2, q rounds up to 4. For -7 * 1 / 2, q
    // = -3 and r = -1, and it rounds to -4.
    if (absR2 >= absC)
        q += ((product < 0) != (c < 0)) ? -1 : 1;
    // An out-of-range quotient also gives -1, the same value that c == 0 and a true result of -1
    // give.
    if (q > std::numeric_limits<std::int32_t>::max() || q < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(q);
}

} // namespace pellmar
