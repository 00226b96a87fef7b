#include "gateway/media/JpegCodec.h"
#include "gateway/media/ScanCheck.h"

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

namespace {

// Warnings (premature end of data, corrupt segments) count as failures: the picture would be
// partly grey. Progressive pictures with absurd numbers of scans are refused.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// The smallest scaling factor the decoder offers (1/8): the inverse transform shrinks to the
// DC term, while the entropy decoder still reads and checks every coefficient.
tjscalingfactor SmallestScale() {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor smallest{1, 1};
    for (int i = 0; factors && i < count; ++i)
        if (static_cast<long>(factors[i].num) * smallest.denom <
            static_cast<long>(smallest.num) * factors[i].denom)
            smallest = factors[i];
    return smallest;
}

} // namespace

bool JpegCodec::ReadSize(std::string_view jpeg, int& width, int& height) {
    if (jpeg.empty())
        return false;
    // Every picture is read by a handle that has read no other (a new one costs well under a
    // microsecond). A used handle keeps the tables of the pictures it read, so a picture
    // without its own would decode with the last one's tables, which a viewer's browser does
    // not have; and a header it refused halfway leaves it inside that header, so that every
    // later picture would be read as the rest of it and refused.
    if (decompressorUsed_) {
        decompressor_.reset(tjInitDecompress());
        if (!decompressor_)
            throw std::runtime_error("the JPEG decoder cannot be initialised");
    }
    decompressorUsed_ = true;
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decompressor_.get(),
                            reinterpret_cast<const unsigned char*>(jpeg.data()),
                            static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colorspace) != 0)
        return false;
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           static_cast<std::int64_t>(width) * height <= kMaxPixels;
}

bool JpegCodec::Decode(std::string_view jpeg, Bitmap& out) {
    out.Resize(0, 0);
    int width = 0, height = 0;
    if (!ReadSize(jpeg, width, height))
        return false;
    out.Resize(width, height);
    if (tjDecompress2(decompressor_.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                      static_cast<unsigned long>(jpeg.size()), out.pixels.data(), width,
                      static_cast<int>(out.Stride()), height, TJPF_BGR, kDecodeFlags) != 0) {
        out.Resize(0, 0);
        return false;
    }
    return true;
}

bool JpegCodec::DecodeScaled(std::string_view jpeg, int denominator, Bitmap& out) {
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        throw std::invalid_argument("no decoding at 1/" + std::to_string(denominator));
    out.Resize(0, 0);
    int width = 0, height = 0;
    if (!ReadSize(jpeg, width, height))
        return false;
    // Asked for exactly the scaled size, the decoder takes the largest factor it offers (k/8)
    // whose picture fits: 1/denominator, or for a picture a few pixels wide a larger factor
    // that rounds to the same size.
    out.Resize((width + denominator - 1) / denominator, (height + denominator - 1) / denominator);
    if (tjDecompress2(decompressor_.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                      static_cast<unsigned long>(jpeg.size()), out.pixels.data(), out.width,
                      static_cast<int>(out.Stride()), out.height, TJPF_BGR, kDecodeFlags) != 0) {
        out.Resize(0, 0);
        return false;
    }
    return true;
}

bool JpegCodec::Check(std::string_view jpeg) {
    int width = 0, height = 0;
    if (!ReadSize(jpeg, width, height))
        return false;
    // Most pictures are proven whole by reading their codes alone; the decoder judges the rest.
    if (CheckPictureScan(jpeg) == ScanVerdict::Whole)
        return true;
    // The decoder takes the largest scale whose picture fits the size asked for; for pictures
    // a few pixels wide that is larger than 1/8, and still fits.
    static const tjscalingfactor scale = SmallestScale();
    const int smallWidth = TJSCALED(width, scale);
    const int smallHeight = TJSCALED(height, scale);
    const auto needed =
        static_cast<std::size_t>(smallWidth) * static_cast<std::size_t>(smallHeight);
    if (checkScratch_.size() < needed)
        checkScratch_.resize(needed);
    // Grey instead of BGR spares the colour planes' transforms and the colour conversion. The
    // verdict stays Decode's: both conversions take the same colour spaces (grey, YCbCr, RGB)
    // and refuse the same (CMYK, YCCK); the colour planes are still read and checked; and
    // every sampling the header check lets through upsamples to BGR, so no picture fails only
    // in the planes grey leaves out.
    return tjDecompress2(decompressor_.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                         static_cast<unsigned long>(jpeg.size()), checkScratch_.data(), smallWidth,
                         smallWidth, smallHeight, TJPF_GRAY, kDecodeFlags) == 0;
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
