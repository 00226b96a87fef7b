// The camera wall over real sockets: what a request must hold and the one-line refusal of
// anything else (nothing registered, nothing asked of the Veltor server), the records and
// requests of a good one, the parts of its stream, and a wall whose client stops reading
// while another wall's pictures keep flowing.
#include "gateway/media/JPEGResize.h"
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/AnswerFrames.h"
#include "gateway/web/numeric/CameraWall.h"
#include "numeric/StreamTestHelpers.h"
#include "platform/Cp1251.h"
#include "support/WallParts.h"

#include <unistd.h>

#include <memory>
#include <set>

namespace pellmar::test {
namespace {

constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
    "Cache-Control: no-cache\r\nPragma: no-cache\r\n\r\n";

const char* const kCamerasReason = "Не указаны камеры (Cameras)";
const char* const kWidthReason = "Width: ширина плитки - целое число от 1 до 4096";
const char* const kHeightReason = "Height: высота плитки - целое число от 1 до 4096";
const char* const kRateReason = "Rate: частота - целое число от 1 до 25";

struct RefusedCase {
    std::vector<std::string> lines;
    std::string reason;
};

// Every way a wall request can be refused, each with its reason.
std::vector<RefusedCase> RefusedCases() {
    const std::string size[] = {"Width: 320", "Height: 180"};
    const auto with = [&](std::vector<std::string> lines, bool withSize = true) {
        if (withSize)
            lines.insert(lines.end(), std::begin(size), std::end(size));
        return lines;
    };
    return {
        {with({}), kCamerasReason},
        {with({"Cameras:   "}), kCamerasReason},
        {with({"Cameras: 1,,2"}), "Cameras: значение 2 - не номер камеры"},
        {with({"Cameras: 1,2,"}), "Cameras: значение 3 - не номер камеры"},
        {with({"Cameras: ,1"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 1,x"}), "Cameras: значение 2 - не номер камеры"},
        {with({"Cameras: 1;2"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: -1"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 0x10"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 1 2"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 4294967296"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 99999999999999999999"}), "Cameras: значение 1 - не номер камеры"},
        {with({"Cameras: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}),
         "Cameras: больше 16 камер (17)"},
        {with({"Cameras: 5,7, 05"}), "Cameras: камера 5 названа дважды"},
        {with({"Cameras: 1"}, false), kWidthReason},
        {{"Cameras: 1", "Width: 0", "Height: 180"}, kWidthReason},
        {{"Cameras: 1", "Width: 4097", "Height: 180"}, kWidthReason},
        {{"Cameras: 1", "Width: 65536", "Height: 180"}, kWidthReason},
        {{"Cameras: 1", "Width: 320px", "Height: 180"}, kWidthReason},
        {{"Cameras: 1", "Width: +320", "Height: 180"}, kWidthReason},
        {{"Cameras: 1", "Width: 320"}, kHeightReason},
        {{"Cameras: 1", "Width: 320", "Height: 0"}, kHeightReason},
        {{"Cameras: 1", "Width: 320", "Height: 1e3"}, kHeightReason},
        {with({"Cameras: 1", "Rate: 0"}), kRateReason},
        {with({"Cameras: 1", "Rate: 26"}), kRateReason},
        {with({"Cameras: 1", "Rate:"}), kRateReason},
        {with({"Cameras: 1", "Rate: five"}), kRateReason},
        // The first fault counts, in the order Cameras, Width, Height, Rate.
        {{"Cameras: x", "Width: 0", "Height: 0", "Rate: 0"},
         "Cameras: значение 1 - не номер камеры"},
        {{"Cameras: 1", "Width: 0", "Height: 0", "Rate: 0"}, kWidthReason},
    };
}

TEST(WallRequest, ReadsGoodRequestsAndRefusesTheRestWithTheirReason) {
    struct Good {
        std::vector<std::string> lines;
        std::vector<std::uint32_t> cameras;
        int width, height, rate;
    } good[] = {
        {{"Cameras: 3,1,2", "Width: 320", "Height: 180"}, {3, 1, 2}, 320, 180, 5},
        {{"cameras:  7 , 0 ,4294967295 ", "WIDTH: 4096 ", "height:1", "rate: 25"},
         {7, 0, 4294967295u},
         4096,
         1,
         25},
        {{"Cameras: 007", "Width: 1", "Height: 4096", "Rate: 1"}, {7}, 1, 4096, 1},
        {{"Cameras: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "Width: 160", "Height: 90"},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         160,
         90,
         5},
        // The first line of a name counts.
        {{"Cameras: 4", "Cameras: x", "Width: 2", "Height: 2", "Width: 0"}, {4}, 2, 2, 5},
    };
    for (const Good& g : good) {
        const auto read = ReadWallRequest(RequestParams(g.lines));
        ASSERT_TRUE(std::holds_alternative<WallRequest>(read)) << g.lines[0];
        const auto& wall = std::get<WallRequest>(read);
        EXPECT_EQ(wall.cameras, g.cameras);
        EXPECT_EQ(wall.width, g.width);
        EXPECT_EQ(wall.height, g.height);
        EXPECT_EQ(wall.rate, g.rate);
    }
    for (const RefusedCase& c : RefusedCases()) {
        const auto read = ReadWallRequest(RequestParams(c.lines));
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.lines[0];
        EXPECT_EQ(std::get<std::string>(read), c.reason) << c.lines[0];
    }
}

class CameraWallTest : public StreamFixture {
protected:
    std::vector<std::shared_ptr<CamUser>> TilesOf(std::int32_t threadId) {
        std::vector<std::shared_ptr<CamUser>> tiles;
        for (const auto& r : tables.CamUsers.Snapshot())
            if (r->ThreadId == threadId)
                tiles.push_back(r);
        return tiles;
    }
    // A wall whose requests have reached the Veltor server.
    std::unique_ptr<StreamClient> Wall(const std::vector<std::string>& lines, std::size_t cameras) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest("wall", lines));
        EXPECT_TRUE(link.WaitSent(before + cameras));
        return client;
    }
    // Frames a second apart by the tiles' clock: every tile takes every frame.
    void UseSecondsBetweenFrames() {
        dispatcher.Media().UseFrameClock([this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(++seconds_));
        });
    }

private:
    std::atomic<long> seconds_{3600};
};

TEST_F(CameraWallTest, BadRequestsGetTheReasonInOneLineAndNothingElseHappens) {
    for (const RefusedCase& c : RefusedCases()) {
        SCOPED_TRACE(c.lines.empty() ? "no lines" : c.lines[0]);
        const HttpAnswer answer = ParseAnswer(Exchange(Port(), GetRequest("wall", c.lines)));
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.Field("Content-Type"), "text/plain; charset=windows-1251");
        EXPECT_EQ(answer.body, ToCp1251(c.reason));
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(answer.body.size()));
    }
    EXPECT_TRUE(tables.CamUsers.Snapshot().empty());
    EXPECT_TRUE(link.Sent().empty());
    EXPECT_EQ(main.Count("StartPollingTimer"), 0);
}

TEST_F(CameraWallTest, AWallRegistersATilePerCameraAndAsksForEachAfterTheHeader) {
    link.Hold();
    StreamClient client(Port(),
                        GetRequest("wall", {"Cameras: 4, 2,9", "Width: 320", "Height: 180"}));
    ASSERT_TRUE(link.WaitHeldSender());
    ASSERT_TRUE(client.WaitFor("\r\n\r\n"));
    EXPECT_EQ(client.Head(), kStreamHead);
    EXPECT_TRUE(link.Sent().empty());
    link.Release();
    ASSERT_TRUE(link.WaitSent(3));

    const std::int32_t thread = HandlerIds().at(0);
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    const std::uint32_t order[] = {4, 2, 9};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].command, kLiveVideoCommand);
        EXPECT_EQ(sent[i].requester, thread);
        EXPECT_EQ(sent[i].fields, std::vector<std::uint32_t>{order[i]});
    }
    EXPECT_EQ(main.Count("StartPollingTimer"), 1);
    const auto tiles = TilesOf(thread);
    ASSERT_EQ(tiles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tiles[i]->CamNumber, order[i]);
        ASSERT_TRUE(tiles[i]->Tile);
        EXPECT_EQ(tiles[i]->Tile->Width, 320);
        EXPECT_EQ(tiles[i]->Tile->Height, 180);
        EXPECT_EQ(tiles[i]->Tile->Schedule.Rate(), 5);
        EXPECT_FALSE(tiles[i]->Mobile);
        EXPECT_EQ(tiles[i]->Signal, tiles[0]->Signal); // one signal for the wall
    }

    // The client goes: every tile goes with the connection.
    client.Close();
    EXPECT_TRUE(Eventually([&] { return DisconnectIds() == std::vector<std::int32_t>{thread}; }));
    EXPECT_TRUE(tables.CamUsers.Snapshot().empty());
}

TEST_F(CameraWallTest, PartsCarryTheCameraAndThePictureAloneAndASilentCameraHoldsNothingBack) {
    UseSecondsBetweenFrames();
    auto wall = Wall({"Cameras: 5,6,7", "Width: 8", "Height: 8", "Rate: 25"}, 3);
    auto viewer = std::make_unique<StreamClient>(Port(), GetRequest("3", {"Number: 6"}));
    ASSERT_TRUE(link.WaitSent(4));
    const Bytes five = LiveFrameRecord(5, 'a'), six = LiveFrameRecord(6, 'b');
    Dispatch({five});
    Dispatch({six});
    // Camera 7 sends nothing.
    ASSERT_TRUE(wall->WaitFor("Camera: 6\r\n"));

    JpegCodec codec;
    Bitmap scaled, scratch;
    ASSERT_TRUE(codec.DecodeScaled(TinyJpeg(), 2, scaled));
    const Bytes eight = EncodeTile(codec, scaled, {8, 8}, scratch);
    const std::string expected = "--myboundary\r\nContent-Type: image/jpeg\r\nCamera: 5\r\n"
                                 "Content-Length: " +
                                 std::to_string(eight.size()) + "\r\n\r\n" + eight;
    const std::string body = wall->Body();
    EXPECT_EQ(body.find(expected), 0u) << "the first part is not camera 5's 8x8 picture";
    const WallBody parsed = ParseWallBody(body);
    EXPECT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.parts.size(), 2u);
    EXPECT_EQ(parsed.parts[0].camera, 5u);
    EXPECT_EQ(parsed.parts[1].camera, 6u);
    Bitmap picture;
    ASSERT_TRUE(codec.Decode(parsed.parts[1].picture, picture));
    EXPECT_EQ(picture.width, 8);
    EXPECT_EQ(picture.height, 8);
    // The command 3 viewer of camera 6 still gets the record as received.
    EXPECT_TRUE(viewer->WaitFor(MultipartPart(six)));
}

TEST_F(CameraWallTest, WithoutPicturesAWallWritesAMarkEverySecondOnly) {
    const auto start = std::chrono::steady_clock::now();
    auto wall = Wall({"Cameras: 1", "Width: 8", "Height: 8"}, 1);
    ASSERT_TRUE(wall->WaitBody(2, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(wall->Body().substr(0, 2), "11");
}

// A wall whose client stops reading holds one picture per tile, the newest, and slows no one:
// another wall of the same camera goes on receiving every picture meanwhile, and the stalled
// one, once it reads again, skips to the newest.
TEST_F(CameraWallTest, AWallThatStopsReadingHoldsOnlyItsNewestPictureAndSlowsNoOne) {
    UseSecondsBetweenFrames();
    const std::vector<std::string> lines = {"Cameras: 3", "Width: 4096", "Height: 4096"};
    const int stalled = ConnectLocal(Port());
    ASSERT_TRUE(SendAll(stalled, GetRequest("wall", lines)));
    ASSERT_TRUE(link.WaitSent(1));
    auto flowing = Wall(lines, 1);
    const std::int32_t stalledThread = HandlerIds().at(0);

    // Pictures too large for the small tile to be made: each goes as sent, 600 KB (the
    // bytes after its end are not looked at), the frame's number behind the padding.
    const auto picture = [](int i) {
        return TinyJpeg() + std::string(600'000, 'p') + "<end " + std::to_string(i) + ">";
    };
    constexpr int kFrames = 40; // 24 MB, far more than the sockets hold
    for (int i = 0; i < kFrames; ++i) {
        const Bytes record = RecordWriter(kLiveVideoCommand, 0)
                                 .U32(3)
                                 .Opaque(16)
                                 .Block("cam")
                                 .Block(picture(i))
                                 .Block("end")
                                 .Get();
        Dispatch({record});
        ASSERT_TRUE(flowing->WaitFor("<end " + std::to_string(i) + ">", 20s)) << "frame " << i;
    }
    // The stalled wall's tile holds one picture, the newest; nothing queues behind it.
    {
        const auto tiles = TilesOf(stalledThread);
        ASSERT_EQ(tiles.size(), 1u);
        LockGuard guard(tables.CamUsers.Lock());
        EXPECT_EQ(tiles[0]->ReadyStream.PartCount(), 1u);
        EXPECT_EQ(tiles[0]->ReadyStream, TilePart(3, picture(kFrames - 1)));
    }
    // Reading again, it gets what was already on its way, then the newest.
    const std::string got = ReadUntilContains(stalled, "<end " + std::to_string(kFrames - 1) + ">");
    ::close(stalled);
    const WallBody body = ParseWallBody(got.substr(got.find("\r\n\r\n") + 4));
    EXPECT_EQ(body.error, "");
    ASSERT_FALSE(body.parts.empty());
    EXPECT_LT(body.parts.size(), static_cast<std::size_t>(kFrames) / 2);
    EXPECT_EQ(body.parts.back().picture, picture(kFrames - 1));
    EXPECT_EQ(ParseWallBody(flowing->Body()).parts.size(), static_cast<std::size_t>(kFrames));
}

} // namespace
} // namespace pellmar::test
