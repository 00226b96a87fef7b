// Integer conversion of texts typed into the window, read from settings or received in
// request header lines: blanks before, an optional sign, decimal digits or hexadecimal
// after "$" or "0x", nothing after. Overflow of the target type is a failure.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace pellmar {

std::optional<std::int32_t> TryToInt(std::string_view text);
std::optional<std::int64_t> TryToInt64(std::string_view text);

// The throwing forms, for places where a failed conversion is an error of the action.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
std::int32_t ToInt(std::string_view text);
std::int64_t ToInt64(std::string_view text);

// Boolean parameters: "True"/"False" in any letter case, or a number (non-zero is true).
std::optional<bool> TryToBool(std::string_view text);

// Blanks and control characters removed at both ends.
std::string_view Trim(std::string_view text);

// a * b / c with a 64-bit product, rounded to the nearest integer, halves away from zero.
// c == 0 gives -1, as the platform routine it replaces did.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

} // namespace pellmar
