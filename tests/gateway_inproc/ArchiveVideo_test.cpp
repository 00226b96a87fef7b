// Recorded video end to end: a session started by a first request and named in its answer,
// steered by other connections, kept alive towards the simulator with the right action and
// the gateway's time of day, outliving its connections with a bounded backlog, and stopped
// without a word to the server.
#include "gateway/sessions/HandOverRules.h"
#include "gateway/media/JpegCodec.h"
#include "gateway_inproc/MediaTestHelpers.h"

#include <algorithm>
#include <set>

namespace pellmar::test {
namespace {

constexpr std::int64_t kKeepAlive = 100;
constexpr std::int64_t kFastKeepAlive = 200;

class ArchiveVideoTest : public MediaGatewayTest {
protected:
    // The session id of a recorded-video answer's "ID:" line; -1 without one.
    static std::int64_t SessionIdOf(const StreamClient& client) {
        const auto value = client.Answer().After("ID:");
        return value ? std::stoll(*value) : -1;
    }

    // Opens a recorded-video request and waits for its answer's head.
    std::unique_ptr<StreamClient> Play(const std::vector<std::string>& lines) {
        auto client = Open("9", lines);
        EXPECT_TRUE(EventuallyWithEvents([&] { return client->HeadComplete(); }));
        return client;
    }

    static bool IsKeepAlive(const LoggedRequest& r) {
        const auto action = FieldOf(r, "action");
        return FieldOf(r, "speed") == 0 && (action == kKeepAlive || action == kFastKeepAlive);
    }

    // The command 9 requests of one session, in the order the simulator received them.
    std::vector<LoggedRequest> SessionRequests(std::int64_t id) const {
        std::vector<LoggedRequest> out;
        for (auto& r : SimRequests(9))
            if (FieldOf(r, "id") == id)
                out.push_back(std::move(r));
        return out;
    }

    // Keep-alives of the session logged after the first request the predicate selects.
    template <class Pred>
    std::vector<LoggedRequest> KeepAlivesAfter(std::int64_t id, Pred pred) const {
        std::vector<LoggedRequest> out;
        bool after = false;
        for (auto& r : SessionRequests(id)) {
            if (after && IsKeepAlive(r))
                out.push_back(r);
            after = after || pred(r);
        }
        return out;
    }

    // The gateway's time of day with the zero date: 30 December 1899.
    static void ExpectZeroDateNow(const LoggedRequest& r) {
        EXPECT_EQ(FieldOf(r, "year"), 1899);
        EXPECT_EQ(FieldOf(r, "month"), 12);
        EXPECT_EQ(FieldOf(r, "day"), 30);
        EXPECT_EQ(FieldOf(r, "hour"), kNow.hour);
        EXPECT_EQ(FieldOf(r, "minute"), kNow.minute);
        EXPECT_EQ(FieldOf(r, "second"), kNow.second);
    }
};

TEST_F(ArchiveVideoTest, AFirstRequestStartsASessionThatOthersSteerAndStop) {
    StartGateway();

    auto first = Play({"Number: 2"});
    const HttpAnswer head = first->Answer();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Field("Content-Type"), "multipart/x-mixed-replace; boundary=--myboundary");
    const std::int64_t id = SessionIdOf(*first);
    ASSERT_GE(id, 0) << "no ID: line";
    const auto session = ArchiveSession(static_cast<std::int32_t>(id));
    ASSERT_TRUE(session) << "the answer's ID names no session";
    EXPECT_EQ(State().Tables().ArchiveUsers.Snapshot().size(), 1u);
    EXPECT_TRUE(State().ArchiveUsersTimer().isActive());

    // The request without Time asks for the zero date at the gateway's time of day.
    const auto asked = WaitForSimRequest(
        9, [&](const LoggedRequest& r) { return FieldOf(r, "id") == id && !IsKeepAlive(r); });
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->requester, session->ThreadId);
    EXPECT_EQ(FieldOf(*asked, "camNumber"), 2);
    EXPECT_EQ(FieldOf(*asked, "speed"), 20);
    EXPECT_EQ(FieldOf(*asked, "action"), 0);
    ExpectZeroDateNow(*asked);

    // Decodable pictures of this session.
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*first).parts.size() >= 8; }));
    const StreamBody body = StreamOf(*first);
    EXPECT_EQ(body.error, "");
    JpegCodec codec;
    int pictures = 0;
    for (const auto& part : body.parts) {
        const auto frame = ReadFrameRecord(part);
        ASSERT_TRUE(frame) << "not a whole recorded frame record";
        EXPECT_EQ(frame->command, 9);
        EXPECT_EQ(frame->key, static_cast<std::uint32_t>(id));
        if (frame->frameKind != 2)
            continue;
        Bitmap picture;
        ASSERT_TRUE(codec.Decode(frame->picture, picture));
        EXPECT_EQ(picture.width, kPictureWidth);
        EXPECT_EQ(picture.height, kPictureHeight);
        ++pictures;
    }
    EXPECT_GE(pictures, 4);

    // A second connection names the session, a new position and small pictures: its own
    // command 9 goes out, no second session appears, and the session's frames move to the new
    // day, rescaled, spread over both connections without any part written twice. Frames that
    // carry no picture pass unchanged.
    auto second = Play({"ID: " + std::to_string(id), "Number: 2", "Time: 7.3.2011 10:20:30",
                        "Mobile: True", "Width: 176", "Height: 0"});
    EXPECT_EQ(SessionIdOf(*second), id);
    const auto moved = WaitForSimRequest(9, [&](const LoggedRequest& r) {
        return FieldOf(r, "id") == id && FieldOf(r, "year") == 2011;
    });
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->requester, session->ThreadId);
    EXPECT_EQ(FieldOf(*moved, "month"), 3);
    EXPECT_EQ(FieldOf(*moved, "day"), 7);
    EXPECT_EQ(FieldOf(*moved, "hour"), 10);
    EXPECT_EQ(FieldOf(*moved, "minute"), 20);
    EXPECT_EQ(FieldOf(*moved, "second"), 30);
    EXPECT_EQ(State().Tables().ArchiveUsers.Snapshot().size(), 1u);
    const auto newDayParts = [&] {
        std::vector<Bytes> parts;
        for (const auto* client : {first.get(), second.get()})
            for (auto& part : StreamOf(*client).parts)
                if (part.size() >= kArchiveYearOffset + 4 &&
                    GetU32(part, kArchiveYearOffset) == 2011)
                    parts.push_back(std::move(part));
        return parts;
    };
    const auto kindCount = [](const std::vector<Bytes>& parts, std::uint32_t kind) {
        return std::count_if(parts.begin(), parts.end(), [&](const Bytes& part) {
            const auto frame = ReadFrameRecord(part);
            return frame && frame->frameKind == kind;
        });
    };
    ASSERT_TRUE(EventuallyWithEvents([&] {
        const auto parts = newDayParts();
        return kindCount(parts, 2) >= 3 && kindCount(parts, 1) >= 1;
    })) << "no frames of the new position reached the session's connections";
    std::set<std::uint32_t> frameNumbers;
    for (const auto& part : newDayParts()) {
        const auto frame = ReadFrameRecord(part);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frameNumbers.insert(GetU32(part, kArchiveFrameNumberOffset)).second)
            << "a part was written twice";
        Bitmap picture;
        if (frame->frameKind == 2) {
            ASSERT_TRUE(codec.Decode(frame->picture, picture));
            EXPECT_EQ(picture.width, 176);
            EXPECT_EQ(picture.height, 132);
        } else {
            EXPECT_FALSE(frame->picture.empty());
            EXPECT_FALSE(codec.Decode(frame->picture, picture));
        }
    }

    // Stopping a session that does not exist changes nothing.
    const std::int64_t otherId = id == 12345 ? 54321 : 12345;
    const HttpAnswer noSuch = Get("9", {"ID: " + std::to_string(otherId), "Action: 1000"});
    ASSERT_TRUE(noSuch.ended);
    EXPECT_TRUE(ArchiveSession(static_cast<std::int32_t>(id)));
    EXPECT_TRUE(State().ArchiveUsersTimer().isActive());

    // A further first request gets a session of its own; stopping it leaves the other one
    // and its keep-alives.
    auto another = Play({"Number: 3"});
    const std::int64_t anotherId = SessionIdOf(*another);
    ASSERT_GE(anotherId, 0);
    EXPECT_NE(anotherId, id);
    EXPECT_EQ(State().Tables().ArchiveUsers.Snapshot().size(), 2u);
    ASSERT_TRUE(Get("9", {"ID: " + std::to_string(anotherId), "Action: 1000"}).ended);
    EXPECT_FALSE(ArchiveSession(static_cast<std::int32_t>(anotherId)));
    EXPECT_TRUE(ArchiveSession(static_cast<std::int32_t>(id)));
    EXPECT_TRUE(State().ArchiveUsersTimer().isActive());

    // Action 1000 removes the last session with an empty answer; the server is not told.
    const HttpAnswer stop = Get("9", {"ID: " + std::to_string(id), "Action: 1000"});
    ASSERT_TRUE(stop.ended);
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(stop.body, "");
    EXPECT_FALSE(stop.After("ID:"));
    EXPECT_FALSE(ArchiveSession(static_cast<std::int32_t>(id)));
    EXPECT_TRUE(EventuallyWithEvents([&] { return !State().ArchiveUsersTimer().isActive(); }))
        << "ArchiveUsersTimer still runs without sessions";
    // A forwarded command behind it on the same link: whatever the stop had sent would be
    // logged before it.
    Get("1");
    ASSERT_TRUE(WaitForSimRequest(1, [](const LoggedRequest&) { return true; }));
    for (const auto& r : SimRequests(9))
        EXPECT_NE(FieldOf(r, "action"), 1000) << "the stop reached the server";
}

TEST_F(ArchiveVideoTest, KeepAlivesFollowTheFastestActionAndOutliveTheConnections) {
    // Fast small frames fill a backlog quickly.
    SimOptions options = SmallPictures();
    options.fps = 100;
    options.width = 160;
    options.height = 120;
    StartGateway(options);

    auto first = Play({"Number: 1"});
    const std::int64_t id = SessionIdOf(*first);
    ASSERT_GE(id, 0);
    const auto session = ArchiveSession(static_cast<std::int32_t>(id));
    ASSERT_TRUE(session);
    const std::string named = "ID: " + std::to_string(id);

    // Plain keep-alives first: Speed 0, Action 100, the zero date at the gateway's time, the
    // session's camera and first thread.
    const auto plain = WaitForSimRequest(
        9, [&](const LoggedRequest& r) { return FieldOf(r, "id") == id && IsKeepAlive(r); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(FieldOf(*plain, "action"), kKeepAlive);
    EXPECT_EQ(FieldOf(*plain, "camNumber"), 1);
    EXPECT_EQ(plain->requester, session->ThreadId);
    ExpectZeroDateNow(*plain);

    // Action 25 makes the session fast for good, also after a later smaller action.
    auto fast = Play({named, "Action: 25"});
    ASSERT_TRUE(WaitForSimRequest(9, [&](const LoggedRequest& r) {
        return FieldOf(r, "id") == id && FieldOf(r, "action") == 25;
    }));
    auto slow = Play({named, "Action: 5"});
    const auto isSlow = [](const LoggedRequest& r) { return FieldOf(r, "action") == 5; };
    ASSERT_TRUE(WaitForSimRequest(
        9, [&](const LoggedRequest& r) { return FieldOf(r, "id") == id && isSlow(r); }));
    ASSERT_TRUE(EventuallyWithEvents([&] { return KeepAlivesAfter(id, isSlow).size() >= 2; }));
    for (const auto& r : KeepAlivesAfter(id, isSlow))
        EXPECT_EQ(FieldOf(r, "action"), kFastKeepAlive);

    // Every connection ends: the session stays and is still kept alive.
    first->Close();
    fast->Close();
    slow->Close();
    ASSERT_TRUE(EventuallyWithEvents([&] { return State().Server()->ConnectionCount() == 0; }));
    const std::size_t keptBefore = KeepAlivesAfter(id, isSlow).size();
    EXPECT_TRUE(EventuallyWithEvents([&] { return KeepAlivesAfter(id, isSlow).size() >= keptBefore + 3; }))
        << "keep-alives stopped with the connections";
    ASSERT_TRUE(ArchiveSession(static_cast<std::int32_t>(id)));
    EXPECT_TRUE(State().ArchiveUsersTimer().isActive());

    // Its frames wait in the backlog, whole parts only, never more than the bound, the newest
    // kept.
    auto& table = State().Tables().ArchiveUsers;
    const auto backlog = [&] {
        LockGuard guard(table.Lock());
        return session->BacklogStream.Joined();
    };
    ASSERT_TRUE(EventuallyWithEvents([&] {
        return ParseStreamBody(backlog()).parts.size() >= kArchiveBacklogMaxParts;
    })) << "the backlog did not fill up";
    const auto firstFrameOf = [](const StreamBody& b) {
        return b.parts.empty() ? 0u : GetU32(b.parts.front(), kArchiveFrameNumberOffset);
    };
    const StreamBody full = ParseStreamBody(backlog());
    const std::uint64_t framesThen = Sim().Counters().archiveFrames;
    ASSERT_TRUE(EventuallyWithEvents([&] {
        return Sim().Counters().archiveFrames >= framesThen + 2 * kArchiveBacklogMaxParts;
    }));
    const Bytes later = backlog();
    const StreamBody bounded = ParseStreamBody(later);
    EXPECT_EQ(bounded.error, "");
    EXPECT_EQ(bounded.idleMarks, 0u);
    EXPECT_EQ(bounded.parts.size(), kArchiveBacklogMaxParts);
    EXPECT_LE(later.size(), kArchiveBacklogMaxBytes);
    EXPECT_GT(firstFrameOf(bounded), firstFrameOf(full)) << "the oldest parts were not dropped";
    for (std::size_t i = 1; i < bounded.parts.size(); ++i)
        EXPECT_GT(GetU32(bounded.parts[i], kArchiveFrameNumberOffset),
                  GetU32(bounded.parts[i - 1], kArchiveFrameNumberOffset));
}

} // namespace
} // namespace pellmar::test
