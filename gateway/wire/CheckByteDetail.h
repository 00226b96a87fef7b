// The check byte's interchangeable loops. CheckByteOf runs the fastest one the processor has
// for the range's length; each is reachable here so that tests hold every one of them, not
// only the one their machine would pick, to the same byte.
#pragma once
#include <cstdint>
#include <string_view>

namespace pellmar::checkbyte_detail {

enum class CheckByteLoop {
    Sliced, // eight table look-ups per eight bytes, every processor
    Folded, // x86-64 processors with carry-less multiply: 64 bytes per step
};

// Whether this build and this processor can run `loop`.
bool LoopRuns(CheckByteLoop loop);

// CheckByteOf with the given loop; a loop that does not run here throws std::invalid_argument.
std::uint8_t CheckByteWith(CheckByteLoop loop, std::string_view range);

} // namespace pellmar::checkbyte_detail
