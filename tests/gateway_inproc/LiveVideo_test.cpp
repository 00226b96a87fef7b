// Live video from the simulator to real HTTP viewers: pictures at the camera's rate, the same
// pictures for two viewers of one camera, small pictures for a mobile viewer (and the pictures
// as sent for one too narrow for them), the viewer's record and the polling timer gone with
// the last viewer, and idle marks only while the server is silent or the link is down.
#include "gateway/media/JpegCodec.h"
#include "gateway_inproc/MediaTestHelpers.h"

#include <algorithm>
#include <set>

namespace pellmar::test {
namespace {

constexpr std::string_view kStreamType = "multipart/x-mixed-replace; boundary=--myboundary";

class LiveVideoTest : public MediaGatewayTest {
protected:
    // Whether the parts are live frames of camera 1 whose pictures decode to width x height.
    static void ExpectPictures(const std::vector<Bytes>& parts, int width, int height) {
        JpegCodec codec;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i));
            const auto frame = ReadFrameRecord(parts[i]);
            ASSERT_TRUE(frame) << "not a whole live frame record";
            EXPECT_EQ(frame->command, 3);
            EXPECT_EQ(frame->key, 1u);
            Bitmap picture;
            ASSERT_TRUE(codec.Decode(frame->picture, picture));
            EXPECT_EQ(picture.width, width);
            EXPECT_EQ(picture.height, height);
        }
    }

    // The record without its picture: everything in front of PictureSize and behind the
    // picture. A mobile viewer's record must equal the original in these.
    static std::string WithoutPicture(std::string_view record) {
        const auto frame = ReadFrameRecord(record);
        if (!frame)
            return {};
        const std::size_t pictureAt =
            static_cast<std::size_t>(frame->picture.data() - record.data());
        return std::string(record.substr(0, pictureAt - 4)) + "|" +
               std::string(record.substr(pictureAt + frame->picture.size()));
    }

    // Frames one viewer received and the other did not, counted over the stretch in which
    // both received (from the first to the last picture they have in common). Returns the
    // stretch's length and the misses.
    static std::pair<std::size_t, std::size_t> MissesWhileBothWatched(const std::vector<Bytes>& a,
                                                                      const std::vector<Bytes>& b) {
        const std::set<Bytes> inA(a.begin(), a.end()), inB(b.begin(), b.end());
        auto stretch = [](const std::vector<Bytes>& list, const std::set<Bytes>& other) {
            std::size_t first = list.size(), last = 0;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (other.count(list[i])) {
                    first = std::min(first, i);
                    last = i;
                }
            return std::pair{first, last};
        };
        const auto [aFirst, aLast] = stretch(a, inB);
        const auto [bFirst, bLast] = stretch(b, inA);
        if (aFirst == a.size() || bFirst == b.size())
            return {0, 0};
        std::size_t misses = 0;
        for (std::size_t i = aFirst; i <= aLast; ++i)
            misses += inB.count(a[i]) ? 0 : 1;
        for (std::size_t i = bFirst; i <= bLast; ++i)
            misses += inA.count(b[i]) ? 0 : 1;
        return {std::max(aLast - aFirst, bLast - bFirst) + 1, misses};
    }
};

TEST_F(LiveVideoTest, ViewersOfOneCameraReceiveItsPicturesUntilTheyLeave) {
    StartGateway();

    auto first = Open("3", {"Number: 1"});
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*first).parts.size() >= 2; }))
        << "no pictures reached the first viewer";
    auto second = Open("3", {}); // without Number: camera 1
    // Height must be readable for Mobile to hold, but the picture's height follows Width.
    auto mobile = Open("3", {"Number: 1", "Mobile: True", "Width: 320", "Height: 100"});
    // Too narrow for a small picture (3 / 4 x 3 = 0 rows): it gets the pictures as sent.
    auto narrow = Open("3", {"Number: 1", "Mobile: True", "Width: 3", "Height: 0"});
    ASSERT_TRUE(EventuallyWithEvents([&] {
        return StreamOf(*second).parts.size() >= 25 && StreamOf(*mobile).parts.size() >= 5 &&
               StreamOf(*narrow).parts.size() >= 5;
    })) << "the second and the mobile viewer received "
        << StreamOf(*second).parts.size() << " and " << StreamOf(*mobile).parts.size();

    // Every viewer is polled for: each one's thread asked the simulator more than once.
    std::vector<std::int32_t> viewerThreads;
    for (const auto& r : State().Tables().CamUsers.Snapshot())
        viewerThreads.push_back(r->ThreadId);
    ASSERT_EQ(viewerThreads.size(), 4u);
    ASSERT_TRUE(EventuallyWithEvents([&] {
        return std::all_of(viewerThreads.begin(), viewerThreads.end(), [&](std::int32_t id) {
            const auto asked = SimRequests(3);
            return std::count_if(asked.begin(), asked.end(), [&](const LoggedRequest& r) {
                       return r.requester == id && FieldOf(r, "camNumber") == 1;
                   }) >= 2;
        });
    })) << "TagTimer did not repeat the request of every viewer";

    const std::uint64_t sentBefore = Sim().Counters().liveFrames;
    const StreamBody a = StreamOf(*first);
    const StreamBody b = StreamOf(*second);
    const StreamBody m = StreamOf(*mobile);
    const StreamBody n = StreamOf(*narrow);
    const std::uint64_t sentAfter = Sim().Counters().liveFrames;

    for (const auto* client : {first.get(), second.get(), mobile.get(), narrow.get()}) {
        const HttpAnswer head = client->Answer();
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.Field("Content-Type"), kStreamType);
    }
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(n.error, "");

    // The simulator's pictures, passed on untouched, at the simulator's rate: the first viewer,
    // there from the first frame on, got at least half of the frames sent and never more.
    {
        SCOPED_TRACE("first viewer");
        ExpectPictures(a.parts, kPictureWidth, kPictureHeight);
    }
    EXPECT_LE(a.parts.size(), sentAfter);
    EXPECT_GE(a.parts.size() * 2, sentBefore)
        << a.parts.size() << " pictures received of " << sentBefore << " sent";

    // Both ordinary viewers received (nearly) every picture while both were watching.
    const auto [stretch, misses] = MissesWhileBothWatched(a.parts, b.parts);
    EXPECT_GE(stretch, 20u);
    EXPECT_LE(misses, stretch / 10 + 1) << misses << " of " << stretch << " pictures missed";

    // The mobile viewer's pictures are 320 x 240; everything else of its records is as sent.
    {
        SCOPED_TRACE("mobile viewer");
        ExpectPictures(m.parts, 320, 240);
    }
    std::set<std::string> originals;
    for (const auto& part : a.parts)
        originals.insert(WithoutPicture(part));
    const auto sameRecord = std::count_if(m.parts.begin(), m.parts.end(), [&](const Bytes& part) {
        return originals.count(WithoutPicture(part)) > 0;
    });
    EXPECT_GE(static_cast<std::size_t>(sameRecord) * 2, m.parts.size());
    EXPECT_GE(sameRecord, 1);

    {
        SCOPED_TRACE("narrow viewer");
        ExpectPictures(n.parts, kPictureWidth, kPictureHeight);
    }

    // A viewer that leaves loses its record; the others keep TagTimer running.
    first->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return CamUserCount() == 3; }));
    EXPECT_TRUE(State().TagTimer().isActive());
    second->Close();
    mobile->Close();
    narrow->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return CamUserCount() == 0; }));
    EXPECT_TRUE(EventuallyWithEvents([&] { return !State().TagTimer().isActive(); }))
        << "TagTimer still runs without viewers";
}

TEST_F(LiveVideoTest, ASilentServerGivesIdleMarksUntilItSpeaksAgain) {
    StartGateway();
    Sim().SetSilent(true);

    auto viewer = Open("3", {"Number: 1"});
    ASSERT_TRUE(EventuallyWithEvents([&] { return viewer->Body().size() >= 100; }));
    const std::string idle = viewer->Body();
    EXPECT_EQ(idle.find_first_not_of('1'), std::string::npos) << "body: " << idle.substr(0, 200);

    // The polling timer's repeats start the pictures once the server answers again.
    Sim().SetSilent(false);
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*viewer).parts.size() >= 3; }))
        << "no pictures after the server came back";
    EXPECT_EQ(StreamOf(*viewer).error, "");
    ExpectPictures(StreamOf(*viewer).parts, kPictureWidth, kPictureHeight);
}

TEST_F(LiveVideoTest, WithTheLinkDownAViewerReceivesOnlyIdleMarks) {
    StartGateway();
    Sim().Stop();
    ASSERT_TRUE(EventuallyWithEvents([&] { return !State().Link()->IsUp(); }));

    auto viewer = Open("3", {"Number: 1"});
    ASSERT_TRUE(EventuallyWithEvents([&] { return viewer->Body().size() >= 100; }));
    const HttpAnswer head = viewer->Answer();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Field("Content-Type"), kStreamType);
    const std::string body = viewer->Body();
    EXPECT_EQ(body.find_first_not_of('1'), std::string::npos) << "body: " << body.substr(0, 200);

    viewer->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return CamUserCount() == 0; }));
    EXPECT_TRUE(EventuallyWithEvents([&] { return !State().TagTimer().isActive(); }));
}

} // namespace
} // namespace pellmar::test
