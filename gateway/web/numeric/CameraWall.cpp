/*
 * Reads and checks the wall's header lines into a WallRequest, then runs the wall. It adds one
 * CamUser per camera, all sharing one signal, to the CamUsers table, starts the polling timer,
 * writes the multipart header, sends one live-video request per camera and streams the tiles with
 * WallStreamingLoop. A refusal comes back as one line of text before any of this happens.
 */
#include "gateway/web/numeric/CameraWall.h"

#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/WallStream.h"
#include "gateway/wire/Requests.h"
#include "platform/Cp1251.h"
#include "platform/ToInt.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace pellmar {
namespace {

constexpr int kBadRequest = 400;
// Ten digits reach at most 9,999,999,999, which still fits in 64 bits, so the sum below cannot
// overflow. For example, "4294967296" passes the length check and is then refused as above the
// 32-bit maximum.
constexpr std::size_t kMaxDigits = 10; // enough for every 32-bit number; more is no number

// Plain decimal digits, nothing else; nothing when the text is not such a number or exceeds
// `max`.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > kMaxDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // Signs, blanks and separators are refused, but leading zeros are not, so "007" reads as
        // 7.
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// A number from `min` to `max` in the parameter's trimmed value.
std::optional<std::uint64_t> Ranged(const RequestParams& params, std::string_view name,
                                    std::uint64_t min, std::uint64_t max) {
    const auto value = Decimal(params.Trimmed(name), max);
    // A value below min is refused as well, for example Width "0" with min 1.
    if (!value || *value < min)
        return std::nullopt;
    return value;
}

// The camera numbers of the Cameras line, or the reason they are refused.
std::variant<std::vector<std::uint32_t>, std::string> ReadCameras(const RequestParams& params) {
    const std::string line = params.Trimmed("Cameras");
    if (line.empty())
        return std::string("Не указаны камеры (Cameras)");
    std::vector<std::string_view> items;
    std::string_view rest = line;
    // The line is split at every comma and empty items are kept. So "3,,4" or a trailing "3,"
    // gives an empty item, which is then refused as no camera number at its position, here 2.
    for (;;) {
        const auto comma = rest.find(',');
        items.push_back(Trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // Items are counted before any is parsed, so 17 items are refused even if some of them are
    // empty.
    if (items.size() > kMaxWallCameras)
        return "Cameras: больше " + std::to_string(kMaxWallCameras) + " камер (" +
               std::to_string(items.size()) + ")";
    std::vector<std::uint32_t> cameras;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto number = Decimal(items[i], std::numeric_limits<std::uint32_t>::max());
        if (!number)
            return "Cameras: значение " + std::to_string(i + 1) + " - не номер камеры";
        const auto camera = static_cast<std::uint32_t>(*number);
        // A linear search is enough for at most 16 cameras. "5,05" counts as camera 5 named twice.
        if (std::find(cameras.begin(), cameras.end(), camera) != cameras.end())
            return "Cameras: камера " + std::to_string(camera) + " названа дважды";
        cameras.push_back(camera);
    }
    return cameras;
}

} // namespace

std::variant<WallRequest, std::string> ReadWallRequest(const RequestParams& params) {
    WallRequest wall;
    auto cameras = ReadCameras(params);
    if (auto* reason = std::get_if<std::string>(&cameras))
        return std::move(*reason);
    wall.cameras = std::move(std::get<std::vector<std::uint32_t>>(cameras));
    const auto width = Ranged(params, "Width", 1, kMaxTileSide);
    if (!width)
        return "Width: ширина плитки - целое число от 1 до " + std::to_string(kMaxTileSide);
    const auto height = Ranged(params, "Height", 1, kMaxTileSide);
    if (!height)
        return "Height: высота плитки - целое число от 1 до " + std::to_string(kMaxTileSide);
    // The casts cannot truncate, because both values are at most kMaxTileSide, 4096.
    wall.width = static_cast<std::uint16_t>(*width);
    wall.height = static_cast<std::uint16_t>(*height);
    // Rate is checked only when its line is present. A present but empty line is refused, not
    // replaced by the default.
    if (params.Has("Rate")) {
        const auto rate = Ranged(params, "Rate", kMinTileRate, kMaxTileRate);
        if (!rate)
            return "Rate: частота - целое число от " + std::to_string(kMinTileRate) + " до " +
                   std::to_string(kMaxTileRate);
        wall.rate = static_cast<int>(*rate);
    }
    return wall;
}

void RunCameraWall(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                   http::Response& response) {
    auto read = ReadWallRequest(params);
    if (auto* reason = std::get_if<std::string>(&read)) {
        // The refusal sets status, type and body and returns, with nothing registered or sent.
        response.status = kBadRequest;
        response.contentType = kWallRefusalType;
        response.body = ToCp1251(*reason);
        return;
    }
    const WallRequest& wall = std::get<WallRequest>(read);
    auto& table = gateway.tables.CamUsers;
    // Each record is complete before the dispatcher can see it.
    const auto signal = std::make_shared<ManualResetEvent>();
    std::vector<std::shared_ptr<CamUser>> tiles;
    for (const std::uint32_t camera : wall.cameras) {
        auto tile = std::make_shared<CamUser>();
        tile->ThreadId = threadId;
        tile->CamNumber = camera;
        tile->Tile = WallTile{wall.width, wall.height, TileSchedule(wall.rate)};
        tile->Signal = signal;
        tiles.push_back(table.Add(tile));
    }
    // The records and the timer come before the header, and the camera requests only after both,
    // so every record exists when pictures for it arrive.
    gateway.main.StartPollingTimer();

    PrepareStreamHeader(response);
    response.WriteHeader();

    for (const std::uint32_t camera : wall.cameras)
        gateway.link.SendPacket(BuildLiveVideoRequest(threadId, camera));
    WallStreamingLoop(table, std::move(tiles), WriterOf(response));
}

} // namespace pellmar
