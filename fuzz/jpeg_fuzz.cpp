// Feeds the input to the JPEG codec as a camera frame: JpegCodec::Check must give the verdict
// of JpegCodec::Decode, and a decoded bitmap must be whole. One codec
// serves all inputs, as one serves every frame of a delivery thread, so that what one picture
// leaves behind (scratch bitmap, decoder state after a failure) meets the next.
//
// The decoder library itself is not instrumented: coverage guides mutations only through the
// codec's own branches, so a run relies on many executions over the seeds' varied pictures.
#include "gateway/media/JpegCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace pellmar;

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
    return 0;
}
