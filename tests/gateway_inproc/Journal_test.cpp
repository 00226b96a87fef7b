// Event journal reading end to end: the day as the applet writes it (points or hyphens) or
// none, the session's ID named in the answer, the simulator's parts in the order it sent
// them, and a malformed day refused before any header.
#include "gateway_inproc/MediaTestHelpers.h"

namespace pellmar::test {
namespace {

class JournalTest : public MediaGatewayTest {
protected:
    std::size_t ReaderCount() {
        auto& table = State().Tables().ProtocolUsers;
        LockGuard guard(table.Lock());
        return table.SizeLocked();
    }

    // Opens a journal request and waits for its answer's head.
    std::unique_ptr<StreamClient> Read(const std::vector<std::string>& lines) {
        auto client = Open("22", lines);
        EXPECT_TRUE(EventuallyWithEvents([&] { return client->HeadComplete(); }));
        return client;
    }

    // The journal request the simulator received for this session.
    std::optional<LoggedRequest> Asked(std::int64_t id) {
        return WaitForSimRequest(22,
                                 [&](const LoggedRequest& r) { return FieldOf(r, "id") == id; });
    }

    static void ExpectDay(const LoggedRequest& r, int year, int month, int day) {
        EXPECT_EQ(FieldOf(r, "year").value_or(0), year);
        EXPECT_EQ(FieldOf(r, "month").value_or(0), month);
        EXPECT_EQ(FieldOf(r, "day").value_or(0), day);
    }
};

TEST_F(JournalTest, TheDayIsAskedAsWrittenAndThePartsArriveInOrder) {
    StartGateway();

    auto points = Read({"ID: 77", "Time: 2011.03.07"});
    EXPECT_EQ(points->Answer().status, 200);
    EXPECT_EQ(points->Answer().After("ID:"), "77");
    const auto pointsAsked = Asked(77);
    ASSERT_TRUE(pointsAsked);
    ExpectDay(*pointsAsked, 2011, 3, 7);

    auto hyphens = Read({"ID: 78", "Time: 2011-03-07"});
    const auto hyphensAsked = Asked(78);
    ASSERT_TRUE(hyphensAsked);
    ExpectDay(*hyphensAsked, 2011, 3, 7);

    auto noDay = Read({});
    const auto generated = noDay->Answer().After("ID:");
    ASSERT_TRUE(generated) << "no ID: line";
    const std::int64_t id = std::stoll(*generated);
    const auto noDayAsked = Asked(id);
    ASSERT_TRUE(noDayAsked);
    ExpectDay(*noDayAsked, 0, 0, 0);

    // Every part of the day, whole, for this session, in the order the server sent them.
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*points).parts.size() >= 5; }));
    const StreamBody body = StreamOf(*points);
    EXPECT_EQ(body.error, "");
    for (std::size_t i = 0; i < body.parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        const Bytes& part = body.parts[i];
        ASSERT_GE(part.size(), kJournalRecordMin);
        EXPECT_EQ(GetU16(part, kRecordCommandOffset), 22);
        EXPECT_EQ(GetU32(part, kRecordKeyOffset), 77u);
        EXPECT_EQ(GetU32(part, kJournalYearOffset), 2011u);
        EXPECT_EQ(GetU32(part, kJournalMonthOffset), 3u);
        EXPECT_EQ(GetU32(part, kJournalDayOffset), 7u);
        EXPECT_EQ(GetU32(part, kJournalIndexOffset), i + 1);
        EXPECT_EQ(GetU32(part, kJournalRecordMin - 4), part.size() - kJournalRecordMin);
    }
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*noDay).parts.size() >= 5; }));
    for (const auto& part : StreamOf(*noDay).parts)
        EXPECT_EQ(GetU32(part, kRecordKeyOffset), static_cast<std::uint32_t>(id));
    EXPECT_EQ(ReaderCount(), 3u);
}

TEST_F(JournalTest, AOneDigitMonthIsRefusedBeforeAnyHeader) {
    StartGateway();

    const HttpAnswer refused = Get("22", {"ID: 90", "Time: 2011.3.07"});
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.status, 500);
    EXPECT_FALSE(refused.After("ID:"));
    EXPECT_NE(refused.Field("Content-Type"), "multipart/x-mixed-replace; boundary=--myboundary");
    // Its record went with the connection, and nothing reached the server: a later request
    // on the same link is logged, the refused one is not.
    EXPECT_TRUE(EventuallyWithEvents([&] { return ReaderCount() == 0; }));
    auto good = Read({"ID: 91", "Time: 2011.03.07"});
    ASSERT_TRUE(Asked(91));
    for (const auto& r : SimRequests(22))
        EXPECT_NE(FieldOf(r, "id"), 90) << "the refused request reached the server";
}

} // namespace
} // namespace pellmar::test
