// A quick proof that a sequential JPEG scan's entropy-coded bytes are whole: every block of
// every MCU reads as valid Huffman codes, restart markers come where they must, and the
// picture's end marker follows the last block with nothing between.
//
// It reads codes and skips their value bits without computing a coefficient, several times
// faster than the decoder. It answers only Whole or Unsure: the decoder keeps the verdict on
// anything unusual (a bad code, a marker inside the data, bytes left over, fill bytes), so a
// picture it refuses or warns about is never called whole here.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pellmar {

// One Huffman table as a JPEG stores it: counts[l] codes of length l (1..16, counts[0]
// unused), then the symbols in order of code.
struct HuffmanCodes {
    std::array<std::uint8_t, 17> counts{};
    std::array<std::uint8_t, 256> symbols{};
};

struct ScanShape {
    // The tables; a block names its DC and AC table by index here.
    std::vector<HuffmanCodes> tables;
    struct Block {
        std::uint8_t dcTable = 0;
        std::uint8_t acTable = 0;
    };
    std::vector<Block> mcu;         // the blocks of one MCU, in order
    std::uint64_t mcuCount = 0;     // MCUs in the scan
    std::uint32_t restartEvery = 0; // MCUs per restart interval; 0 without restarts
};

enum class ScanVerdict { Whole, Unsure };

// `data` starts at the scan's first entropy-coded byte and runs to the end of the picture's
// bytes (anything after the end marker is not looked at).
ScanVerdict CheckScan(std::string_view data, const ScanShape& shape);

// A whole picture: its headers are read and checked by the decoder, set up as for a grey
// picture at the smallest scale, with warnings counting as doubts; a sequential 8-bit
// Huffman picture in a single scan then has that scan checked. Anything else is Unsure.
ScanVerdict CheckPictureScan(std::string_view jpeg);

} // namespace pellmar
