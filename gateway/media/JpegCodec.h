// JPEG decoding and encoding of camera pictures, and the 24-bit bitmap they travel in.
// The response dispatcher decodes every live and recorded frame it delivers (a frame that does
// not decode is not relayed), or only checks it where no viewer needs the bitmap, and encodes
// the small pictures of mobile viewers (quality 50). Built on the TurboJPEG API.
//
// A JpegCodec owns its TurboJPEG handles: use one object per thread, never share it.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace pellmar {

// Leaves the bytes a vector grows by unwritten: a bitmap is written whole before it is read,
// and zero-filling a frame's bitmap first would cost as much as a copy of it.
template <class T> struct UnfilledAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UnfilledAllocator<U>; };
    UnfilledAllocator() = default;
    template <class U> UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A 24-bit bitmap: three bytes per pixel in the order blue, green, red; rows top-down,
// each row width * 3 bytes long with no padding.
struct Bitmap {
    static constexpr int kBytesPerPixel = 3;

    int width = 0;
    int height = 0;
    std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> pixels;

    std::size_t Stride() const { return static_cast<std::size_t>(width) * kBytesPerPixel; }
    std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * Stride(); }
    const std::uint8_t* Row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * Stride();
    }
    // Gives the bitmap a new size; the pixel content is unspecified afterwards.
    // Negative sizes throw std::invalid_argument.
    void Resize(int w, int h);
    bool Empty() const { return width <= 0 || height <= 0; }
};

class JpegCodec {
public:
    // Pictures wider or higher than this, or with more pixels than kMaxPixels, are refused
    // by Decode: no camera sends them, and their bitmaps would exhaust memory.
    static constexpr int kMaxSide = 16384;
    static constexpr std::int64_t kMaxPixels = 50'000'000;

    JpegCodec();
    ~JpegCodec();
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Decodes a JPEG picture into `out`. Returns false, leaving `out` empty, when the bytes
    // are not a complete decodable JPEG (garbage, truncated data, warnings of the decoder,
    // zero or oversized dimensions). The verdict is the picture's own: what came before
    // (a refused picture, the tables of an earlier one) has no effect on it.
    bool Decode(std::string_view jpeg, Bitmap& out);

    // Gives Decode's verdict on the picture without its bitmap, at about half its cost or
    // less. After the same header checks and limits, a sequential picture whose codes all read
    // cleanly up to its end marker is whole (ScanCheck.h). Everything else, every refusal
    // included, goes to the same decoder over every entropy-coded byte with warnings counting
    // as failures, drawing the picture in grey at the smallest scale into a scratch bitmap kept
    // here (no allocation per frame once warm).
    bool Check(std::string_view jpeg);

    // The picture's width and height from its header, by the same checks and limits as
    // Decode; false when Decode would refuse the header.
    bool PictureSize(std::string_view jpeg, int& width, int& height) {
        return ReadSize(jpeg, width, height);
    }

    // Decodes the picture at 1/denominator of its size (denominator 1, 2, 4 or 8; each side
    // rounded up, as the decoder does), which spares the inverse transform most of its work:
    // a 1/4 picture costs little more than reading the entropy-coded data. The verdict is
    // Decode's (the same header checks, every entropy-coded byte read, warnings refused).
    // Another denominator throws std::invalid_argument.
    bool DecodeScaled(std::string_view jpeg, int denominator, Bitmap& out);

    // Encodes the bitmap as a baseline JPEG with 4:2:0 chroma subsampling at the given quality
    // (1 to 100). An empty bitmap, one whose pixel buffer does not match its size, or a quality
    // outside 1..100 throws std::invalid_argument; a failure of the encoder throws
    // std::runtime_error.
    Bytes Encode(const Bitmap& in, int quality = 50);

private:
    // The header checks of Decode and Check: false when the bytes do not start a JPEG picture
    // or its dimensions are zero or beyond the limits above.
    bool ReadSize(std::string_view jpeg, int& width, int& height);

    struct HandleCloser {
        void operator()(void* handle) const;
    };
    struct BufferFree {
        void operator()(unsigned char* buffer) const;
    };
    std::unique_ptr<void, HandleCloser> decompressor_;
    bool decompressorUsed_ = false;
    std::unique_ptr<void, HandleCloser> compressor_;
    // Output buffer of the encoder, reused from frame to frame.
    std::unique_ptr<unsigned char, BufferFree> encodeBuffer_;
    unsigned long encodeCapacity_ = 0;
    // Where Check draws its small pictures.
    std::vector<unsigned char> checkScratch_;
};

} // namespace pellmar
