/*
 * Draws the simulator's test picture into a 24-bit BGR bitmap. Each camera gets a horizontal
 * gradient that darkens towards the bottom; it is computed once, cached, and copied into a reused
 * picture bitmap. A vertical bar is then placed by the frame number, and the text lines are drawn
 * centred in a 5x7 font. Every font pixel is a scale x scale square drawn through FillRect, so
 * clipping to the bitmap happens in one place and text may run past any edge.
 */
#include "tools/veltor-sim/TestPicture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace pellmar {
namespace {

// Each row string holds kGlyphWidth characters, and a glyph has kGlyphHeight of them.
struct Glyph {
    char c;
    std::array<const char*, kGlyphHeight> rows; // '#' is ink
};

// clang-format off
constexpr Glyph kFont[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
};
// clang-format on

const Glyph* FindGlyph(char c) {
    // This is a linear search over the font. Characters with no entry, the blank included, give
    // nullptr, and DrawText then leaves their cell empty.
    for (const Glyph& glyph : kFont)
        if (glyph.c == c)
            return &glyph;
    return nullptr;
}

// There is no bounds check here, so callers must pass a point inside the bitmap; FillRect is the
// one that clips. Bytes go in blue, green, red order.
void PutPixel(Bitmap& bitmap, int x, int y, Bgr colour) {
    std::uint8_t* p = bitmap.Row(y) + static_cast<std::size_t>(x) * Bitmap::kBytesPerPixel;
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
}

// Linear blend from a at t = 0 to b at t = range; range must not be zero. With t = x below width,
// the last column stays slightly short of b: for a = 0, b = 255, range 100, t = 99, the result is
// 252.
std::uint8_t Mix(std::uint8_t a, std::uint8_t b, int t, int range) {
    return static_cast<std::uint8_t>((a * (range - t) + b * t) / range);
}

constexpr Bgr kInk{255, 255, 255};
constexpr Bgr kShade{24, 24, 24};
constexpr Bgr kBar{230, 230, 230};

} // namespace

// Blank counts as drawable even though the font has no entry for it; DrawText gives it an empty
// advance.
bool HasGlyph(char c) {
    return c == ' ' || FindGlyph(c) != nullptr;
}

// Every character advances six columns, and the trailing spacing column of the last one is
// dropped. For "12" at scale 2: (2*6-1)*2 = 22 pixels.
int TextWidth(std::string_view text, int scale) {
    if (text.empty())
        return 0;
    return (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

// Clips to the bitmap. A rectangle wholly outside, or one with zero or negative size, draws
// nothing.
void FillRect(Bitmap& bitmap, int x, int y, int width, int height, Bgr colour) {
    const int left = std::max(x, 0);
    const int right = std::min(x + width, bitmap.width);
    const int top = std::max(y, 0);
    const int bottom = std::min(y + height, bitmap.height);
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column)
            PutPixel(bitmap, column, row, colour);
}

void DrawText(Bitmap& bitmap, int x, int y, std::string_view text, int scale, Bgr colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = FindGlyph(text[i]);
        if (!glyph)
            continue;
        // Position comes from the character index, so skipped characters still take their advance.
        const int left = x + static_cast<int>(i) * kGlyphAdvance * scale;
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int column = 0; column < kGlyphWidth; ++column)
                if (glyph->rows[row][column] == '#')
                    FillRect(bitmap, left + column * scale, y + row * scale, scale, scale, colour);
    }
}

std::pair<Bgr, Bgr> CameraColours(int camNumber) {
    // Eight hues, shifted for cameras beyond eight so that neighbours never look alike.
    static constexpr Bgr kLeft[] = {{160, 40, 20},  {20, 120, 20},  {20, 40, 170}, {140, 20, 140},
                                    {20, 130, 150}, {150, 130, 20}, {90, 60, 30},  {60, 60, 60}};
    static constexpr Bgr kRight[] = {{255, 180, 90},  {120, 240, 140}, {100, 150, 255},
                                     {250, 150, 240}, {110, 240, 250}, {250, 230, 120},
                                     {200, 170, 140}, {200, 200, 200}};
    // The index cycles over eight hues, with camera 1 on entry 0. The double modulo keeps cameras
    // 0 and below in range: camera 0 gets index 7. The green of the left colour then moves 0, 20,
    // 40 or 60 for each later group of eight. Camera 10 is index 1 with shift 20, giving left
    // green 120+20 = 140.
    const int index = ((camNumber - 1) % 8 + 8) % 8;
    const int shift = (((camNumber - 1) / 8) % 4) * 20;
    Bgr left = kLeft[index];
    left.green = static_cast<std::uint8_t>((left.green + shift) % 256);
    return {left, kRight[index]};
}

// Sizes below 1 are rejected because later steps divide by the width or height: Mix, the darkening
// and the scale choice.
TestPictureRenderer::TestPictureRenderer(int width, int height) : width_(width), height_(height) {
    if (width < 1 || height < 1)
        throw std::invalid_argument("test picture size must be at least 1x1");
    picture_.Resize(width, height);
}

// At most eight gradients are kept. A ninth camera clears the whole cache, which invalidates
// earlier references, so Render copies the result at once.
const Bitmap& TestPictureRenderer::Background(int camNumber) {
    if (auto found = backgrounds_.find(camNumber); found != backgrounds_.end())
        return found->second;
    if (backgrounds_.size() >= 8)
        backgrounds_.clear();
    Bitmap& background = backgrounds_[camNumber];
    background.Resize(width_, height_);
    const auto [left, right] = CameraColours(camNumber);
    std::vector<std::uint8_t> row(background.Stride());
    // One row is computed and reused for every line, because the gradient varies only
    // horizontally. Any stride padding stays zero, since zero times any factor is zero.
    for (int x = 0; x < width_; ++x) {
        row[x * 3 + 0] = Mix(left.blue, right.blue, x, width_);
        row[x * 3 + 1] = Mix(left.green, right.green, x, width_);
        row[x * 3 + 2] = Mix(left.red, right.red, x, width_);
    }
    for (int y = 0; y < height_; ++y) {
        // Darker towards the bottom: three quarters of the brightness at the last row.
        const int keep = 4 * height_ - y;
        std::uint8_t* out = background.Row(y);
        for (std::size_t i = 0; i < row.size(); ++i)
            out[i] = static_cast<std::uint8_t>(row[i] * keep / (4 * height_));
    }
    return background;
}

const Bitmap& TestPictureRenderer::Render(int camNumber, std::uint32_t frameNumber,
                                          const std::vector<std::string>& lines) {
    const Bitmap& background = Background(camNumber);
    // Both bitmaps were resized to the same width and height, so their buffers match in size.
    std::memcpy(picture_.pixels.data(), background.pixels.data(), picture_.pixels.size());

    // A bar that crosses the picture once every 64 frames.
    const int barWidth = std::max(1, width_ / 32);
    // Frame 0 puts the bar at the left edge and frame 63 at the right, then frame 64 wraps to 0.
    // For width 640: bar 20 px wide, and frame 32 sits at x = 32*620/63 = 314.
    const int barX = static_cast<int>(frameNumber % 64) * (width_ - barWidth) / 63;
    FillRect(picture_, barX, 0, barWidth, height_, kBar);

    // Starting at 1 keeps the divisor below non-zero even with no lines or only empty lines.
    std::size_t longest = 1;
    for (const std::string& line : lines)
        longest = std::max(longest, line.size());
    const int rows = std::max<int>(1, static_cast<int>(lines.size()));
    // The longest line is measured as that many digits, which is exact because every glyph has the
    // same advance; 4 px of margin are left on each side. Example, 640x480 with 3 lines of up to
    // 20 characters: 632/119 = 5, 472/27 = 17, so scale 5. The scale never exceeds 8 and never
    // drops below 1, even when the text then overflows and is clipped.
    const int byWidth = (width_ - 8) / TextWidth(std::string(longest, '0'), 1);
    const int byHeight = (height_ - 8) / (rows * kLineAdvance);
    const int scale = std::max(1, std::min({byWidth, byHeight, 8}));

    const int blockHeight = rows * kLineAdvance * scale;
    // Centres the block vertically. The extra scale is there because each shade box starts one
    // font pixel above its glyphs.
    int y = (height_ - blockHeight) / 2 + scale;
    for (const std::string& line : lines) {
        const int textWidth = TextWidth(line, scale);
        const int x = (width_ - textWidth) / 2;
        // The shade box has one font pixel of margin on each side. Its nine rows equal
        // kLineAdvance, so the boxes of neighbouring lines touch.
        FillRect(picture_, x - scale, y - scale, textWidth + 2 * scale, (kGlyphHeight + 2) * scale,
                 kShade);
        DrawText(picture_, x, y, line, scale, kInk);
        y += kLineAdvance * scale;
    }
    // This is the same bitmap on every call, overwritten by the next Render.
    return picture_;
}

} // namespace pellmar
