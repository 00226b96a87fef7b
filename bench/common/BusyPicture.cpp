#include "bench/common/BusyPicture.h"

#include "gateway/media/JpegCodec.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pellmar::bench {
namespace {

// xorshift32: a fixed sequence, so that the picture is the same on every run.
class Noise {
public:
    int Next(int amplitude) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return amplitude == 0
                   ? 0
                   : static_cast<int>(state_ % static_cast<std::uint32_t>(2 * amplitude + 1)) -
                         amplitude;
    }

private:
    std::uint32_t state_ = 0x2545F491u;
};

std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A scene with edges at several scales (rings, blocks like the objects of a street, a fine
// texture in one corner) plus per-pixel grain, the grain's amplitude setting the file size.
Bitmap Scene(int width, int height, int amplitude) {
    Bitmap bitmap;
    bitmap.Resize(width, height);
    Noise noise;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.4, dy = y - height * 0.55;
            const double rings = std::sin(std::sqrt(dx * dx + dy * dy) * 0.045);
            const double slope = std::sin(x * 0.011 + y * 0.007);
            const int block = ((x / 96) * 7 + (y / 72) * 13) % 5 * 12 - 24;
            const bool fine = x > width * 3 / 4 && y > height * 2 / 3;
            const int texture = fine ? (((x / 3) + (y / 3)) % 2 ? 18 : -18) : 0;
            const int base = 128 + static_cast<int>(45 * rings + 25 * slope) + block + texture;
            const int grain = noise.Next(amplitude);
            row[x * 3 + 0] = Clamp(base - x * 40 / width + grain + noise.Next(amplitude / 3));
            row[x * 3 + 1] = Clamp(base + grain);
            row[x * 3 + 2] = Clamp(base + y * 40 / height + grain + noise.Next(amplitude / 3));
        }
    }
    return bitmap;
}

} // namespace

Bytes BusyPicture(int width, int height, std::size_t targetBytes, int quality) {
    JpegCodec codec;
    // More noise, more bytes: halve the range of amplitudes towards the target size.
    int low = 0, high = 96;
    Bytes best;
    for (int step = 0; step < 7; ++step) {
        const int amplitude = (low + high) / 2;
        Bytes jpeg = codec.Encode(Scene(width, height, amplitude), quality);
        const auto distance = [&](const Bytes& b) {
            return b.size() > targetBytes ? b.size() - targetBytes : targetBytes - b.size();
        };
        if (best.empty() || distance(jpeg) < distance(best))
            best = jpeg;
        (jpeg.size() < targetBytes ? low : high) = amplitude;
    }
    return best;
}

Bytes ReadPictureFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the picture " + file.string());
    Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bitmap bitmap;
    if (in.bad() || !JpegCodec().Decode(jpeg, bitmap))
        throw std::runtime_error(file.string() + " is not a JPEG picture");
    return jpeg;
}

} // namespace pellmar::bench
