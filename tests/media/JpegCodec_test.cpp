/*
 * Tests the JPEG codec and the viewer and wall-tile helpers built on it. Encoded pictures are
 * decoded back and checked for size, start and end markers, and colours within a tolerance. Broken
 * inputs are made by cutting or patching bytes of a good encoding, found by searching for its
 * markers. Tests that make a codec reuse it across calls, so they also check that one call's
 * buffers and tables do not leak into the next. FitIntoTile and TileDecodeDenominator are checked
 * against a table of sizes. DecodeScaled is checked against a full decode shrunk with
 * ResizeBitmap.
 */
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JpegCodec.h"
#include "media/TestPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace pellmar;

namespace {

// A picture in four flat quadrants: blue, green, red and white (BGR byte order).
Bitmap Quadrants(int w, int h) {
    Bitmap b;
    b.Resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.Row(y) + x * 3;
            // Quadrant index: the top half gives 0 or 1 and the bottom half 2 or 3, with odd
            // values on the right. For 64x48, the point (56, 8) gives q = 1, which is green.
            const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
            const std::uint8_t colours[4][3] = {
                {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            for (int c = 0; c < 3; ++c)
                p[c] = colours[q][c];
        }
    return b;
}

void ExpectNear(const Bitmap& b, int x, int y, int blue, int green, int red) {
    const std::uint8_t* p = b.Row(y) + x * 3;
    // The tolerance of 24 per channel absorbs JPEG loss. The failure message names the pixel.
    EXPECT_LE(std::abs(p[0] - blue), 24) << x << "," << y;
    EXPECT_LE(std::abs(p[1] - green), 24) << x << "," << y;
    EXPECT_LE(std::abs(p[2] - red), 24) << x << "," << y;
}

} // namespace

TEST(JpegCodec, DecodesWhatItEncodedWithSizeAndColours) {
    JpegCodec codec;
    const Bytes jpeg = codec.Encode(Quadrants(64, 48), 90);
    ASSERT_GE(jpeg.size(), 4u);
    // These are the start-of-image marker FF D8 and the end-of-image marker FF D9.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    Bitmap decoded;
    ASSERT_TRUE(codec.Decode(jpeg, decoded));
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    // The pixels are packed three bytes each with no row padding: 64 * 48 * 3 = 9216.
    ASSERT_EQ(decoded.pixels.size(), 64u * 48u * 3u);
    // Each sample sits 8 pixels inside its quadrant, away from the split at x = 32, y = 24, where
    // compression blurs the colours together.
    ExpectNear(decoded, 8, 8, 255, 0, 0);
    ExpectNear(decoded, 56, 8, 0, 255, 0);
    ExpectNear(decoded, 8, 40, 0, 0, 255);
    ExpectNear(decoded, 56, 40, 255, 255, 255);
}

TEST(JpegCodec, QualityChangesTheSizeOfTheResult) {
    JpegCodec codec;
    const Bitmap picture = CameraLikePicture(320, 240);
    const Bytes low = codec.Encode(picture, 20);
    // The default quality's size must fall strictly between the sizes at 20 and 95.
    const Bytes standard = codec.Encode(picture);
    const Bytes high = codec.Encode(picture, 95);
    EXPECT_LT(low.size(), standard.size());
    EXPECT_LT(standard.size(), high.size());
    // The encoder's buffer is reused: a smaller picture after a larger one is whole.
    Bitmap decoded;
    // An 8x8 picture encoded right after a 320x240 one must decode. This shows that no stale bytes
    // from the larger result remain in the reused buffer.
    EXPECT_TRUE(codec.Decode(codec.Encode(Quadrants(8, 8)), decoded));
    EXPECT_EQ(decoded.width, 8);
}

TEST(JpegCodec, RefusesWhatIsNotACompleteJpeg) {
    JpegCodec codec;
    const Bytes good = codec.Encode(CameraLikePicture(160, 120), 80);
    // The cases are empty input, plain text, a bare SOI plus one byte, three truncations of a good
    // file, and a run of zero bytes.
    const Bytes cases[] = {
        Bytes(),
        Bytes("not a picture at all"),
        Bytes("\xFF\xD8\xFF", 3),
        good.substr(0, good.size() / 2),  // cut in the middle of the scan
        good.substr(0, good.size() - 40), // cut near the end
        good.substr(0, 200),              // headers only
        Bytes(1000, '\0'),
    };
    for (const Bytes& bytes : cases) {
        Bitmap out;
        // The output is given a size first, so the checks below prove that a refused decode clears
        // it rather than leaving it as it was.
        out.Resize(3, 3);
        EXPECT_FALSE(codec.Decode(bytes, out)) << bytes.size() << " bytes";
        EXPECT_TRUE(out.pixels.empty());
        EXPECT_EQ(out.width, 0);
    }
    // After refusals the codec still works.
    Bitmap out;
    EXPECT_TRUE(codec.Decode(good, out));
    EXPECT_EQ(out.width, 160);
}

TEST(JpegCodec, JudgesEveryPictureOnItsOwn) {
    JpegCodec codec;
    const Bytes good = codec.Encode(CameraLikePicture(64, 48), 80);
    // Only the first DQT and the first DHT are found. The erase below relies on the DQT segments
    // lying before the DHT.
    const std::size_t dqt = good.find("\xFF\xDB"), dht = good.find("\xFF\xC4");
    ASSERT_NE(dqt, Bytes::npos);
    ASSERT_NE(dht, Bytes::npos);
    // The lambda returns a copy of the good file with one byte replaced.
    const auto changed = [&](std::size_t at, char value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    Bytes withoutTables = good;
    // This removes everything from the first DQT up to the first DHT. The file stays well formed,
    // but it has no quantisation tables.
    withoutTables.erase(dqt, dht - dqt); // both DQT segments
    const struct {
        const char* what;
        Bytes bytes;
    } broken[] = {
        // Headers refused halfway through.
        {"table length beyond the data", changed(dht + 2, '\x7F')},
        {"Huffman counts beyond 256 codes", changed(dht + 6, '\xFF')},
        {"quantisation table of precision 3", changed(dqt + 4, '\x30')},
        {"marker length below 2", changed(dht + 3, '\x01')},
        {"cut inside the tables", good.substr(0, dht + 10)},
        {"second SOI", good.substr(0, dht) + good},
        // Whole but for the tables the picture before had.
        {"without quantisation tables", withoutTables},
    };
    // Each case starts right after a good decode, so the codec holds the previous picture's
    // tables. Refusing "without quantisation tables" therefore proves those tables are not
    // inherited. Check and Decode must agree, and the good file must pass again afterwards.
    for (const auto& b : broken) {
        Bitmap out;
        ASSERT_TRUE(codec.Decode(good, out));
        EXPECT_FALSE(codec.Decode(b.bytes, out)) << b.what;
        EXPECT_FALSE(codec.Check(b.bytes)) << b.what;
        // The next frame is read afresh.
        EXPECT_TRUE(codec.Check(good)) << "after " << b.what;
        ASSERT_TRUE(codec.Decode(good, out)) << "after " << b.what;
        EXPECT_EQ(out.width, 64);
        EXPECT_FALSE(codec.Check(b.bytes)) << b.what;
    }
}

TEST(JpegCodec, RefusesAbsurdDimensionsBeforeAllocating) {
    JpegCodec codec;
    Bytes jpeg = codec.Encode(Quadrants(16, 16));
    // Rewrite the frame header (SOF0: FF C0, length, precision, height, width) to 60000 x 60000.
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    // SOF0 holds a 2-byte length, then precision at sof+4, then the height at sof+5 and the width
    // at sof+7, each big-endian. 0xEA60 is 60000.
    for (std::size_t offset : {sof + 5, sof + 7}) {
        jpeg[offset] = static_cast<char>(0xEA);
        jpeg[offset + 1] = static_cast<char>(0x60);
    }
    Bitmap out;
    // The decode must fail and leave no pixels.
    EXPECT_FALSE(codec.Decode(jpeg, out));
    EXPECT_TRUE(out.pixels.empty());
}

TEST(JpegCodec, EncodeRefusesEmptyOrInconsistentBitmaps) {
    JpegCodec codec;
    Bitmap empty;
    // A default Bitmap is empty. The next case has width 0. The "lying" bitmap claims 30000 bytes
    // but holds only 30. Qualities 0 and 101 also throw.
    EXPECT_THROW(codec.Encode(empty), std::invalid_argument);
    empty.Resize(0, 10);
    EXPECT_THROW(codec.Encode(empty), std::invalid_argument);
    Bitmap lying;
    lying.width = 100;
    lying.height = 100;
    lying.pixels.resize(30);
    EXPECT_THROW(codec.Encode(lying), std::invalid_argument);
    EXPECT_THROW(codec.Encode(Quadrants(4, 4), 0), std::invalid_argument);
    EXPECT_THROW(codec.Encode(Quadrants(4, 4), 101), std::invalid_argument);
}

TEST(RescaleForViewer, GivesTheViewersSizeOrNothing) {
    JpegCodec codec;
    const Bitmap frame = CameraLikePicture(1280, 720);
    struct Case {
        int width, expectedWidth, expectedHeight;
    } cases[] = {{640, 640, 480}, {322, 322, 240}, {4, 4, 3}, {1280, 1280, 960}};
    for (const auto& c : cases) {
        const Bytes small = RescaleForViewer(codec, frame, c.width);
        Bitmap decoded;
        ASSERT_TRUE(codec.Decode(small, decoded)) << c.width;
        EXPECT_EQ(decoded.width, c.expectedWidth);
        EXPECT_EQ(decoded.height, c.expectedHeight);
    }
    // Widths under 4, widths of zero or less, and widths above kMaxViewerWidth all give empty
    // bytes.
    for (int width : {3, 1, 0, -640, kMaxViewerWidth + 1, 65535})
        EXPECT_TRUE(RescaleForViewer(codec, frame, width).empty()) << width;
}

TEST(RescaleForViewer, EncodesAtQualityFifty) {
    JpegCodec codec;
    const Bitmap frame = CameraLikePicture(640, 480);
    // Equal sizes copy, so the helper's result is the frame encoded at quality 50.
    EXPECT_EQ(RescaleForViewer(codec, frame, 640), codec.Encode(frame, 50));
}

TEST(WallTile, FitsThePictureIntoTheTileWithItsAspectNeverEnlarged) {
    struct Case {
        PictureSize picture, tile, fitted;
        int denominator;
    } cases[] = {
        {{1920, 1080}, {320, 180}, {320, 180}, 4},   // 480x270 is the smallest at least 320x180
        {{1920, 1080}, {240, 135}, {240, 135}, 8},   // exactly 1/8
        {{1920, 1080}, {241, 136}, {241, 136}, 4},   // one pixel more than 1/8 gives
        {{1920, 1080}, {241, 135}, {240, 135}, 8},   // height meets first
        {{1920, 1080}, {640, 640}, {640, 360}, 2},   // a square tile: width meets first
        {{1920, 1080}, {100, 400}, {100, 56}, 8},    // a tall tile; 56.25 rounds down
        {{1280, 960}, {320, 180}, {240, 180}, 4},    // 4:3 in 16:9: height meets first
        {{1280, 960}, {1000, 1000}, {1000, 750}, 1}, // 1/2 gives 640x480, too small
        {{352, 288}, {640, 360}, {352, 288}, 1},     // fits already: never enlarged
        {{352, 288}, {352, 288}, {352, 288}, 1},
        {{352, 288}, {176, 144}, {176, 144}, 2},
        {{1921, 1081}, {241, 136}, {241, 136}, 8}, // 1/8 rounds up to 241x136
        {{4096, 2}, {16, 16}, {16, 1}, 8},         // never below one pixel
        {{2, 4096}, {16, 16}, {1, 16}, 8},
        {{16384, 16384}, {4096, 4096}, {4096, 4096}, 4},
    };
    // Each case checks the fitted size and the largest of 1, 2, 4 and 8 whose rounded-up picture
    // still covers the fitted size in both directions. For 1920x1080 fitted to 241x136, 1/8 gives
    // 240x135, which is too small, so 4 is chosen.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) +
                     " into " + std::to_string(c.tile.width) + "x" + std::to_string(c.tile.height));
        const PictureSize fitted = FitIntoTile(c.picture, c.tile);
        EXPECT_EQ(fitted.width, c.fitted.width);
        EXPECT_EQ(fitted.height, c.fitted.height);
        EXPECT_EQ(TileDecodeDenominator(c.picture, fitted), c.denominator);
    }
    // A zero-sized picture or tile throws.
    EXPECT_THROW(FitIntoTile({0, 10}, {10, 10}), std::invalid_argument);
    EXPECT_THROW(FitIntoTile({10, 10}, {10, 0}), std::invalid_argument);
}

// The scaled decode gives the picture at the scale's size, close to the full picture
// rescaled, and the tile picture is that rescaled to the fitted size at quality 50.
TEST(WallTile, ScaledDecodesLookLikeTheFullPictureAndMakeTheTile) {
    JpegCodec codec;
    const Bytes jpeg = codec.Encode(CameraLikePicture(1283, 721), 90);
    Bitmap full;
    ASSERT_TRUE(codec.Decode(jpeg, full));
    for (const int denominator : {1, 2, 4, 8}) {
        SCOPED_TRACE("1/" + std::to_string(denominator));
        Bitmap scaled;
        ASSERT_TRUE(codec.DecodeScaled(jpeg, denominator, scaled));
        // Scaled sizes round up. At 1/8, 1283x721 becomes 161x91.
        EXPECT_EQ(scaled.width, (1283 + denominator - 1) / denominator);
        EXPECT_EQ(scaled.height, (721 + denominator - 1) / denominator);
        Bitmap reference;
        reference.Resize(scaled.width, scaled.height);
        ResizeBitmap(full, reference);
        long difference = 0;
        for (std::size_t i = 0; i < scaled.pixels.size(); ++i)
            difference += std::abs(scaled.pixels[i] - reference.pixels[i]);
        // The scene's gradients agree; its pixel noise averages out differently.
        EXPECT_LT(difference / static_cast<long>(scaled.pixels.size()), 12);
    }
    Bitmap quarter, scratch, expected;
    ASSERT_TRUE(codec.DecodeScaled(jpeg, 4, quarter));
    // The tile must equal the quarter picture resized to 300x169 with ResizeBitmap and encoded at
    // quality 50. The scratch bitmap is reused between calls.
    const Bytes tile = EncodeTile(codec, quarter, {300, 169}, scratch);
    expected.Resize(300, 169);
    ResizeBitmap(quarter, expected);
    EXPECT_EQ(tile, codec.Encode(expected, 50));
    // When the fitted size equals the source size, the source is encoded at quality 50 directly.
    EXPECT_EQ(EncodeTile(codec, quarter, {quarter.width, quarter.height}, scratch),
              codec.Encode(quarter, 50));

    Bitmap out;
    // A truncated file must fail and leave the output empty. Denominators other than 1, 2, 4 and 8
    // throw.
    EXPECT_FALSE(codec.DecodeScaled(jpeg.substr(0, jpeg.size() / 2), 4, out));
    EXPECT_TRUE(out.Empty());
    for (const int denominator : {0, 3, 16, -4})
        EXPECT_THROW(codec.DecodeScaled(jpeg, denominator, out), std::invalid_argument);
}
