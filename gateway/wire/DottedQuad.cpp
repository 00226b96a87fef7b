/*
 * Parses and formats address text. ParseDottedQuad splits at dots, accepts exactly four non-empty,
 * all-digit parts of at most 255, and returns them as bytes. IsDottedQuad reports only whether
 * that parse succeeds, and DottedQuadText writes four bytes back with dots.
 */
#include "gateway/wire/DottedQuad.h"

#include <vector>

namespace pellmar {

namespace {
constexpr std::size_t kParts = 4;
constexpr unsigned kMaxPart = 255;
} // namespace

std::optional<std::array<std::uint8_t, 4>> ParseDottedQuad(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // Every piece in front of a dot is a part; the piece after the last dot only when it is
    // not empty.
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // "1.2.3.4." gives four pieces because the empty piece after the last dot is dropped, while
    // "1.2.3.4.." pushes an empty fifth piece and fails.
    for (;;) {
        const std::size_t dot = text.find('.', from);
        if (dot == std::string_view::npos) {
            if (from < text.size())
                pieces.push_back(text.substr(from));
            break;
        }
        pieces.push_back(text.substr(from, dot - from));
        // Stopping at the fifth piece keeps text with many dots from growing the vector.
        if (pieces.size() > kParts)
            return std::nullopt;
        from = dot + 1;
    }
    if (pieces.size() != kParts)
        return std::nullopt;
    std::array<std::uint8_t, 4> parts{};
    for (std::size_t i = 0; i < kParts; ++i) {
        if (pieces[i].empty())
            return std::nullopt;
        unsigned value = 0;
        for (char c : pieces[i]) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so leading zeros pass ("007" gives 7) and a long digit run
            // fails on its first step past 255 instead of overflowing.
            if (value > kMaxPart)
                return std::nullopt;
        }
        parts[i] = static_cast<std::uint8_t>(value);
    }
    return parts;
}

bool IsDottedQuad(std::string_view text) {
    return ParseDottedQuad(text).has_value();
}

std::string DottedQuadText(const std::array<std::uint8_t, 4>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += '.';
        // A uint8_t promotes to int here, so each part prints as a decimal number, not as a
        // character.
        out += std::to_string(parts[i]);
    }
    return out;
}

} // namespace pellmar
