/*
 * Assembles the byte shapes sent to HTTP clients from Veltor answer records: multipart parts with
 * a decimal Content-Length, framed replies led by a length and a CRC-32, camera-wall picture
 * parts, and frame records whose picture is swapped. Each function builds a fresh Bytes buffer,
 * reserves roughly its final size and appends the pieces in wire order. The two size-checked
 * functions throw rather than write a 32-bit field that cannot hold its value.
 */
#include "gateway/wire/AnswerFrames.h"

#include "gateway/wire/CRC32.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace pellmar {

namespace {
constexpr std::size_t kPictureSizeField = 4;
} // namespace

// For a 5-byte record the part is kPartHeadText, "5", two CR LF, then the 5 bytes.
Bytes MultipartPart(std::string_view record) {
    const std::string length = std::to_string(record.size());
    Bytes part;
    part.reserve(kPartHeadText.size() + length.size() + kPartHeadEnd.size() + record.size());
    part.append(kPartHeadText);
    part.append(length);
    part.append(kPartHeadEnd);
    part.append(record);
    return part;
}

Bytes TilePart(std::uint32_t camNumber, std::string_view picture) {
    const std::string camera = std::to_string(camNumber);
    const std::string length = std::to_string(picture.size());
    Bytes part;
    part.reserve(kTilePartHead.size() + 40 + picture.size());
    part.append(kTilePartHead);
    part.append("Camera: ").append(camera).append("\r\n");
    part.append("Content-Length: ").append(length).append(kPartHeadEnd);
    part.append(picture);
    return part;
}

Bytes FramedReply(std::string_view record) {
    // Subtracting from the maximum avoids overflowing the sum; a record of 100 bytes gets a length
    // field of 108.
    if (record.size() > std::numeric_limits<std::uint32_t>::max() - kFramedReplyHead)
        throw std::length_error("framed reply longer than its length field holds");
    const std::uint32_t crc = StreamCRC32(record, -1, kFramedReplyCrcPiece, 0);
    Bytes reply;
    reply.reserve(kFramedReplyHead + record.size());
    PutU32(reply, static_cast<std::uint32_t>(record.size() + kFramedReplyHead));
    PutU32(reply, crc);
    reply.append(record);
    return reply;
}

Bytes RewriteFrameRecord(std::string_view record, std::size_t pictureSizeOffset,
                         std::uint32_t pictureSize, std::string_view newPicture) {
    // For a record of 200 bytes with the field at 30 and a 100-byte picture, pictureEnd is 134; a
    // 40-byte replacement gives 30 + 4 + 40 + 66 = 140 bytes, which the reserve below matches
    // exactly, since the old 4-byte field is replaced by a new one.
    const std::size_t pictureEnd = pictureSizeOffset + kPictureSizeField + pictureSize;
    if (pictureEnd > record.size())
        throw std::out_of_range("RewriteFrameRecord: picture outside the record");
    if (newPicture.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("RewriteFrameRecord: picture too large");
    Bytes out;
    out.reserve(record.size() - pictureSize + newPicture.size());
    out.append(record.substr(0, pictureSizeOffset));
    PutU32(out, static_cast<std::uint32_t>(newPicture.size()));
    out.append(newPicture);
    out.append(record.substr(pictureEnd));
    return out;
}

} // namespace pellmar
