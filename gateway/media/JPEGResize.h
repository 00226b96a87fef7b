// Frame rescaling for mobile viewers: a bilinear resampler of 24-bit bitmaps in 16.16 fixed
// point, and the small-picture helper the response dispatcher calls for every mobile viewer
// of a frame (decoded picture in, re-encoded JPEG out).
//
// ResizeBitmap reproduces the gateway's resampler bit for bit: the source's W - 1 columns and
// H - 1 rows are mapped onto the destination's width and height, the two row weights add up
// to 65537, and a picture of one colour keeps that colour exactly. Processors with AVX2 run a
// vector loop that gives the same bytes (JPEGResizeDetail.h); others the plain loop.
#pragma once
#include "gateway/media/JpegCodec.h"
#include "platform/Bytes.h"

#include <cstdint>

namespace pellmar {

// Larger sides than this would overflow the 16.16 positions; ResizeBitmap refuses them.
inline constexpr int kMaxResizeSide = 32767;

// The 16.16 distance between neighbouring destination pixels along one axis: the source's
// size - 1 pixels spread over the destination's size, MulDiv-rounded. Sizes from 1 up.
std::uint32_t ResizeStep(int sourceSize, int destinationSize);

// Fills `destination`, whose width and height the caller has set, from `source`.
// Equal sizes copy. A destination without rows or columns is left empty. A source without
// pixels (with a non-empty destination), a bitmap whose pixels do not match its size, or a
// side above kMaxResizeSide throws std::invalid_argument.
void ResizeBitmap(const Bitmap& source, Bitmap& destination);

// The widest small picture a viewer gets; a wider request is answered with the frame as
// received (a 65535-wide target would need gigabytes per frame).
inline constexpr int kMaxViewerWidth = 4096;

// The small picture of one mobile viewer: `decoded` rescaled to width x (width / 4 * 3) and
// encoded at quality 50. Returns empty Bytes when that target has no rows or columns
// (width below 4) or is wider than kMaxViewerWidth; the caller then passes the record on
// unchanged.
Bytes RescaleForViewer(JpegCodec& codec, const Bitmap& decoded, int width);

// The JPEG quality of every picture the gateway makes smaller (mobile viewers, wall tiles).
inline constexpr int kSmallPictureQuality = 50;

// Camera wall tiles. A tile's picture is the camera's picture fitted into the tile with its
// aspect kept (one side the tile's, the other at most the tile's), never enlarged. It is made
// from the frame decoded at the smallest of 1/8, 1/4, 1/2 and 1/1 whose picture is still at
// least the fitted size (the decoder scales while it decodes, at a fraction of the cost of a
// full decode), rescaled to the fitted size and encoded at kSmallPictureQuality.
struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size of `picture` fitted into `tile` (sides from 1 up); `picture` itself when it fits
// already. Rounded to the nearest pixel, at least 1.
PictureSize FitIntoTile(PictureSize picture, PictureSize tile);

// The denominator (8, 4, 2 or 1) of the smallest decoding scale whose picture is at least
// `fitted` on both sides (sides rounded up, as the decoder does).
int TileDecodeDenominator(PictureSize picture, PictureSize fitted);

// `decoded` rescaled to `fitted` (as it is when the sizes agree) and encoded.
Bytes EncodeTile(JpegCodec& codec, const Bitmap& decoded, PictureSize fitted, Bitmap& scratch);

} // namespace pellmar
