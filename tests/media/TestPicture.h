// A camera-like test picture for the codec tests and benchmarks: colour gradients, a few
// hard-edged blocks and pixel noise, so that JPEG has real work to do.
#pragma once
#include "gateway/media/JpegCodec.h"

#include <cstdint>
#include <random>

namespace pellmar {

inline Bitmap CameraLikePicture(int width, int height, unsigned seed = 1) {
    Bitmap picture;
    picture.Resize(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            const bool block = ((x / 97) + (y / 71)) % 5 == 0;
            const int blue = block ? 40 : 255 * x / width;
            const int green = block ? 200 : 255 * y / height;
            const int red = block ? 90 : 255 * (x + y) / (width + height);
            row[x * 3] = clamp(blue + noise(random));
            row[x * 3 + 1] = clamp(green + noise(random));
            row[x * 3 + 2] = clamp(red + noise(random));
        }
    }
    return picture;
}

} // namespace pellmar
