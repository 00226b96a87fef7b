// The address check of the Veltor server address: four decimal parts of 0 to 255 separated
// by "." (a single trailing dot is tolerated). Start-up, the link button, the reconnect tick,
// the start page and the administrative address change test the address text with it; the
// link turns an accepted text into the numeric address its socket connects to.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar {

// The four parts of an accepted address text; nothing when IsDottedQuad refuses it.
std::optional<std::array<std::uint8_t, 4>> ParseDottedQuad(std::string_view text);

bool IsDottedQuad(std::string_view text);

// "a.b.c.d" of the parts, without leading zeros or a trailing dot.
std::string DottedQuadText(const std::array<std::uint8_t, 4>& parts);

} // namespace pellmar
