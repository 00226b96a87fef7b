// Command 3 over real sockets: header, request order, viewer size, delivery of pictures to
// every viewer of a camera, clean-up when the client goes, a stream of "1" without pictures.
#include "gateway/wire/AnswerFrames.h"
#include "gateway/web/numeric/ViewerSize.h"
#include "numeric/StreamTestHelpers.h"

#include <memory>

namespace pellmar::test {
namespace {

// The exact response header every command 3 stream must start with, byte for byte.
constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
    "Cache-Control: no-cache\r\nPragma: no-cache\r\n\r\n";

// An empty body does not count, so a client that has received nothing yet fails the check.
bool OnlyIdleMarks(std::string_view body) {
    return !body.empty() && body.find_first_not_of('1') == std::string_view::npos;
}

// Command 3 tests: a viewer's record lives in CamUsers under the thread id its handler ran on.
class LiveVideoTest : public StreamFixture {
protected:
    // A viewer whose request has been sent to the Veltor server.
    std::unique_ptr<StreamClient> Viewer(const std::vector<std::string>& lines) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest("3", lines));
        EXPECT_TRUE(link.WaitSent(before + 1));
        return client;
    }
    // Searches under the table's lock; a null result means no viewer has that thread id.
    std::shared_ptr<CamUser> Record(std::int32_t threadId) {
        LockGuard guard(tables.CamUsers.Lock());
        return tables.CamUsers.FindLocked([&](const CamUser& r) { return r.ThreadId == threadId; });
    }
};

// Hold makes the link block the handler inside SendPacket, so the header can be checked while the
// request is still unsent.
TEST_F(LiveVideoTest, WithoutNumberStreamsCameraOneAndAsksAfterTheHeader) {
    link.Hold();
    StreamClient client(Port(), GetRequest("3"));
    ASSERT_TRUE(link.WaitHeldSender());
    // The handler is inside SendPacket: the header must already be on the wire.
    ASSERT_TRUE(client.WaitFor("\r\n\r\n"));
    EXPECT_EQ(client.Head(), kStreamHead);
    EXPECT_TRUE(link.Sent().empty());
    // Only after the release does the request reach the link; it asks for camera 1 and starts the
    // polling timer once.
    link.Release();
    ASSERT_TRUE(link.WaitSent(1));

    const auto ids = HandlerIds();
    ASSERT_EQ(ids.size(), 1u);
    const SentRequest sent = link.Sent()[0];
    EXPECT_EQ(sent.command, kLiveVideoCommand);
    EXPECT_EQ(sent.requester, ids[0]);
    EXPECT_EQ(sent.fields, std::vector<std::uint32_t>{1});
    EXPECT_EQ(main.Count("StartPollingTimer"), 1);
    const auto record = Record(ids[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->CamNumber, 1u);
}

// Worked cases: "  7  " is trimmed to 7, while "-2" and "seven" do not read and fall back to
// camera 1.
TEST_F(LiveVideoTest, NumberIsReadTrimmedAndAnUnreadableOneMeansCameraOne) {
    auto a = Viewer({"Number:  7  "});
    auto b = Viewer({"Number: -2"});
    auto c = Viewer({"Number: seven"});
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].fields[0], 7u);
    EXPECT_EQ(sent[1].fields[0], 1u);
    EXPECT_EQ(sent[2].fields[0], 1u);
}

// Width 70000 does not fit 16 bits, so that viewer ends with Mobile off and width 0, while 640 by
// 100 is kept as read.
TEST_F(LiveVideoTest, WidthOutOfRangeTurnsMobileOff) {
    auto wide = Viewer({"Number: 2", "Mobile: True", "Width: 70000", "Height: 100"});
    auto small = Viewer({"Number: 2", "Mobile: True", "Width: 640", "Height: 100"});
    const auto ids = HandlerIds();
    const auto r1 = Record(ids[0]);
    const auto r2 = Record(ids[1]);
    ASSERT_TRUE(r1 && r2);
    EXPECT_FALSE(r1->Mobile);
    EXPECT_EQ(r1->Width, 0);
    EXPECT_TRUE(r2->Mobile);
    EXPECT_EQ(r2->Width, 640);
    EXPECT_EQ(r2->Height, 100);
}

// Both viewers of camera 5 get the same frame part, and the viewer of camera 6 gets only idle
// marks.
TEST_F(LiveVideoTest, EveryWaitingViewerOfTheCameraReceivesThePicture) {
    auto first = Viewer({"Number: 5"});
    auto second = Viewer({"Number: 5"});
    auto other = Viewer({"Number: 6"});
    const auto ids = HandlerIds();
    for (auto id : ids)
        ASSERT_TRUE(
            WaitWaiting(tables.CamUsers, [id](const CamUser& r) { return r.ThreadId == id; }));

    // Waiting for every viewer first means the frame is written at once and not held back.
    const Bytes frame = LiveFrameRecord(5, 'q');
    Dispatch({frame});
    const Bytes part = MultipartPart(frame);
    EXPECT_TRUE(first->WaitFor(part));
    EXPECT_TRUE(second->WaitFor(part));
    // The viewer of camera 6 goes on with "1" only.
    ASSERT_TRUE(other->WaitBody(other->Body().size() + 20));
    EXPECT_TRUE(OnlyIdleMarks(other->Body()));
    // The part is written once: it does not come again.
    const std::string body = first->Body();
    // If the part had been written twice, the first and last places it occurs in the body would
    // differ.
    EXPECT_EQ(body.find(part), body.rfind(part));
}

// Closing the client runs the disconnect handler with this handler's thread id only, and the
// viewer's record leaves CamUsers.
TEST_F(LiveVideoTest, ClosingTheClientEndsTheHandlerAndRemovesTheViewer) {
    auto client = Viewer({"Number: 4"});
    const auto id = HandlerIds().at(0);
    ASSERT_TRUE(Record(id));
    client->Close();
    EXPECT_TRUE(Eventually([&] { return DisconnectIds() == std::vector<std::int32_t>{id}; }));
    EXPECT_FALSE(Record(id));
    EXPECT_TRUE(tables.CamUsers.Snapshot().empty());
}

// With no frames dispatched, the first 40 body bytes are idle marks only, after the usual header.
TEST_F(LiveVideoTest, WithoutPicturesTheBodyIsOnlyIdleMarks) {
    auto client = Viewer({"Number: 3"});
    ASSERT_TRUE(client->WaitBody(40));
    EXPECT_TRUE(OnlyIdleMarks(client->Body()));
    EXPECT_EQ(client->Head(), kStreamHead);
}

// The viewer's size is read in the order Mobile, Width, Height; the first unreadable one turns
// Mobile off and ends the reading, earlier fields keep what they read.
TEST(ViewerSize, ReadingStopsAtTheFirstUnreadableField) {
    // An empty mobile flag and zero width and height are what the cases expect whenever reading
    // stops before a field.
    struct Case {
        std::vector<std::string> lines;
        bool mobile;
        std::uint16_t width, height;
    };
    // Worked case: Width 65535 and Height 65536 keep width 65535, then the height fails to fit, so
    // height stays 0 and Mobile goes off; "Mobile: yes" stops at the first field.
    const std::vector<Case> cases = {
        {{"Mobile: True", "Width: 640", "Height: 100"}, true, 640, 100},
        {{"Mobile: 1", "Width:  320 ", "Height: 0"}, true, 320, 0},
        {{"Mobile: false", "Width: 640", "Height: 480"}, false, 640, 480},
        {{"Mobile: True", "Width: 70000", "Height: 100"}, false, 0, 0},
        {{"Mobile: True", "Width: 320"}, false, 320, 0},
        {{"Mobile: True", "Width: 320", "Height: -1"}, false, 320, 0},
        {{"Mobile: True", "Width: 65535", "Height: 65536"}, false, 65535, 0},
        {{"Mobile: yes", "Width: 320", "Height: 240"}, false, 0, 0},
        {{"Width: 320", "Height: 240"}, false, 0, 0},
    };
    // Each case reads into a fresh CamUser, so nothing carries over from the case before; the
    // first header line labels a failure.
    for (const auto& c : cases) {
        CamUser viewer;
        ReadViewerSize(RequestParams(c.lines), viewer);
        EXPECT_EQ(viewer.Mobile, c.mobile) << c.lines[0];
        EXPECT_EQ(viewer.Width, c.width) << c.lines[0];
        EXPECT_EQ(viewer.Height, c.height) << c.lines[0];
    }
}

} // namespace
} // namespace pellmar::test
