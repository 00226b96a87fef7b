// The packets' check byte: CRC-8, MSB first, polynomial x^8 + x^4 + x^3 + x^2 + 1.
//
// Every live picture (about 350 KB) is checked once on the main thread, 50 times a second, so
// the loop matters: eight bytes a step through eight tables, or on processors with carry-less
// multiply 64 bytes a step by folding.
#include "gateway/wire/CheckByteDetail.h"
#include "gateway/wire/Packet.h"
#include "platform/CpuFeatures.h"

#include <array>
#include <cstddef>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#define PELLMAR_CHECKBYTE_FOLDED 1
#endif

namespace pellmar {

namespace {

constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? ((reg << 1) ^ kCrc8Poly) & 0xFF : (reg << 1) & 0xFF;
        table[i] = static_cast<std::uint8_t>(reg);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();

// The register is linear in what it takes in, so eight bytes can be folded in at once: byte i
// of eight (the register folded into the first) goes through the table 8 - i times. Kept
// as eight tables, those eight look-ups do not wait for each other.
constexpr std::array<std::array<std::uint8_t, 256>, 8> MakeSlicedTables() {
    std::array<std::array<std::uint8_t, 256>, 8> tables{};
    tables[0] = kCrc8Table; // once through the table
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            tables[k][i] = kCrc8Table[tables[k - 1][i]];
    return tables;
}

constexpr auto kSlicedTables = MakeSlicedTables();

// The register after taking in `size` bytes from `p`, starting from `reg`.
std::uint8_t Sliced(std::uint8_t reg, const unsigned char* p, std::size_t size) {
    const auto& t = kSlicedTables;
    for (; size >= 8; p += 8, size -= 8)
        reg = t[7][reg ^ p[0]] ^ t[6][p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    for (; size > 0; ++p, --size)
        reg = kCrc8Table[reg ^ *p];
    return reg;
}

#ifdef PELLMAR_CHECKBYTE_FOLDED

// Shorter ranges (the link's requests and small answers) go the sliced way.
constexpr std::size_t kFoldedMinimum = 256;

// x^e mod P: what a bit e places ahead of the end contributes to the register.
constexpr std::uint64_t PowerModPoly(unsigned e) {
    unsigned reg = 1;
    for (unsigned i = 0; i < e; ++i)
        reg = (reg & 0x80) ? ((reg << 1) ^ kCrc8Poly) & 0xFF : (reg << 1) & 0xFF;
    return reg;
}

#define PELLMAR_FOLD_TARGET __attribute__((target("pclmul,ssse3")))

// Sixteen bytes as one 128-bit polynomial, the first byte's top bit the highest power.
PELLMAR_FOLD_TARGET inline __m128i LoadBlock(const unsigned char* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// A block moved `bits` further from the end, reduced: its high half times x^(bits+64) mod P
// plus its low half times x^bits mod P. Each product has at most 71 bits, so nothing is lost.
template <unsigned bits> PELLMAR_FOLD_TARGET inline __m128i Fold(__m128i block) {
    constexpr std::uint64_t high = PowerModPoly(bits + 64);
    constexpr std::uint64_t low = PowerModPoly(bits);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x11),
                         _mm_clmulepi64_si128(block, k, 0x00));
}

// The register's effect on a range is the register added to its first byte; the range is then
// a polynomial M, and the check byte M * x^8 mod P. Four blocks are carried side by side 64
// bytes apart, folded into one at the end; the last 16 bytes that remain of the folding and
// the tail under 16 bytes go through the tables, which multiply by x^8 and reduce.
PELLMAR_FOLD_TARGET std::uint8_t Folded(std::uint8_t reg, const unsigned char* p,
                                        std::size_t size) {
    __m128i a0 = _mm_xor_si128(LoadBlock(p),
                               _mm_set_epi64x(static_cast<long long>(std::uint64_t{reg} << 56), 0));
    __m128i a1 = LoadBlock(p + 16);
    __m128i a2 = LoadBlock(p + 32);
    __m128i a3 = LoadBlock(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        a0 = _mm_xor_si128(Fold<512>(a0), LoadBlock(p));
        a1 = _mm_xor_si128(Fold<512>(a1), LoadBlock(p + 16));
        a2 = _mm_xor_si128(Fold<512>(a2), LoadBlock(p + 32));
        a3 = _mm_xor_si128(Fold<512>(a3), LoadBlock(p + 48));
    }
    __m128i a = _mm_xor_si128(_mm_xor_si128(Fold<384>(a0), Fold<256>(a1)),
                              _mm_xor_si128(Fold<128>(a2), a3));
    for (; size >= 16; p += 16, size -= 16)
        a = _mm_xor_si128(Fold<128>(a), LoadBlock(p));
    alignas(16) unsigned char rest[16];
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a, reverse));
    return Sliced(Sliced(0, rest, sizeof rest), p, size);
}

#endif

} // namespace

std::uint8_t CheckByteOf(std::string_view range) {
    const auto* p = reinterpret_cast<const unsigned char*>(range.data());
#ifdef PELLMAR_CHECKBYTE_FOLDED
    if (range.size() >= kFoldedMinimum && CpuHas(CpuFeature::CarrylessMultiply))
        return Folded(kCheckByteInit, p, range.size());
#endif
    return Sliced(kCheckByteInit, p, range.size());
}

namespace checkbyte_detail {

bool LoopRuns(CheckByteLoop loop) {
    switch (loop) {
    case CheckByteLoop::Sliced:
        return true;
    case CheckByteLoop::Folded:
#ifdef PELLMAR_CHECKBYTE_FOLDED
        return CpuHas(CpuFeature::CarrylessMultiply);
#else
        return false;
#endif
    }
    return false;
}

std::uint8_t CheckByteWith(CheckByteLoop loop, std::string_view range) {
    if (!LoopRuns(loop))
        throw std::invalid_argument("this processor does not run that check byte loop");
    const auto* p = reinterpret_cast<const unsigned char*>(range.data());
#ifdef PELLMAR_CHECKBYTE_FOLDED
    // The folding starts with four whole blocks; shorter ranges are the tables' in any case.
    if (loop == CheckByteLoop::Folded && range.size() >= 64)
        return Folded(kCheckByteInit, p, range.size());
#endif
    return Sliced(kCheckByteInit, p, range.size());
}

} // namespace checkbyte_detail

} // namespace pellmar
