/*
 * Checks ResizeBitmap, a bilinear resampler of 24-bit pictures that works in 16.16 fixed point.
 * Grey helpers build and read pictures whose three colour bytes agree. Reference restates the
 * resampler pixel by pixel, so the real code can be compared with it byte for byte. Tests cover
 * known numeric examples, the step computation, same-size copies, uniform colour, one-pixel
 * sources and argument checks. A parameterised suite runs each inner loop the detail header
 * exposes, Portable and Avx2, over many sizes and fills, and skips a loop the processor cannot
 * run.
 */
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JPEGResizeDetail.h"
#include "platform/ToInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

using namespace pellmar;

namespace {

// A grey bitmap from rows of values (each value in all three colour bytes).
Bitmap Grey(const std::vector<std::vector<int>>& rows) {
    Bitmap b;
    // The width comes from the first row, and every row is read to that length.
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

// The destination is sized first because ResizeBitmap takes the target size from it.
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
    // A seeded mt19937 gives the same noise on every run, so failures reproduce; each byte takes
    // the low 8 bits of a draw.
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
    // The step is in 16.16 per destination column. For example, a 2-wide source to 3 columns steps
    // 65536 / 3, about 21845, a third of a pixel.
    const auto xStep = static_cast<std::uint32_t>(MulDiv(W - 1, 65536, w));
    const auto yStep = static_cast<std::uint32_t>(MulDiv(H - 1, 65536, h));
    std::uint32_t y = 0;
    for (int r = 0; r < h; ++r, y += yStep) {
        // The integer part picks the upper source row. sy2 is the row below it, clamped to the
        // last row at the bottom edge or for a one-row source.
        const int sy = static_cast<int>(y >> 16);
        const int sy2 = sy < H - 1 ? sy + 1 : sy;
        // The vertical weights sum to 65537: a fraction f gives f + 1 to the row below and 65536 -
        // f to the row above. At f = 0xFFFF the lower row weighs 65536.
        const std::int32_t lower = static_cast<std::int32_t>(y & 0xFFFF) + 1;
        const std::int32_t upper = static_cast<std::int32_t>(~y & 0xFFFF) + 1;
        std::uint32_t x = 0;
        for (int c = 0; c < w; ++c, x += xStep) {
            const int sx = static_cast<int>(x >> 16);
            const int sx2 = sx < W - 1 ? sx + 1 : sx;
            const std::int32_t fx = static_cast<std::int32_t>(x & 0xFFFF);
            // Each vertical weight is split by the horizontal fraction. w2 and w4 go to the right
            // neighbour and w1 and w3 to the left, so the four weights still sum to 65537.
            const std::int32_t w2 = MulDiv(fx, upper, 65536), w1 = upper - w2;
            const std::int32_t w4 = MulDiv(fx, lower, 65536), w3 = lower - w4;
            for (int b = 0; b < 3; ++b) {
                // Weights summing to 65537 keep a uniform byte v exact, since v * 65537 >> 16 is v
                // for every v up to 255. At most 255 * 65537 fits in 32 bits.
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

// Worked example for the first case, output row 0 column 1: the step is 21845, so w2 = 21845, w1 =
// 43691, w3 = 1 and w4 = 0. That gives 255 * 21845 + 255 = 5570730, and 5570730 >> 16 = 85.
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
    // The shrink, the enlargements, the single pixel and the single row must all keep the bytes
    // 255, 1 and 128 exactly.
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
    // For a one-row source the row step is 0, so every output row repeats row 0. Column 1 lands
    // halfway between 4 and 200 and truncates to 102.
    EXPECT_EQ(GreyRows(Scaled(Grey({{4, 200}}), 2, 3)),
              (std::vector<std::vector<int>>{{4, 102}, {4, 102}, {4, 102}}));
    EXPECT_EQ(GreyRows(Scaled(Grey({{77}}), 4, 4)),
              std::vector<std::vector<int>>(4, std::vector<int>(4, 77)));
    // Each shape of one-wide, one-high or single-pixel noise source is scaled in every direction
    // and held to Reference.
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
    // A 1920x1080 frame to 640x480 exercises long rows and a step of about three pixels.
    const Bitmap frame = Noise(1920, 1080, 4);
    EXPECT_EQ(Scaled(frame, 640, 480).pixels, Reference(frame, 640, 480).pixels);
}

TEST(ResizeBitmap, EmptyPicturesHaveClearOutcomes) {
    const Bitmap source = Noise(4, 4, 5);
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        const Bitmap out = Scaled(source, w, h);
        EXPECT_TRUE(out.pixels.empty()) << w << "x" << h;
    }
    // An empty source with a non-empty target throws, and so does a source whose buffer is shorter
    // than its claimed size.
    EXPECT_THROW(Scaled(Bitmap{}, 3, 3), std::invalid_argument);
    Bitmap lying; // claims a size its pixels do not have
    lying.width = 10;
    lying.height = 10;
    lying.pixels.resize(5);
    EXPECT_THROW(Scaled(lying, 3, 3), std::invalid_argument);
    // Empty to empty is no error, since there is nothing to read.
    EXPECT_TRUE(Scaled(Bitmap{}, 0, 0).pixels.empty());
    // A side above kMaxResizeSide is refused before any work is done.
    EXPECT_THROW(Scaled(source, kMaxResizeSide + 1, 1), std::invalid_argument);
    Bitmap negative;
    negative.width = -3;
    negative.height = 2;
    // The negative width is set by hand rather than through Resize, and ResizeBitmap must reject
    // it.
    EXPECT_THROW(ResizeBitmap(source, negative), std::invalid_argument);
}

namespace pellmar::resize_detail {
// The loop's name in test names and messages.
void PrintTo(ResizeKernel kernel, std::ostream* out) {
    *out << (kernel == ResizeKernel::Portable ? "Portable" : "Avx2");
}
} // namespace pellmar::resize_detail

namespace {

using resize_detail::ResizeKernel;

// Pixel contents for the comparisons: noise, and the extremes where the sums are largest or
// neighbouring bytes differ most.
enum class Fill { Noise, Black, White, AlternatingBytes, Checkerboard };

// Names a fill in failure messages.
const char* Name(Fill fill) {
    switch (fill) {
    case Fill::Noise:
        return "noise";
    case Fill::Black:
        return "all 0";
    case Fill::White:
        return "all 255";
    case Fill::AlternatingBytes:
        return "bytes 0 and 255 in turn";
    case Fill::Checkerboard:
        return "black and white pixels in a checkerboard";
    }
    return "?";
}

Bitmap Filled(int w, int h, Fill fill) {
    if (fill == Fill::Noise)
        return Noise(w, h, static_cast<unsigned>(w * 7919 + h));
    Bitmap b;
    b.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) {
            // AlternatingBytes sets every odd byte, so adjacent colour bytes differ most.
            // Checkerboard flips by pixel (i / 3) and row, so neighbours across and down differ.
            const bool on = fill == Fill::White || (fill == Fill::AlternatingBytes && i % 2 == 1) ||
                            (fill == Fill::Checkerboard && (i / 3 + y) % 2 == 1);
            b.Row(y)[i] = on ? 255 : 0;
        }
    return b;
}

// Byte-for-byte equality of two pictures, naming the first differing byte.
::testing::AssertionResult SameBytes(const Bitmap& actual, const Bitmap& expected) {
    if (actual.width != expected.width || actual.height != expected.height)
        return ::testing::AssertionFailure()
               << actual.width << "x" << actual.height << " instead of " << expected.width << "x"
               << expected.height;
    // The widths and heights were compared first, so the loop indexes both pictures by the
    // expected length.
    for (std::size_t i = 0; i < expected.pixels.size(); ++i)
        if (actual.pixels[i] != expected.pixels[i]) {
            // Stride is the number of bytes per row, so the byte offset splits into a row and a
            // three-byte pixel column.
            const std::size_t stride = expected.Stride();
            return ::testing::AssertionFailure()
                   << "row " << i / stride << " column " << i % stride / 3 << " colour " << i % 3
                   << ": " << int{actual.pixels[i]} << " instead of " << int{expected.pixels[i]};
        }
    return ::testing::AssertionSuccess();
}

// Whether destination row or column `index` lies at 16.16 fraction `fraction`.
bool AtFraction(int sourceSize, int destinationSize, int index, std::uint32_t fraction) {
    // The step times the index is the position in 16.16, and its low 16 bits are the fraction. For
    // 3 rows to 6, the step is 21845 and 3 * 21845 = 65535.
    return (ResizeStep(sourceSize, destinationSize) * static_cast<std::uint32_t>(index) & 0xFFFF) ==
           fraction;
}

// Whether the last destination column starts at the source's last pixel, which then is its
// own right neighbour.
bool LastColumnClamps(int sourceWidth, int destinationWidth) {
    // For 9 columns to 1025, the step is 524288 / 1025, which rounds to 512. Then 512 * 1024 >> 16
    // = 8, the last source pixel.
    return static_cast<int>(ResizeStep(sourceWidth, destinationWidth) *
                                static_cast<std::uint32_t>(destinationWidth - 1) >>
                            16) == sourceWidth - 1;
}

// Each of the resampler's inner loops, held to the plain per-pixel form.
class ResizeKernels : public ::testing::TestWithParam<ResizeKernel> {
protected:
    void SetUp() override {
        // The Avx2 instance is skipped, not failed, where KernelRuns says the loop cannot run.
        if (!resize_detail::KernelRuns(GetParam()))
            GTEST_SKIP() << "this processor does not run that loop";
    }

    Bitmap Scaled(const Bitmap& source, int w, int h) const {
        Bitmap destination;
        destination.Resize(w, h);
        // The chosen loop is run directly instead of the one ResizeBitmap would pick.
        resize_detail::ResizeBitmapWith(GetParam(), source, destination);
        return destination;
    }
};

TEST_P(ResizeKernels, AgreeWithThePlainFormByteForByte) {
    struct Case {
        int W, H, w, h;
        const char* what;
    } cases[] = {
        {1920, 1080, 640, 480, "a camera frame to the usual small picture"},
        {1920, 1080, 320, 240, "a camera frame to the smallest usual picture"},
        {1920, 1080, 641, 481, "odd width: whole steps of eight columns and one left"},
        {97, 61, 32, 24, "down"},
        {101, 7, 43, 5, "43 columns: five steps of eight and three left"},
        {1000, 3, 333, 2, "down by three, two rows"},
        {97, 61, 97, 30, "rows only"},
        {97, 61, 30, 61, "columns only"},
        {5, 3, 17, 9, "up"},
        {7, 5, 300, 200, "far up"},
        {97, 61, 320, 240, "up"},
        {250, 140, 251, 141, "one pixel larger"},
        {20, 4, 100, 3, "up: the last columns lie too near the row's end for the vector loop"},
        {1, 50, 3, 7, "one-pixel-wide source"},
        {50, 1, 100, 2, "one-row source"},
        {1, 1, 4, 4, "one-pixel source"},
        {97, 61, 1, 1, "one-pixel destination"},
        {97, 61, 1, 30, "one-pixel-wide destination"},
        {97, 61, 90, 1, "one-row destination"},
        {9, 5, 1025, 7, "the last column is the source's last pixel: its own right neighbour"},
        {2, 2, 513, 513, "the last column and row are their own right and lower neighbours"},
        {1081, 1081, 540, 540, "every column and row at a whole pixel (fraction 0)"},
        {40, 3, 90, 6, "row 3 at fraction 65535: a lower-row weight of 65536"},
    };
    // The edges the cases above claim to reach.
    ASSERT_TRUE(LastColumnClamps(9, 1025));
    ASSERT_TRUE(LastColumnClamps(2, 513));
    // For 1081 to 540, the step is 1080 * 65536 / 540 = 131072, exactly two pixels, so every index
    // has fraction 0.
    ASSERT_TRUE(AtFraction(1081, 540, 17, 0));
    // For 3 rows to 6, row 3 sits at fraction 0xFFFF, where the lower row's weight reaches 65536.
    ASSERT_TRUE(AtFraction(3, 6, 3, 0xFFFF));

    for (const Case& c : cases)
        for (Fill fill :
             {Fill::Noise, Fill::Black, Fill::White, Fill::AlternatingBytes, Fill::Checkerboard}) {
            const Bitmap source = Filled(c.W, c.H, fill);
            // Every case is checked with every fill, and a failure names the sizes, the case's
            // purpose and the fill.
            EXPECT_TRUE(SameBytes(Scaled(source, c.w, c.h), Reference(source, c.w, c.h)))
                << c.W << "x" << c.H << " to " << c.w << "x" << c.h << " (" << c.what << "), "
                << Name(fill);
        }
}

// The name generator prints through PrintTo above, so the instances are named Portable and Avx2.
INSTANTIATE_TEST_SUITE_P(Loops, ResizeKernels,
                         ::testing::Values(ResizeKernel::Portable, ResizeKernel::Avx2),
                         [](const ::testing::TestParamInfo<ResizeKernel>& info) {
                             return ::testing::PrintToString(info.param);
                         });

} // namespace
