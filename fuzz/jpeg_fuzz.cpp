// Feeds the input to the JPEG codec as a camera frame: JpegCodec::Check must give the verdict
// of JpegCodec::Decode, and a decoded bitmap must be whole. One codec serves all inputs, as
// one serves every frame of the dispatcher, so that what one picture leaves behind (scratch
// bitmap, decoder state after a failure, tables) meets the next; a new codec's verdict must be
// the same.
//
// The decoder library is not instrumented, so its branches give the fuzzer nothing to follow.
// What it says instead stands in for them: the kind of header it read and the reason it gives
// for a refusal (digits left out) each land on a counter that libFuzzer treats as coverage.
#include "gateway/media/JpegCodec.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <turbojpeg.h>
#include <vector>

using namespace pellmar;

namespace {

constexpr std::size_t kFeatures = 1 << 12;
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t gFeatures[kFeatures];

void Note(std::uint32_t feature) {
    std::uint8_t& counter = gFeatures[(feature * 2654435761u) >> 20 & (kFeatures - 1)];
    counter = static_cast<std::uint8_t>(counter + 1);
}

void NoteMessage(std::uint32_t stage, const char* message) {
    std::uint32_t hash = 2166136261u ^ stage;
    for (const char* c = message; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    Note(hash);
}

int Log2(int value) {
    int bits = 0;
    while (value > 1 && bits < 20) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

// Reads the input with a handle of its own and notes what the decoder made of it.
void NoteDecoderPath(const std::uint8_t* data, std::size_t size) {
    static std::vector<unsigned char> scratch;
    tjhandle probe = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(probe, data, static_cast<unsigned long>(size), &width, &height,
                            &subsampling, &colorspace) != 0) {
        NoteMessage(1, tjGetErrorStr2(probe));
    } else {
        Note(0x100000u | static_cast<std::uint32_t>(subsampling + 1) << 12 |
             static_cast<std::uint32_t>(colorspace + 1) << 8 |
             static_cast<std::uint32_t>(Log2(width)) << 4 |
             static_cast<std::uint32_t>(Log2(height)));
        const int smallWidth = (width + 7) / 8, smallHeight = (height + 7) / 8;
        if (static_cast<std::int64_t>(smallWidth) * smallHeight <= (1 << 22)) {
            scratch.resize(static_cast<std::size_t>(smallWidth) * smallHeight);
            if (tjDecompress2(probe, data, static_cast<unsigned long>(size), scratch.data(),
                              smallWidth, smallWidth, smallHeight, TJPF_GRAY,
                              TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
                NoteMessage(2, tjGetErrorStr2(probe));
            else
                Note(3);
        }
    }
    tjDestroy(probe);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static JpegCodec codec;
    const std::string_view jpeg(reinterpret_cast<const char*>(data), size);
    const bool checked = codec.Check(jpeg);
    Bitmap bitmap;
    const bool decoded = codec.Decode(jpeg, bitmap);
    if (checked != decoded)
        std::abort();
    if (decoded != !bitmap.Empty() ||
        bitmap.pixels.size() != bitmap.Stride() * static_cast<std::size_t>(bitmap.height))
        std::abort();
    // The verdict is the picture's own: what the shared codec read before does not change it.
    if (codec.Check(jpeg) != decoded || JpegCodec().Check(jpeg) != decoded)
        std::abort();
    NoteDecoderPath(data, size);
    return 0;
}
