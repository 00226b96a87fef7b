#include "gateway/media/JPEGResize.h"
#include "platform/ToInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace pellmar;

namespace {

// A grey bitmap from rows of values (each value in all three colour bytes).
Bitmap Grey(const std::vector<std::vector<int>>& rows) {
    Bitmap b;
    b.Resize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c)
                b.Row(y)[x * 3 + c] = static_cast<std::uint8_t>(rows[y][x]);
    return b;
}

// The grey rows of a bitmap; fails the test when the three colour bytes of a pixel differ.
std::vector<std::vector<int>> GreyRows(const Bitmap& b) {
    std::vector<std::vector<int>> rows(b.height, std::vector<int>(b.width));
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.Row(y) + x * 3;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << "," << y;
            rows[y][x] = p[0];
        }
    return rows;
}

Bitmap Scaled(const Bitmap& source, int w, int h) {
    Bitmap destination;
    destination.Resize(w, h);
    ResizeBitmap(source, destination);
    return destination;
}

Bitmap Noise(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Bitmap b;
    b.Resize(w, h);
    for (auto& p : b.pixels)
        p = static_cast<std::uint8_t>(random());
    return b;
}

// The resampler written the plain way, pixel by pixel, straight from its definition; the unit
// precomputes columns and must agree with it byte for byte.
Bitmap Reference(const Bitmap& src, int w, int h) {
    const int W = src.width, H = src.height;
    Bitmap dst;
    dst.Resize(w, h);
    const auto xStep = static_cast<std::uint32_t>(MulDiv(W - 1, 65536, w));
    const auto yStep = static_cast<std::uint32_t>(MulDiv(H - 1, 65536, h));
    std::uint32_t y = 0;
    for (int r = 0; r < h; ++r, y += yStep) {
        const int sy = static_cast<int>(y >> 16);
        const int sy2 = sy < H - 1 ? sy + 1 : sy;
        const std::int32_t lower = static_cast<std::int32_t>(y & 0xFFFF) + 1;
        const std::int32_t upper = static_cast<std::int32_t>(~y & 0xFFFF) + 1;
        std::uint32_t x = 0;
        for (int c = 0; c < w; ++c, x += xStep) {
            const int sx = static_cast<int>(x >> 16);
            const int sx2 = sx < W - 1 ? sx + 1 : sx;
            const std::int32_t fx = static_cast<std::int32_t>(x & 0xFFFF);
            const std::int32_t w2 = MulDiv(fx, upper, 65536), w1 = upper - w2;
            const std::int32_t w4 = MulDiv(fx, lower, 65536), w3 = lower - w4;
            for (int b = 0; b < 3; ++b) {
                const std::uint32_t v =
                    src.Row(sy)[sx * 3 + b] * w1 + src.Row(sy)[sx2 * 3 + b] * w2 +
                    src.Row(sy2)[sx * 3 + b] * w3 + src.Row(sy2)[sx2 * 3 + b] * w4;
                dst.Row(r)[c * 3 + b] = static_cast<std::uint8_t>(v >> 16);
            }
        }
    }
    return dst;
}

} // namespace

TEST(ResizeBitmap, ReproducesTheKnownGreyExamples) {
    struct Case {
        std::vector<std::vector<int>> source;
        int w, h;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {{{0, 255}, {255, 0}}, 3, 3, {{0, 85, 169}, {85, 113, 141}, {170, 141, 113}}},
        {{{0, 100, 200}, {50, 150, 250}}, 2, 2, {{0, 100}, {25, 125}}},
        {{{10, 20}, {30, 40}}, 4, 3, {{10, 12, 15, 17}, {16, 19, 21, 24}, {23, 25, 28, 30}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GreyRows(Scaled(Grey(c.source), c.w, c.h)), c.expected)
            << c.source.size() << " rows to " << c.w << "x" << c.h;
}

TEST(ResizeBitmap, StepIsTheRoundedShareOfTheSourceSpan) {
    EXPECT_EQ(ResizeStep(2, 3), 21845u); // 65536 / 3 = 21845.33
    EXPECT_EQ(ResizeStep(3, 2), 65536u);
    EXPECT_EQ(ResizeStep(1920, 640), 196506u); // 1919 * 65536 / 640 = 196505.6
    EXPECT_EQ(ResizeStep(1, 5), 0u);           // a one-pixel source does not move
}

TEST(ResizeBitmap, EqualSizesCopyExactly) {
    const Bitmap source = Noise(7, 5, 1);
    const Bitmap copy = Scaled(source, 7, 5);
    EXPECT_EQ(copy.pixels, source.pixels);
    EXPECT_EQ(copy.width, 7);
    EXPECT_EQ(copy.height, 5);
}

TEST(ResizeBitmap, UniformColourStaysExact) {
    Bitmap source;
    source.Resize(13, 9);
    for (std::size_t i = 0; i < source.pixels.size(); i += 3) {
        source.pixels[i] = 255;
        source.pixels[i + 1] = 1;
        source.pixels[i + 2] = 128;
    }
    for (auto [w, h] : {std::pair{5, 4}, {40, 31}, {1, 1}, {13, 1}}) {
        const Bitmap out = Scaled(source, w, h);
        for (std::size_t i = 0; i < out.pixels.size(); i += 3)
            ASSERT_TRUE(out.pixels[i] == 255 && out.pixels[i + 1] == 1 && out.pixels[i + 2] == 128)
                << w << "x" << h << " byte " << i;
    }
}

// Sources one pixel wide or one row high have no right or lower neighbour; the sanitizer
// build catches any read outside the (exactly sized) pixel buffer.
TEST(ResizeBitmap, OnePixelWideOrHighSourcesStayInside) {
    // The last row and column fall short of the source's last: halfway here.
    EXPECT_EQ(GreyRows(Scaled(Grey({{7}, {9}}), 3, 2)),
              (std::vector<std::vector<int>>{{7, 7, 7}, {8, 8, 8}}));
    EXPECT_EQ(GreyRows(Scaled(Grey({{4, 200}}), 2, 3)),
              (std::vector<std::vector<int>>{{4, 102}, {4, 102}, {4, 102}}));
    EXPECT_EQ(GreyRows(Scaled(Grey({{77}}), 4, 4)),
              std::vector<std::vector<int>>(4, std::vector<int>(4, 77)));
    for (auto [W, H] : {std::pair{1, 50}, {50, 1}, {1, 1}}) {
        const Bitmap source = Noise(W, H, 2);
        for (auto [w, h] : {std::pair{1, 1}, {3, 7}, {100, 2}, {2, 100}})
            EXPECT_EQ(Scaled(source, w, h).pixels, Reference(source, w, h).pixels)
                << W << "x" << H << " to " << w << "x" << h;
    }
}

TEST(ResizeBitmap, AgreesWithThePlainPerPixelForm) {
    const Bitmap source = Noise(97, 61, 3);
    for (auto [w, h] :
         {std::pair{32, 24}, {320, 240}, {96, 60}, {98, 62}, {1, 61}, {97, 1}, {400, 3}})
        EXPECT_EQ(Scaled(source, w, h).pixels, Reference(source, w, h).pixels) << w << "x" << h;
    const Bitmap frame = Noise(1920, 1080, 4);
    EXPECT_EQ(Scaled(frame, 640, 480).pixels, Reference(frame, 640, 480).pixels);
}

TEST(ResizeBitmap, EmptyPicturesHaveClearOutcomes) {
    const Bitmap source = Noise(4, 4, 5);
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        const Bitmap out = Scaled(source, w, h);
        EXPECT_TRUE(out.pixels.empty()) << w << "x" << h;
    }
    EXPECT_THROW(Scaled(Bitmap{}, 3, 3), std::invalid_argument);
    Bitmap lying; // claims a size its pixels do not have
    lying.width = 10;
    lying.height = 10;
    lying.pixels.resize(5);
    EXPECT_THROW(Scaled(lying, 3, 3), std::invalid_argument);
    EXPECT_TRUE(Scaled(Bitmap{}, 0, 0).pixels.empty());
    EXPECT_THROW(Scaled(source, kMaxResizeSide + 1, 1), std::invalid_argument);
    Bitmap negative;
    negative.width = -3;
    negative.height = 2;
    EXPECT_THROW(ResizeBitmap(source, negative), std::invalid_argument);
}
