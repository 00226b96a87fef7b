#include "gateway/media/ScanCheck.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including them
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <utility>

namespace pellmar {

namespace {

constexpr int kLookBits = 10; // codes up to this long are found with one look-up
constexpr int kPairBits = 12; // AC codes and value bits up to this long go two at a time

// A pair entry: the bits both codes take with their value bits (bits 0-7) and how far both
// move the coefficient index (8-15); then how far the first alone moves it (16-23, 0 when the
// entry holds one code) and the bits it alone takes (24-31). The second code only counts when
// the first leaves the index inside the block.
constexpr std::uint32_t PairEntry(int length, int move, int firstMove, int firstLength) {
    return static_cast<std::uint32_t>(length | move << 8 | firstMove << 16 | firstLength << 24);
}

// A table ready for reading: short codes by look-up, longer ones by their length's largest
// code, as a canonical Huffman code allows.
struct ReadyTable {
    // (length << 8) | symbol for every 10-bit prefix that starts with a code of at most 10
    // bits; 0 for the others.
    std::array<std::uint16_t, 1 << kLookBits> look{};
    // DC tables: for every 10-bit prefix that holds a whole code and its value bits, how many
    // bits they take; 0 where the prefix does not hold both.
    std::array<std::uint8_t, 1 << kLookBits> step{};
    // AC tables: for every 12-bit prefix, up to two codes with their value bits at once (see
    // PairEntry); 0 where the prefix does not hold even one.
    std::array<std::uint32_t, 1 << kPairBits> pairs{};
    std::array<std::int32_t, 18> maxCode{}; // largest code of each length, -1 if none
    std::array<std::int32_t, 17> offset{};  // symbol index minus code, per length
    const std::uint8_t* symbols = nullptr;
    bool usable = false;
};

// Builds the canonical codes. A table whose codes overflow their lengths, or that has more
// symbols than it holds, is left unusable: the decoder refuses such tables itself.
void Prepare(const HuffmanCodes& codes, ReadyTable& table) {
    table.look.fill(0);
    table.symbols = codes.symbols.data();
    std::int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = codes.counts[static_cast<std::size_t>(length)];
        table.offset[static_cast<std::size_t>(length)] = index - code;
        if (index + count > 256)
            return;
        for (int i = 0; i < count; ++i, ++index, ++code) {
            if (length <= kLookBits) {
                const unsigned symbol = codes.symbols[static_cast<std::size_t>(index)];
                const int shift = kLookBits - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    table.look[static_cast<std::size_t>((code << shift) | fill)] =
                        static_cast<std::uint16_t>(length << 8 | symbol);
            }
        }
        table.maxCode[static_cast<std::size_t>(length)] = count ? code - 1 : -1;
        if (code >= (1 << length))
            return; // no code may be all ones
        code <<= 1;
    }
    table.maxCode[17] = 0x7FFFFFFF; // ends the search for a longer code
    table.usable = true;
}

// The code that starts the `bits`-bit prefix `v`, if the prefix holds it and its value bits:
// how many bits both take and how far the code moves the coefficient index.
bool FirstStep(const ReadyTable& table, bool dc, unsigned v, int bits, int& length, int& move) {
    for (int l = 1; l <= bits && l <= 16; ++l) {
        const auto code = static_cast<std::int32_t>(v >> (bits - l));
        if (code > table.maxCode[static_cast<std::size_t>(l)])
            continue;
        const unsigned symbol =
            table.symbols[static_cast<std::size_t>(code +
                                                   table.offset[static_cast<std::size_t>(l)]) &
                          0xFF];
        const int size = static_cast<int>(symbol & 15);
        const int run = static_cast<int>(symbol >> 4);
        if ((dc && symbol > 15) || l + size > bits)
            return false;
        length = l + size;
        move = dc ? 1 : size != 0 ? run + 1 : run == 15 ? 16 : 64;
        return true;
    }
    return false;
}

void BuildSteps(ReadyTable& table) {
    for (unsigned v = 0; v < (1u << kLookBits); ++v) {
        int length = 0, move = 0;
        table.step[v] = FirstStep(table, true, v, kLookBits, length, move)
                            ? static_cast<std::uint8_t>(length)
                            : 0;
    }
}

void BuildPairs(ReadyTable& table) {
    for (unsigned v = 0; v < (1u << kPairBits); ++v) {
        int length = 0, move = 0;
        if (!FirstStep(table, false, v, kPairBits, length, move)) {
            table.pairs[v] = 0;
            continue;
        }
        table.pairs[v] = PairEntry(length, move, 0, length);
        const int rest = kPairBits - length;
        int secondLength = 0, secondMove = 0;
        if (move < 64 && rest > 0 &&
            FirstStep(table, false, v & ((1u << rest) - 1), rest, secondLength, secondMove))
            table.pairs[v] = PairEntry(length + secondLength, move + secondMove, move, length);
    }
}

// The entropy-coded bytes as a bit stream: FF 00 is a data byte FF; any other FF ends the
// data at a marker. Bits are kept left-aligned in a 64-bit word.
class BitReader {
public:
    BitReader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

    // Loads bytes until 57 or more bits are held or the data ends at a marker or the end.
    void Fill() {
        if (held_ > 56)
            return;
        // Eight bytes at once when none of them is FF.
        if (end_ - p_ >= 8) {
            std::uint64_t next;
            std::memcpy(&next, p_, 8);
            if (!HasFF(next)) {
                next = __builtin_bswap64(next);
                const int bytes = (64 - held_) >> 3;
                bits_ |= (next >> (64 - 8 * bytes)) << (64 - held_ - 8 * bytes);
                held_ += 8 * bytes;
                p_ += bytes;
                return;
            }
        }
        while (held_ <= 56 && !atMarker_) {
            if (p_ >= end_) {
                atMarker_ = true; // out of bytes: no marker at all
                return;
            }
            const unsigned byte = *p_;
            if (byte == 0xFF) {
                if (end_ - p_ >= 2 && p_[1] == 0x00) {
                    p_ += 2;
                } else {
                    atMarker_ = true;
                    return;
                }
            } else {
                ++p_;
            }
            bits_ |= static_cast<std::uint64_t>(byte) << (56 - held_);
            held_ += 8;
        }
    }

    // The next symbol of `table`; false on a code that is not in it or that runs into the
    // end of the data.
    bool Symbol(const ReadyTable& table, unsigned& symbol) {
        if (held_ < 32)
            Fill();
        const std::uint16_t entry = table.look[bits_ >> (64 - kLookBits)];
        int length;
        if (entry != 0) {
            length = entry >> 8;
            symbol = entry & 0xFF;
        } else {
            length = kLookBits + 1;
            std::int32_t code = static_cast<std::int32_t>(bits_ >> (64 - length));
            while (code > table.maxCode[static_cast<std::size_t>(length)]) {
                ++length;
                code = static_cast<std::int32_t>(bits_ >> (64 - length));
            }
            if (length > 16)
                return false;
            symbol = table.symbols[static_cast<std::size_t>(
                                       code + table.offset[static_cast<std::size_t>(length)]) &
                                   0xFF];
        }
        return Skip(length);
    }

    // The next 10 (or `bits`) bits, refilled first when fewer than 32 are held.
    template <int bits = kLookBits> unsigned Peek() {
        if (held_ < 32)
            Fill();
        return static_cast<unsigned>(bits_ >> (64 - bits));
    }

    // Drops `count` bits (at most 32); false when fewer are left before the end of the data.
    bool Skip(int count) {
        if (count > held_)
            return false;
        bits_ <<= count;
        held_ -= count;
        return true;
    }

    // At a marker with only a byte's padding bits left: the point where a restart marker or
    // the end marker must follow. Returns the marker's code, or -1.
    int MarkerAfterPadding() {
        Fill();
        if (!atMarker_ || held_ >= 8 || end_ - p_ < 2)
            return -1;
        return p_[1];
    }

    // Goes past the marker found by MarkerAfterPadding and starts afresh behind it.
    void PassMarker() {
        p_ += 2;
        bits_ = 0;
        held_ = 0;
        atMarker_ = false;
    }

private:
    static bool HasFF(std::uint64_t v) {
        const std::uint64_t x = ~v; // an FF byte becomes a zero byte
        return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    std::uint64_t bits_ = 0;
    int held_ = 0;
    bool atMarker_ = false;
};

// Cameras send every frame with the same tables, and building a table's look-ups takes longer
// than reading a small picture: each thread keeps the tables it prepared last.
class PreparedTables {
public:
    static PreparedTables& OfThisThread() {
        thread_local PreparedTables tables;
        return tables;
    }

    // Shared, so that a table a picture uses outlives its place here.
    std::shared_ptr<const ReadyTable> Get(const HuffmanCodes& codes, bool dc) {
        for (const auto& kept : kept_)
            if (kept->dc == dc && Same(kept->codes, codes))
                return {kept, &kept->ready};
        auto made = std::make_shared<Kept>();
        made->dc = dc;
        made->codes = codes;
        Prepare(made->codes, made->ready);
        if (made->ready.usable) {
            if (dc)
                BuildSteps(made->ready);
            else
                BuildPairs(made->ready);
        }
        std::shared_ptr<const ReadyTable> ready{made, &made->ready};
        if (kept_.size() < kKept)
            kept_.push_back(std::move(made));
        else
            kept_[next_++ % kKept] = std::move(made);
        return ready;
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Kept {
        bool dc = false;
        HuffmanCodes codes; // the ready table points into these symbols
        ReadyTable ready;
    };

    // Equal codes: the same counts and the same symbols as far as the counts reach.
    static bool Same(const HuffmanCodes& a, const HuffmanCodes& b) {
        if (a.counts != b.counts)
            return false;
        std::size_t used = 0;
        for (std::size_t l = 1; l <= 16; ++l)
            used += a.counts[l];
        return std::memcmp(a.symbols.data(), b.symbols.data(), std::min<std::size_t>(used, 256)) ==
               0;
    }

    std::vector<std::shared_ptr<Kept>> kept_;
    std::size_t next_ = 0;
};

// One block: a DC difference, then AC codes up to the end-of-block code or the 63rd
// coefficient, counted the way the decoder counts them. Codes and their value bits that fit
// the look-ups go one (DC) or up to two (AC) at a time; the rest symbol by symbol.
bool ReadBlock(BitReader& in, const ReadyTable& dc, const ReadyTable& ac) {
    unsigned symbol = 0;
    if (const int step = dc.step[in.Peek()]; step != 0) {
        if (!in.Skip(step))
            return false;
    } else {
        if (!in.Symbol(dc, symbol) || symbol > 15 || !in.Skip(static_cast<int>(symbol)))
            return false; // symbols above 15 only come from DC tables the decoder refuses
    }
    for (int k = 1; k < 64;) {
        if (const std::uint32_t pair = ac.pairs[in.Peek<kPairBits>()]; pair != 0) {
            const int firstMove = static_cast<int>(pair >> 16 & 0xFF);
            const bool both = k + firstMove < 64;
            if (!in.Skip(static_cast<int>(both ? pair & 0xFF : pair >> 24)))
                return false;
            k += both ? static_cast<int>(pair >> 8 & 0xFF) : firstMove;
            continue;
        }
        if (!in.Symbol(ac, symbol))
            return false;
        const int run = static_cast<int>(symbol >> 4);
        const int size = static_cast<int>(symbol & 15);
        if (size != 0) {
            if (!in.Skip(size))
                return false;
            k += run + 1;
        } else {
            if (run != 15)
                break;
            k += 16;
        }
    }
    return true;
}

} // namespace

ScanVerdict CheckScan(std::string_view data, const ScanShape& shape) {
    if (shape.mcu.empty() || shape.mcuCount == 0 || shape.tables.empty() || shape.tables.size() > 8)
        return ScanVerdict::Unsure;
    std::array<std::shared_ptr<const ReadyTable>, 8> ready{};
    for (const ScanShape::Block& block : shape.mcu) {
        for (const auto& [index, dc] :
             {std::pair{block.dcTable, true}, std::pair{block.acTable, false}}) {
            if (index >= shape.tables.size())
                return ScanVerdict::Unsure;
            if (!ready[index])
                ready[index] = PreparedTables::OfThisThread().Get(shape.tables[index], dc);
            if (!ready[index]->usable)
                return ScanVerdict::Unsure;
        }
    }

    const auto* begin = reinterpret_cast<const unsigned char*>(data.data());
    BitReader in(begin, begin + data.size());
    std::uint32_t untilRestart = shape.restartEvery;
    int nextRestart = 0;
    for (std::uint64_t m = 0; m < shape.mcuCount; ++m) {
        if (shape.restartEvery != 0) {
            if (untilRestart == 0) {
                if (in.MarkerAfterPadding() != 0xD0 + nextRestart)
                    return ScanVerdict::Unsure;
                in.PassMarker();
                nextRestart = (nextRestart + 1) & 7;
                untilRestart = shape.restartEvery;
            }
            --untilRestart;
        }
        for (const ScanShape::Block& block : shape.mcu)
            if (!ReadBlock(in, *ready[block.dcTable], *ready[block.acTable]))
                return ScanVerdict::Unsure;
    }
    return in.MarkerAfterPadding() == 0xD9 ? ScanVerdict::Whole : ScanVerdict::Unsure;
}

namespace {

// The decoder's errors jump back to ReadScanShape; its warnings are noted.
struct ShapeErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    bool warned;
};

[[noreturn]] void LeaveOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ShapeErrors*>(cinfo->err)->escape, 1);
}

void NoteWarning(j_common_ptr cinfo, int level) {
    if (level < 0)
        reinterpret_cast<ShapeErrors*>(cinfo->err)->warned = true;
}

void SayNothing(j_common_ptr) {}

// The decoder reads the headers up to the first scan and prepares a grey 1/8-scale output,
// with every check it makes there; the scan's layout and tables are copied into `shape`.
// False on an error, a warning, or a picture that is not a single sequential 8-bit Huffman
// scan. No object with a destructor lives between setjmp and the decoder's calls.
bool ReadScanShape(std::string_view jpeg, ScanShape& shape, std::size_t& scanStart) {
    jpeg_decompress_struct cinfo;
    ShapeErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = LeaveOnError;
    errors.base.emit_message = NoteWarning;
    errors.base.output_message = SayNothing;
    errors.warned = false;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    bool readable = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && !cinfo.progressive_mode &&
                    !cinfo.arith_code && cinfo.data_precision == 8 &&
                    cinfo.comps_in_scan == cinfo.num_components;
    if (readable) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.out_color_space = JCS_GRAYSCALE;
        // With one scan, nothing of the entropy-coded data is read here.
        jpeg_start_decompress(&cinfo);
        readable = !errors.warned && cinfo.unread_marker == 0 && cinfo.blocks_in_MCU > 0;
    }
    if (readable) {
        shape.tables.assign(8, HuffmanCodes{});
        shape.mcu.clear();
        for (int b = 0; b < cinfo.blocks_in_MCU; ++b) {
            const jpeg_component_info* component = cinfo.cur_comp_info[cinfo.MCU_membership[b]];
            const int dc = component->dc_tbl_no;
            const int ac = component->ac_tbl_no;
            const JHUFF_TBL* dcTable = cinfo.dc_huff_tbl_ptrs[dc];
            const JHUFF_TBL* acTable = cinfo.ac_huff_tbl_ptrs[ac];
            if (!dcTable || !acTable) {
                readable = false;
                break;
            }
            std::memcpy(shape.tables[static_cast<std::size_t>(dc)].counts.data(), dcTable->bits,
                        17);
            std::memcpy(shape.tables[static_cast<std::size_t>(dc)].symbols.data(), dcTable->huffval,
                        256);
            std::memcpy(shape.tables[static_cast<std::size_t>(4 + ac)].counts.data(), acTable->bits,
                        17);
            std::memcpy(shape.tables[static_cast<std::size_t>(4 + ac)].symbols.data(),
                        acTable->huffval, 256);
            shape.mcu.push_back({static_cast<std::uint8_t>(dc), static_cast<std::uint8_t>(4 + ac)});
        }
        shape.mcuCount = static_cast<std::uint64_t>(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan;
        shape.restartEvery = cinfo.restart_interval;
        scanStart = jpeg.size() - cinfo.src->bytes_in_buffer;
    }
    jpeg_destroy_decompress(&cinfo);
    return readable;
}

} // namespace

ScanVerdict CheckPictureScan(std::string_view jpeg) {
    ScanShape shape;
    shape.tables.reserve(8);
    shape.mcu.reserve(10);
    std::size_t scanStart = 0;
    if (!ReadScanShape(jpeg, shape, scanStart))
        return ScanVerdict::Unsure;
    return CheckScan(jpeg.substr(scanStart), shape);
}

} // namespace pellmar
