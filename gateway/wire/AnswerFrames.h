// The shapes in which the Veltor server's answers reach the HTTP side:
//  - the multipart part of every streaming response: a part header announcing the record's
//    length, then the record;
//  - the framed reply of a forwarded command: record length + 8, the record's CRC-32, the
//    record;
//  - the part of a camera wall: a part header naming the camera, then a picture alone.
// And the rewrite of a frame record for a mobile viewer, whose picture is replaced by a
// smaller one. Used by the dispatcher and the media deliveries.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellmar {

// The part header in front of every record: this text, the record length in decimal, then
// two CR LF.
inline constexpr std::string_view kPartHeadText =
    "--myboundary\r\nContent-Type: text/html\r\nContent-Length: ";
inline constexpr std::string_view kPartHeadEnd = "\r\n\r\n";

// Framed reply layout:
//   offset 0  u32  record length + 8
//   offset 4  u32  StreamCRC32 of the record, in pieces of kFramedReplyCrcPiece bytes
//   offset 8       the record as received
inline constexpr std::size_t kFramedReplyHead = 8;
inline constexpr std::size_t kFramedReplyCrcPiece = 1024;

Bytes MultipartPart(std::string_view record);

// The part of a camera wall's stream: the boundary, "Content-Type: image/jpeg", "Camera: "
// with the camera number in decimal, "Content-Length: " with the picture's length, an empty
// line, then the JPEG picture itself.
inline constexpr std::string_view kTilePartHead = "--myboundary\r\nContent-Type: image/jpeg\r\n";
Bytes TilePart(std::uint32_t camNumber, std::string_view picture);

// Throws std::length_error for a record whose framed length does not fit 32 bits.
Bytes FramedReply(std::string_view record);

// A frame record (command 3 or 9) with its picture replaced: every byte in front of the
// PictureSize field, the new size, the new picture, then whatever followed the old picture
// (command 3's second counted block; nothing for command 9). The caller has checked that
// the old picture lies inside the record.
Bytes RewriteFrameRecord(std::string_view record, std::size_t pictureSizeOffset,
                         std::uint32_t pictureSize, std::string_view newPicture);

} // namespace pellmar
