// The camera wall, `GET /wall`: up to 16 cameras in one endless multipart answer, each picture
// fitted to the tile's size at a chosen rate. Parameters are header lines:
//   Cameras  camera numbers in decimal, separated by ",", 1 to kMaxWallCameras, none twice
//   Width    the tile's width in device pixels, 1 to kMaxTileSide
//   Height   the tile's height, likewise
//   Rate     pictures per second and tile, kMinTileRate to kMaxTileRate; kDefaultWallRate when
//            the line is missing
// Numbers are plain decimal digits. Anything else is answered 400 with the reason in one
// line of text, before anything is registered or sent to the Veltor server.
//
// A good request registers one live viewer record per camera (CamUser with its WallTile, all
// sharing one signal), makes sure TagTimer polls them, writes command 3's multipart header,
// asks the Veltor server for each camera once (requester the connection's ThreadId, as for
// command 3) and then runs the wall's stream (WallStream.h) until the client goes. Each part
// is "--myboundary", "Content-Type: image/jpeg", "Camera: N", "Content-Length: L", an empty
// line and the JPEG picture; a "1" after a second without a part. Called by the router on the
// connection's thread, for an address that has logged in.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pellmar {

inline constexpr std::size_t kMaxWallCameras = 16;
inline constexpr int kMaxTileSide = 4096;
inline constexpr int kDefaultWallRate = 5;
// The content type of the 400 answer's one line of text.
inline constexpr std::string_view kWallRefusalType = "text/plain; charset=windows-1251";

struct WallRequest {
    std::vector<std::uint32_t> cameras; // in the order asked
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    int rate = kDefaultWallRate;
};

// The request as read, or why it is refused: one line of text (UTF-8), naming the header line
// at fault and never repeating what the client sent. The first fault found counts, in the
// order Cameras, Width, Height, Rate.
std::variant<WallRequest, std::string> ReadWallRequest(const RequestParams& params);

// Answers 400 for a request ReadWallRequest refuses; otherwise returns only by the exception
// of a failed write to the client.
void RunCameraWall(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                   http::Response& response);

} // namespace pellmar
