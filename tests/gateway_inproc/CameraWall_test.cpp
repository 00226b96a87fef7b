// The camera wall from the simulator to real HTTP clients: refused requests (the reason, no
// record, nothing asked of the server), pictures fitted to the tile at the chosen rate, a
// camera the server does not have beside ones it has, a server gone silent, one picture per
// camera and size shared by two walls, and the tiles gone with the client.
#include "gateway/media/JpegCodec.h"
#include "gateway_inproc/MediaTestHelpers.h"
#include "support/WallParts.h"

#include <algorithm>
#include <set>

namespace pellmar::test {
namespace {

constexpr std::string_view kStreamType = "multipart/x-mixed-replace; boundary=--myboundary";

class CameraWallTest : public MediaGatewayTest {
protected:
    static WallBody WallOf(const StreamClient& client) { return ParseWallBody(client.Body()); }

    static std::vector<std::string> PicturesOf(const WallBody& body, std::uint32_t camera) {
        std::vector<std::string> pictures;
        for (const WallPart& part : body.parts)
            if (part.camera == camera)
                pictures.push_back(part.picture);
        return pictures;
    }

    // Whether every picture decodes to width x height.
    static void ExpectSize(const std::vector<std::string>& pictures, int width, int height) {
        JpegCodec codec;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            Bitmap decoded;
            ASSERT_TRUE(codec.Decode(pictures[i], decoded)) << "picture " << i;
            EXPECT_EQ(decoded.width, width) << "picture " << i;
            EXPECT_EQ(decoded.height, height) << "picture " << i;
        }
    }

    std::vector<std::int32_t> WallThreads() {
        std::set<std::int32_t> threads;
        for (const auto& r : State().Tables().CamUsers.Snapshot())
            if (r->Tile)
                threads.insert(r->ThreadId);
        return {threads.begin(), threads.end()};
    }
};

TEST_F(CameraWallTest, RefusedRequestsRegisterNothingAndAskTheServerForNothing) {
    StartGateway();
    const std::vector<std::vector<std::string>> refused = {
        {"Width: 320", "Height: 180"},
        {"Cameras: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", "Width: 320", "Height: 180"},
        {"Cameras: 1,two", "Width: 320", "Height: 180"},
        {"Cameras: 1", "Width: 0", "Height: 180"},
        {"Cameras: 1", "Width: 320", "Height: 5000"},
        {"Cameras: 1", "Width: 320", "Height: 180", "Rate: 30"},
    };
    for (const auto& lines : refused) {
        const HttpAnswer answer = Get("wall", lines);
        EXPECT_EQ(answer.status, 400) << lines[0];
        EXPECT_FALSE(answer.body.empty());
        EXPECT_EQ(answer.body.find_first_of("\r\n"), std::string::npos) << "one line";
    }
    EXPECT_EQ(CamUserCount(), 0u);
    EXPECT_TRUE(SimRequests(3).empty());
    EXPECT_FALSE(State().TagTimer().isActive());
    // Without a login the wall is refused like command 3.
    EXPECT_EQ(Get("wall", {"Cameras: 1", "Width: 320", "Height: 180"}, "127.0.0.3").status, 403);
    EXPECT_EQ(CamUserCount(), 0u);
}

TEST_F(CameraWallTest, PicturesFitTheTileAtTheRateAndACameraWithoutPicturesHoldsNothingBack) {
    StartGateway(); // 4 cameras of 352 x 288 at 20 frames a second
    const auto opened = std::chrono::steady_clock::now();
    auto wall =
        Open("wall", {"Cameras: 2, 9 ,1", "Width: 176", "Height: 144", "Rate: 10"}); // 9: unknown
    auto wide = Open("wall", {"Cameras: 1", "Width: 320", "Height: 180"});           // Rate 5
    ASSERT_TRUE(EventuallyWithEvents([&] {
        const WallBody w = WallOf(*wall);
        return PicturesOf(w, 1).size() >= 10 && PicturesOf(w, 2).size() >= 10 &&
               PicturesOf(WallOf(*wide), 1).size() >= 5;
    })) << "the walls received "
        << WallOf(*wall).parts.size() << " and " << WallOf(*wide).parts.size() << " pictures";

    for (const auto* client : {wall.get(), wide.get()}) {
        const HttpAnswer head = client->Answer();
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.Field("Content-Type"), kStreamType);
    }
    const WallBody w = WallOf(*wall);
    const WallBody wideBody = WallOf(*wide);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened);
    EXPECT_EQ(w.error, "");
    EXPECT_TRUE(PicturesOf(w, 9).empty());
    ExpectSize(PicturesOf(w, 1), 176, 144); // half the camera's size, from a 1/2 decode
    ExpectSize(PicturesOf(w, 2), 176, 144);
    ExpectSize(PicturesOf(wideBody, 1), 220, 180); // the aspect kept in a 16:9 tile
    // Never faster than the rate (the camera sends 20 a second).
    for (const std::uint32_t camera : {1u, 2u})
        EXPECT_LE(PicturesOf(w, camera).size(), 10 * elapsed.count() + 2) << camera;
    EXPECT_LE(PicturesOf(wideBody, 1).size(), 5 * elapsed.count() + 2);
    // Every picture of a camera is a new one.
    const auto ones = PicturesOf(w, 1);
    EXPECT_EQ(std::set<std::string>(ones.begin(), ones.end()).size(), ones.size());

    // Each camera of the wall is asked for under the wall's thread, again and again.
    const auto threads = WallThreads();
    ASSERT_EQ(threads.size(), 2u);
    ASSERT_TRUE(EventuallyWithEvents([&] {
        const auto asked = SimRequests(3);
        for (const std::int64_t camera : {1, 2, 9})
            if (std::count_if(asked.begin(), asked.end(), [&](const LoggedRequest& r) {
                    return FieldOf(r, "camNumber") == camera &&
                           std::find(threads.begin(), threads.end(), r.requester) != threads.end();
                }) < 2)
                return false;
        return true;
    })) << "TagTimer did not repeat every wall camera's request";

    // The tiles go with their clients, and the polling timer with the last one.
    wall->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return CamUserCount() == 1; }));
    wide->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return CamUserCount() == 0; }));
    EXPECT_TRUE(EventuallyWithEvents([&] { return !State().TagTimer().isActive(); }));
}

// Two walls asking one camera at one size get the same pictures (one picture per frame and
// size, shared); a wall of another size gets pictures of its own.
TEST_F(CameraWallTest, WallsOfOneSizeShareTheirPictures) {
    StartGateway();
    const std::vector<std::string> lines = {"Cameras: 3", "Width: 176", "Height: 144"};
    auto first = Open("wall", lines);
    ASSERT_TRUE(EventuallyWithEvents([&] { return WallOf(*first).parts.size() >= 3; }));
    auto second = Open("wall", lines);
    auto other = Open("wall", {"Cameras: 3", "Width: 88", "Height: 72"});
    ASSERT_TRUE(EventuallyWithEvents(
        [&] { return WallOf(*second).parts.size() >= 10 && WallOf(*other).parts.size() >= 10; }));
    const auto a = PicturesOf(WallOf(*first), 3);
    const auto b = PicturesOf(WallOf(*second), 3);
    const std::set<std::string> inFirst(a.begin(), a.end());
    // The last picture of the second wall may not have reached the first yet; a stream busy
    // for a whole period may miss one now and then.
    const auto shared = std::count_if(b.begin(), b.end() - 1,
                                      [&](const std::string& p) { return inFirst.count(p) > 0; });
    EXPECT_GE(static_cast<std::size_t>(shared) * 10, (b.size() - 1) * 8)
        << shared << " of " << b.size() - 1 << " pictures shared";
    for (const std::string& p : PicturesOf(WallOf(*other), 3))
        EXPECT_EQ(inFirst.count(p), 0u);
    ExpectSize(PicturesOf(WallOf(*other), 3), 88, 72);
}

TEST_F(CameraWallTest, ASilentServerGivesAMarkASecondUntilPicturesComeAgain) {
    StartGateway();
    auto wall = Open("wall", {"Cameras: 1,2", "Width: 176", "Height: 144"});
    ASSERT_TRUE(EventuallyWithEvents([&] { return WallOf(*wall).parts.size() >= 4; }));
    Sim().SetSilent(true);
    // Pictures on their way may still come; then only marks, one a second.
    ASSERT_TRUE(EventuallyWithEvents([&] { return WallOf(*wall).marks >= 1; }));
    const std::size_t parts = WallOf(*wall).parts.size();
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_TRUE(EventuallyWithEvents([&] { return WallOf(*wall).marks >= 3; }));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - silent);
    EXPECT_LE(static_cast<double>(WallOf(*wall).marks), seconds.count() + 2);
    EXPECT_EQ(WallOf(*wall).parts.size(), parts);

    Sim().SetSilent(false);
    ASSERT_TRUE(EventuallyWithEvents([&] { return WallOf(*wall).parts.size() >= parts + 4; }))
        << "no pictures after the server came back";
    EXPECT_EQ(WallOf(*wall).error, "");
}

} // namespace
} // namespace pellmar::test
