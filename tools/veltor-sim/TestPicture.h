// The simulator's test picture: a colour gradient that differs per camera, a bar that moves
// with the frame number (so motion is visible), and lines of text (camera, frame counter,
// time) drawn with a small built-in 5x7 bitmap font. The connection renders one per frame
// into a 24-bit BGR bitmap and encodes it as JPEG.
#pragma once
#include "gateway/media/JpegCodec.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

struct Bgr {
    std::uint8_t blue, green, red;
};

// Glyph cell of the font: 5x7 pixels plus one column and row of spacing.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;
constexpr int kLineAdvance = 9;

// Whether the font has a glyph for `c`: digits, A-Z, blank and ": . - # /". Others draw blank.
bool HasGlyph(char c);

// Width in pixels of `text` at the given scale (each font pixel a scale x scale square).
int TextWidth(std::string_view text, int scale);

// Draws `text` with its top left corner at (x, y); whatever falls outside the bitmap is cut.
void DrawText(Bitmap& bitmap, int x, int y, std::string_view text, int scale, Bgr colour);

// Fills the rectangle, cut to the bitmap.
void FillRect(Bitmap& bitmap, int x, int y, int width, int height, Bgr colour);

// The two gradient colours of a camera's background (left and right edge).
std::pair<Bgr, Bgr> CameraColours(int camNumber);

class TestPictureRenderer {
public:
    // Pictures of this size; each side at least 1.
    TestPictureRenderer(int width, int height);

    // Draws camera `camNumber`'s background, the moving bar of `frameNumber` and the lines of
    // text, centred, as large as fits. The bitmap stays valid until the next call.
    const Bitmap& Render(int camNumber, std::uint32_t frameNumber,
                         const std::vector<std::string>& lines);

private:
    const Bitmap& Background(int camNumber);

    int width_;
    int height_;
    std::map<int, Bitmap> backgrounds_; // a few cameras' gradients, computed once
    Bitmap picture_;
};

} // namespace pellmar
