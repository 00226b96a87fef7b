#include "gateway/media/JPEGResize.h"
#include "gateway/media/JPEGResizeDetail.h"

#include "platform/CpuFeatures.h"
#include "platform/ToInt.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PELLMAR_RESIZE_AVX2 1
#include <immintrin.h>
#endif

namespace pellmar {
namespace {

using resize_detail::ResizeKernel;

constexpr std::uint32_t kOne = 65536;           // 1.0 in 16.16 fixed point
constexpr std::uint32_t kFractionMask = 0xFFFF; // the fraction of a 16.16 position
constexpr int kFractionBits = 16;
constexpr int kPixelBytes = Bitmap::kBytesPerPixel;

void CheckBitmap(const Bitmap& bitmap, const char* role) {
    if (bitmap.width < 0 || bitmap.height < 0 || bitmap.width > kMaxResizeSide ||
        bitmap.height > kMaxResizeSide)
        throw std::invalid_argument(std::string("the ") + role + " size " +
                                    std::to_string(bitmap.width) + "x" +
                                    std::to_string(bitmap.height) + " cannot be rescaled");
}

// One destination column: its left source pixel, the right neighbour and the fraction between.
struct Column {
    int left;
    int right;
    std::int32_t fraction;
};

// The two source rows one destination row blends and their weights (upper + lower = 65537).
struct RowBlend {
    const std::uint8_t* upperRow;
    const std::uint8_t* lowerRow;
    std::int32_t upper;
    std::int32_t lower;
};

// MulDiv(fraction, weight, 65536) for the non-negative operands of the resampler
// (fraction < 65536, weight <= 65536): the product fits, and adding half of 65536 before the
// shift rounds halves up, which for non-negative values is MulDiv's rounding away from zero.
// The exact same result without a division per pixel.
inline std::int32_t WeightShare(std::int32_t fraction, std::int32_t weight) {
    const auto product = static_cast<std::uint32_t>(fraction) * static_cast<std::uint32_t>(weight);
    return static_cast<std::int32_t>((static_cast<std::uint64_t>(product) + kOne / 2) >>
                                     kFractionBits);
}

// Destination columns [first, end) of one row, pixel by pixel: the portable inner loop, and
// what the vector loop leaves of a row.
void BlendColumns(const RowBlend& row, const std::vector<Column>& columns, std::size_t first,
                  std::uint8_t* out) {
    // Locals, not fields: the byte stores below may alias anything, forcing reloads.
    const std::uint8_t* upperRow = row.upperRow;
    const std::uint8_t* lowerRow = row.lowerRow;
    const std::int32_t upper = row.upper;
    const std::int32_t lower = row.lower;
    const Column* end = columns.data() + columns.size();
    out += first * kPixelBytes;
    for (const Column* column = columns.data() + first; column != end; ++column) {
        const std::int32_t w2 = WeightShare(column->fraction, upper);
        const std::int32_t w1 = upper - w2;
        const std::int32_t w4 = WeightShare(column->fraction, lower);
        const std::int32_t w3 = lower - w4;
        const std::uint8_t* ul = upperRow + column->left * kPixelBytes;
        const std::uint8_t* ur = upperRow + column->right * kPixelBytes;
        const std::uint8_t* ll = lowerRow + column->left * kPixelBytes;
        const std::uint8_t* lr = lowerRow + column->right * kPixelBytes;
        for (int b = 0; b < kPixelBytes; ++b) {
            const std::uint32_t sum =
                ul[b] * static_cast<std::uint32_t>(w1) + ur[b] * static_cast<std::uint32_t>(w2) +
                ll[b] * static_cast<std::uint32_t>(w3) + lr[b] * static_cast<std::uint32_t>(w4);
            *out++ = static_cast<std::uint8_t>(sum >> kFractionBits);
        }
    }
}

#ifdef PELLMAR_RESIZE_AVX2
// The AVX2 loop does eight destination columns (24 bytes) per step with the same integer sums
// as BlendColumns, rearranged so that 16-bit multiplies give them exactly:
//
//  - A weight is at most 65535 when neither row weight is 65536, i.e. in every row whose
//    fraction is neither 0 nor 65535 (the others, such as the first row, go the portable way).
//    Stored minus 32768 it fits a signed 16-bit lane, so
//      sum = madd(upper pixels, weights - 32768) + madd(lower pixels, weights - 32768)
//            + 32768 * (the four pixels added up),
//    where madd multiplies 16-bit pairs (left, right neighbour) and adds each pair into 32 bits.
//  - A source pixel and its right neighbour are six bytes in a row, so one 8-byte load per
//    column and source row fetches both; a byte shuffle spreads them into the 16-bit pairs.
//    The loads stay inside the row for columns whose left pixel is at most the third from the
//    row's end; the rest of the row goes the portable way.
#define PELLMAR_AVX2 __attribute__((target("avx2")))

// The leading columns of a row that the vector loop does, as byte offsets of their left
// pixels and their fractions; a multiple of eight.
struct VectorColumns {
    std::vector<std::int32_t> offset;
    std::vector<std::int32_t> fraction;
    std::size_t count = 0;
};

VectorColumns PlanVectorColumns(const std::vector<Column>& columns, int sourceWidth) {
    VectorColumns vector;
    for (const Column& column : columns) {
        if (column.left > sourceWidth - 3) // left only grows along the row
            break;
        vector.offset.push_back(column.left * kPixelBytes);
        vector.fraction.push_back(column.fraction);
    }
    vector.count = vector.offset.size() / 8 * 8;
    return vector;
}

bool RowFitsVectorLoop(const RowBlend& row) {
    return row.upper < static_cast<std::int32_t>(kOne) &&
           row.lower < static_cast<std::int32_t>(kOne);
}

// Byte shuffle for four destination bytes that start at colour `first` of a column, from a
// 16-byte register holding the 8-byte loads of that column (bytes 0-7) and the next (8-15):
// each 32-bit lane becomes the 16-bit pair (left pixel's byte, right neighbour's byte).
PELLMAR_AVX2 inline __m128i PairShuffle(int first) {
    auto at = [first](int i, int neighbour) {
        const int byte = first + i; // colour byte from the column's start, 0 to 5
        return static_cast<char>(byte / kPixelBytes * 8 + byte % kPixelBytes +
                                 neighbour * kPixelBytes);
    };
    constexpr char zero = -1; // a set high bit clears the byte
    return _mm_setr_epi8(at(0, 0), zero, at(0, 1), zero, at(1, 0), zero, at(1, 1), zero, at(2, 0),
                         zero, at(2, 1), zero, at(3, 0), zero, at(3, 1), zero);
}

// The 16-bit pixel pairs of four destination bytes from columns a and b (low 128 bits) and
// four from columns c and d (high 128 bits), `shuffle` spreading each half.
PELLMAR_AVX2 inline __m256i PixelPairs(const std::uint8_t* row, std::int32_t a, std::int32_t b,
                                       std::int32_t c, std::int32_t d, __m256i shuffle) {
    const __m128i low =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b)));
    const __m128i high =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + d)));
    return _mm256_shuffle_epi8(_mm256_setr_m128i(low, high), shuffle);
}

// Eight destination bytes from their upper and lower pixel pairs and the weight pairs of their
// columns (spread from the step's eight columns by `spread`).
PELLMAR_AVX2 inline __m256i BlendEight(__m256i upperPairs, __m256i lowerPairs, __m256i upperWeights,
                                       __m256i lowerWeights, __m256i spread) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i biased = _mm256_add_epi32(
        _mm256_madd_epi16(upperPairs, _mm256_permutevar8x32_epi32(upperWeights, spread)),
        _mm256_madd_epi16(lowerPairs, _mm256_permutevar8x32_epi32(lowerWeights, spread)));
    const __m256i pixels = _mm256_madd_epi16(_mm256_add_epi16(upperPairs, lowerPairs), ones);
    return _mm256_srli_epi32(_mm256_add_epi32(biased, _mm256_slli_epi32(pixels, 15)),
                             kFractionBits);
}

// Weight pairs (left - 32768, right - 32768) of eight columns for one source row.
PELLMAR_AVX2 inline __m256i WeightPairs(__m256i fraction, std::int32_t rowWeight) {
    const __m256i right = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(fraction, _mm256_set1_epi32(rowWeight)),
                         _mm256_set1_epi32(kOne / 2)),
        kFractionBits);
    const __m256i left = _mm256_sub_epi32(_mm256_set1_epi32(rowWeight - kOne / 2), right);
    const __m256i rightHigh =
        _mm256_slli_epi32(_mm256_sub_epi32(right, _mm256_set1_epi32(kOne / 2)), 16);
    return _mm256_blend_epi16(left, rightHigh, 0xAA);
}

PELLMAR_AVX2 void BlendRowAvx2(const RowBlend& row, const VectorColumns& vector,
                               std::uint8_t* out) {
    // Destination bytes 0-7 of a step come from columns 0-2, bytes 8-15 from columns 2-5 and
    // bytes 16-23 from columns 5-7; four bytes (128 bits) at a time each from two columns.
    const __m256i shuffle0 = _mm256_setr_m128i(PairShuffle(0), PairShuffle(1));
    const __m256i shuffle1 = _mm256_setr_m128i(PairShuffle(2), PairShuffle(0));
    const __m256i shuffle2 = _mm256_setr_m128i(PairShuffle(1), PairShuffle(2));
    const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    const __m256i spread1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i spread2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
    // After the packs, 32-bit group k of the low half holds bytes 8k to 8k + 3 and the same
    // group of the high half bytes 8k + 4 to 8k + 7.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Locals, not fields: the stores below may alias anything, forcing reloads.
    const std::uint8_t* up = row.upperRow;
    const std::uint8_t* down = row.lowerRow;
    const std::int32_t upper = row.upper;
    const std::int32_t lower = row.lower;
    const std::int32_t* offset = vector.offset.data();
    const std::int32_t* fractions = vector.fraction.data();
    const std::size_t count = vector.count;
    for (std::size_t c = 0; c < count; c += 8) {
        const std::int32_t* o = offset + c;
        const __m256i fraction =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fractions + c));
        const __m256i upperWeights = WeightPairs(fraction, upper);
        const __m256i lowerWeights = WeightPairs(fraction, lower);
        const __m256i bytes0 = BlendEight(PixelPairs(up, o[0], o[1], o[1], o[2], shuffle0),
                                          PixelPairs(down, o[0], o[1], o[1], o[2], shuffle0),
                                          upperWeights, lowerWeights, spread0);
        const __m256i bytes1 = BlendEight(PixelPairs(up, o[2], o[3], o[4], o[5], shuffle1),
                                          PixelPairs(down, o[2], o[3], o[4], o[5], shuffle1),
                                          upperWeights, lowerWeights, spread1);
        const __m256i bytes2 = BlendEight(PixelPairs(up, o[5], o[6], o[6], o[7], shuffle2),
                                          PixelPairs(down, o[5], o[6], o[6], o[7], shuffle2),
                                          upperWeights, lowerWeights, spread2);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(bytes0, bytes1),
                                                            _mm256_packus_epi32(bytes2, bytes2)),
                                        inOrder);
        std::uint8_t* at = out + c * kPixelBytes;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(packed, 1));
    }
}
#endif

// Calls blendRow(row, destination row) for each destination row, stepping through the source
// rows in 16.16.
template <typename BlendRow>
void ForEachRow(const Bitmap& source, Bitmap& destination, BlendRow blendRow) {
    const int H = source.height;
    const std::uint32_t yStep = ResizeStep(H, destination.height);
    std::uint32_t y = 0;
    for (int r = 0; r < destination.height; ++r) {
        const int sy = std::min(static_cast<int>(y >> kFractionBits), H - 1);
        const RowBlend row{source.Row(sy), source.Row(sy < H - 1 ? sy + 1 : sy),
                           static_cast<std::int32_t>(~y & kFractionMask) + 1,
                           static_cast<std::int32_t>(y & kFractionMask) + 1};
        blendRow(row, destination.Row(r));
        y += yStep;
    }
}

} // namespace

std::uint32_t ResizeStep(int sourceSize, int destinationSize) {
    return static_cast<std::uint32_t>(MulDiv(sourceSize - 1, kOne, destinationSize));
}

namespace resize_detail {

bool KernelRuns(ResizeKernel kernel) {
    switch (kernel) {
    case ResizeKernel::Portable:
        return true;
    case ResizeKernel::Avx2:
#ifdef PELLMAR_RESIZE_AVX2
        return CpuHas(CpuFeature::Avx2);
#else
        return false;
#endif
    }
    return false;
}

void ResizeBitmapWith(ResizeKernel kernel, const Bitmap& source, Bitmap& destination) {
    if (!KernelRuns(kernel))
        throw std::invalid_argument("this processor cannot run the requested resize loop");
    CheckBitmap(source, "source");
    CheckBitmap(destination, "destination");
    const int w = destination.width;
    const int h = destination.height;
    destination.Resize(w, h);
    if (w == 0 || h == 0)
        return;
    const int W = source.width;
    const int H = source.height;
    if (W == 0 || H == 0 || source.pixels.empty())
        throw std::invalid_argument("a picture without pixels cannot be rescaled");
    if (source.pixels.size() != source.Stride() * static_cast<std::size_t>(H))
        throw std::invalid_argument("the source bitmap's pixels do not match its size");

    if (w == W && h == H) {
        destination.pixels = source.pixels;
        return;
    }

    // The column positions are the same for every row.
    const std::uint32_t xStep = ResizeStep(W, w);
    std::vector<Column> columns(static_cast<std::size_t>(w));
    std::uint32_t x = 0;
    for (auto& column : columns) {
        const int sx = static_cast<int>(x >> kFractionBits);
        column.left = std::min(sx, W - 1);
        column.right = column.left < W - 1 ? column.left + 1 : column.left;
        column.fraction = static_cast<std::int32_t>(x & kFractionMask);
        x += xStep;
    }
#ifdef PELLMAR_RESIZE_AVX2
    if (kernel == ResizeKernel::Avx2) {
        const VectorColumns vector = PlanVectorColumns(columns, W);
        ForEachRow(source, destination, [&](const RowBlend& row, std::uint8_t* out) {
            if (!RowFitsVectorLoop(row))
                return BlendColumns(row, columns, 0, out);
            BlendRowAvx2(row, vector, out);
            BlendColumns(row, columns, vector.count, out);
        });
        return;
    }
#endif
    ForEachRow(source, destination,
               [&](const RowBlend& row, std::uint8_t* out) { BlendColumns(row, columns, 0, out); });
}

} // namespace resize_detail

void ResizeBitmap(const Bitmap& source, Bitmap& destination) {
    static const ResizeKernel fastest =
        resize_detail::KernelRuns(ResizeKernel::Avx2) ? ResizeKernel::Avx2 : ResizeKernel::Portable;
    resize_detail::ResizeBitmapWith(fastest, source, destination);
}

Bytes RescaleForViewer(JpegCodec& codec, const Bitmap& decoded, int width) {
    const int height = width / 4 * 3;
    if (width <= 0 || height <= 0 || width > kMaxViewerWidth)
        return {};
    Bitmap small;
    small.Resize(width, height);
    ResizeBitmap(decoded, small);
    return codec.Encode(small, kSmallPictureQuality);
}

PictureSize FitIntoTile(PictureSize picture, PictureSize tile) {
    if (picture.width <= 0 || picture.height <= 0 || tile.width <= 0 || tile.height <= 0)
        throw std::invalid_argument("a picture or tile without pixels has no fitted size");
    if (picture.width <= tile.width && picture.height <= tile.height)
        return picture;
    const std::int64_t w = picture.width, h = picture.height;
    // The side that meets the tile first: width when w / h >= tile.width / tile.height.
    if (w * tile.height >= tile.width * h)
        return {tile.width,
                static_cast<int>(std::max<std::int64_t>(1, (h * tile.width + w / 2) / w))};
    return {static_cast<int>(std::max<std::int64_t>(1, (w * tile.height + h / 2) / h)),
            tile.height};
}

int TileDecodeDenominator(PictureSize picture, PictureSize fitted) {
    for (const int denominator : {8, 4, 2}) {
        const int width = (picture.width + denominator - 1) / denominator;
        const int height = (picture.height + denominator - 1) / denominator;
        if (width >= fitted.width && height >= fitted.height)
            return denominator;
    }
    return 1;
}

Bytes EncodeTile(JpegCodec& codec, const Bitmap& decoded, PictureSize fitted, Bitmap& scratch) {
    if (decoded.width == fitted.width && decoded.height == fitted.height)
        return codec.Encode(decoded, kSmallPictureQuality);
    scratch.Resize(fitted.width, fitted.height);
    ResizeBitmap(decoded, scratch);
    return codec.Encode(scratch, kSmallPictureQuality);
}

} // namespace pellmar
