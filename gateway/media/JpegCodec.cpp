#include "gateway/media/JpegCodec.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <turbojpeg.h>

namespace pellmar {

void Bitmap::Resize(int w, int h) {
    if (w < 0 || h < 0)
        throw std::invalid_argument("bitmap size " + std::to_string(w) + "x" + std::to_string(h) +
                                    " is negative");
    width = w;
    height = h;
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * kBytesPerPixel);
}

void JpegCodec::HandleCloser::operator()(void* handle) const {
    tjDestroy(handle);
}
void JpegCodec::BufferFree::operator()(unsigned char* buffer) const {
    tjFree(buffer);
}

JpegCodec::JpegCodec() : decompressor_(tjInitDecompress()), compressor_(tjInitCompress()) {
    if (!decompressor_ || !compressor_)
        throw std::runtime_error("the JPEG codec cannot be initialised");
}

JpegCodec::~JpegCodec() = default;

bool JpegCodec::Decode(std::string_view jpeg, Bitmap& out) {
    out.Resize(0, 0);
    if (jpeg.empty())
        return false;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor_.get(), data, size, &width, &height, &subsampling,
                            &colorspace) != 0)
        return false;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<std::int64_t>(width) * height > kMaxPixels)
        return false;
    out.Resize(width, height);
    // Warnings (premature end of data, corrupt segments) count as failures: the picture would
    // be partly grey.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(decompressor_.get(), data, size, out.pixels.data(), width,
                      static_cast<int>(out.Stride()), height, TJPF_BGR, flags) != 0) {
        out.Resize(0, 0);
        return false;
    }
    return true;
}

Bytes JpegCodec::Encode(const Bitmap& in, int quality) {
    if (in.Empty())
        throw std::invalid_argument("an empty picture cannot be encoded");
    if (in.pixels.size() != in.Stride() * static_cast<std::size_t>(in.height))
        throw std::invalid_argument("the bitmap's pixels do not match its size");
    if (quality < 1 || quality > 100)
        throw std::invalid_argument("JPEG quality " + std::to_string(quality) +
                                    " is outside 1..100");
    const unsigned long needed = tjBufSize(in.width, in.height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(INT_MAX))
        throw std::invalid_argument("the picture is too large to encode");
    if (needed > encodeCapacity_) {
        encodeBuffer_.reset(tjAlloc(static_cast<int>(needed)));
        encodeCapacity_ = encodeBuffer_ ? needed : 0;
        if (!encodeBuffer_)
            throw std::runtime_error("no memory for the JPEG encoder");
    }
    unsigned char* buffer = encodeBuffer_.get();
    unsigned long size = encodeCapacity_;
    if (tjCompress2(compressor_.get(), in.pixels.data(), in.width, static_cast<int>(in.Stride()),
                    in.height, TJPF_BGR, &buffer, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0)
        throw std::runtime_error(std::string("JPEG encoding failed: ") +
                                 tjGetErrorStr2(compressor_.get()));
    return Bytes(reinterpret_cast<const char*>(buffer), size);
}

} // namespace pellmar
