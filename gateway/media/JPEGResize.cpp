#include "gateway/media/JPEGResize.h"

#include "platform/ToInt.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellmar {
namespace {

constexpr std::uint32_t kOne = 65536;           // 1.0 in 16.16 fixed point
constexpr std::uint32_t kFractionMask = 0xFFFF; // the fraction of a 16.16 position
constexpr int kFractionBits = 16;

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

// MulDiv(fraction, weight, 65536) for the non-negative operands of the resampler
// (fraction < 65536, weight <= 65536): the product fits, and adding half of 65536 before the
// shift rounds halves up, which for non-negative values is MulDiv's rounding away from zero.
// The exact same result without a division per pixel.
inline std::int32_t WeightShare(std::int32_t fraction, std::int32_t weight) {
    const auto product = static_cast<std::uint32_t>(fraction) * static_cast<std::uint32_t>(weight);
    return static_cast<std::int32_t>((static_cast<std::uint64_t>(product) + kOne / 2) >>
                                     kFractionBits);
}

} // namespace

std::uint32_t ResizeStep(int sourceSize, int destinationSize) {
    return static_cast<std::uint32_t>(MulDiv(sourceSize - 1, kOne, destinationSize));
}

void ResizeBitmap(const Bitmap& source, Bitmap& destination) {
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

    const std::uint32_t xStep = ResizeStep(W, w);
    const std::uint32_t yStep = ResizeStep(H, h);

    // The column positions are the same for every row.
    std::vector<Column> columns(static_cast<std::size_t>(w));
    std::uint32_t x = 0;
    for (auto& column : columns) {
        const int sx = static_cast<int>(x >> kFractionBits);
        column.left = std::min(sx, W - 1);
        column.right = column.left < W - 1 ? column.left + 1 : column.left;
        column.fraction = static_cast<std::int32_t>(x & kFractionMask);
        x += xStep;
    }

    std::uint32_t y = 0;
    for (int r = 0; r < h; ++r) {
        const int sy = std::min(static_cast<int>(y >> kFractionBits), H - 1);
        const std::uint8_t* upperRow = source.Row(sy);
        const std::uint8_t* lowerRow = source.Row(sy < H - 1 ? sy + 1 : sy);
        const std::int32_t fy = static_cast<std::int32_t>(y & kFractionMask);
        const std::int32_t lower = fy + 1;
        const std::int32_t upper = static_cast<std::int32_t>(~y & kFractionMask) + 1;
        std::uint8_t* out = destination.Row(r);
        for (const Column& column : columns) {
            const std::int32_t w2 = WeightShare(column.fraction, upper);
            const std::int32_t w1 = upper - w2;
            const std::int32_t w4 = WeightShare(column.fraction, lower);
            const std::int32_t w3 = lower - w4;
            const std::uint8_t* ul = upperRow + column.left * Bitmap::kBytesPerPixel;
            const std::uint8_t* ur = upperRow + column.right * Bitmap::kBytesPerPixel;
            const std::uint8_t* ll = lowerRow + column.left * Bitmap::kBytesPerPixel;
            const std::uint8_t* lr = lowerRow + column.right * Bitmap::kBytesPerPixel;
            for (int b = 0; b < Bitmap::kBytesPerPixel; ++b) {
                const std::uint32_t sum = ul[b] * static_cast<std::uint32_t>(w1) +
                                          ur[b] * static_cast<std::uint32_t>(w2) +
                                          ll[b] * static_cast<std::uint32_t>(w3) +
                                          lr[b] * static_cast<std::uint32_t>(w4);
                *out++ = static_cast<std::uint8_t>(sum >> kFractionBits);
            }
        }
        y += yStep;
    }
}

Bytes RescaleForViewer(JpegCodec& codec, const Bitmap& decoded, int width) {
    const int height = width / 4 * 3;
    if (width <= 0 || height <= 0 || width > kMaxViewerWidth)
        return {};
    Bitmap small;
    small.Resize(width, height);
    ResizeBitmap(decoded, small);
    return codec.Encode(small, 50);
}

} // namespace pellmar
