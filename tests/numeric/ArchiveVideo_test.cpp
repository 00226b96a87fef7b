// Command 9 over real sockets, the recorded-video time format, the keep-alive tick and the
// generator of session identifiers.
#include "gateway/wire/AnswerFrames.h"
#include "gateway/sessions/ArchiveTime.h"
#include "gateway/web/numeric/ArchiveVideo.h"
#include "gateway/state/Polling.h"
#include "gateway/sessions/SessionId.h"
#include "numeric/StreamTestHelpers.h"

#include <memory>
#include <random>

namespace pellmar::test {
namespace {

// Index of the payload fields of command 9.
enum ArchiveField {
    kId,
    kCam,
    kSpeed,
    kYear,
    kMonth,
    kDay,
    kHour,
    kMinute,
    kSecond,
    // kZero1 also serves as the end bound of the six moment fields, which start at kYear.
    kZero1,
    kAction,
    kSystem,
    kZero2,
    kZero3
};

class ArchiveVideoTest : public StreamFixture {
protected:
    // Sends a command-9 GET with the given header lines. It waits until exactly one more request
    // reaches the link and the answer head has arrived. The client is returned still open, so its
    // stream keeps flowing while the caller holds it.
    std::unique_ptr<StreamClient> Play(const std::vector<std::string>& lines) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest("9", lines));
        EXPECT_TRUE(link.WaitSent(before + 1));
        EXPECT_TRUE(client->WaitFor("\r\n\r\n"));
        return client;
    }
    // The Id reported in the "ID:" header line.
    static std::int32_t ReportedId(const StreamClient& client) {
        const std::string head = client.Head();
        const auto at = head.find("\r\nID:");
        if (at == std::string::npos)
            return -1;
        // "\r\nID:" is 5 characters long, so the value starts at at + 5. std::stoi skips the
        // leading space. A missing header gives -1, which is below any Id these tests accept.
        return std::stoi(head.substr(at + 5, head.find("\r\n", at + 5) - (at + 5)));
    }
    std::vector<std::int32_t> SessionIds() {
        std::vector<std::int32_t> ids;
        // Ids are listed in table order, which the tests compare against.
        for (const auto& r : tables.ArchiveUsers.Snapshot())
            ids.push_back(r->Id);
        return ids;
    }
};

TEST_F(ArchiveVideoTest, FirstRequestStartsAFreshSessionAndReportsItsId) {
    tables.AddArchiveUser(11, 900, 1, 0);
    tables.AddArchiveUser(12, 901, 1, 0);
    auto client = Play({"Number: 4", "System: 2"});
    const std::int32_t id = ReportedId(*client);
    ASSERT_GE(id, 0);
    EXPECT_NE(id, 11);
    EXPECT_NE(id, 12);
    // The fresh Id differs from both seeded sessions and is appended after them. The session timer
    // starts once.
    EXPECT_EQ(SessionIds(), (std::vector<std::int32_t>{11, 12, id}));
    EXPECT_EQ(main.Count("StartArchiveUsersTimer"), 1);
    EXPECT_NE(client->Head().find("Content-Type: multipart/x-mixed-replace; boundary=--myboundary"),
              std::string::npos);

    const SentRequest sent = link.Sent().at(0);
    EXPECT_EQ(sent.command, kArchiveCommand);
    EXPECT_EQ(sent.requester, HandlerIds().at(0));
    // No Time: the zero date and the clock's time of day; no Speed: 20; no Action: 0.
    EXPECT_EQ(sent.fields, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(id), 4, 20, 1899,
                                                       12, 30, 13, 45, 7, 0, 0, 2, 0, 0}));
}

TEST_F(ArchiveVideoTest, ASecondRequestWithTheIdSendsItsOwnPositionAndAddsNoSession) {
    auto first = Play({"Number: 4"});
    const std::int32_t id = ReportedId(*first);
    // The Time value is read as day.month.year, so "5.3.2024" is 5 March. System is absent here
    // and is sent as 0.
    auto second = Play({"ID: " + std::to_string(id), "Number: 4", "Time: 5.3.2024 9:05",
                        "Speed: 40", "Action: 3"});
    EXPECT_EQ(ReportedId(*second), id);
    EXPECT_EQ(SessionIds(), std::vector<std::int32_t>{id});
    // Reusing the Id starts no second timer.
    EXPECT_EQ(main.Count("StartArchiveUsersTimer"), 1);
    const SentRequest sent = link.Sent().at(1);
    EXPECT_EQ(sent.requester, HandlerIds().at(1));
    EXPECT_EQ(sent.fields, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(id), 4, 40, 2024,
                                                       3, 5, 9, 5, 0, 0, 3, 0, 0, 0}));

    // Both connections serve the session: a frame reaches one of them, once.
    ASSERT_TRUE(
        WaitWaiting(tables.ArchiveUsers, [id](const ArchiveUser& r) { return r.Id == id; }));
    const Bytes frame = ArchiveFrameRecord(static_cast<std::uint32_t>(id), 1, "not a picture");
    Dispatch({frame});
    const Bytes part = MultipartPart(frame);
    EXPECT_TRUE(Eventually([&] {
        return first->Body().find(part) != std::string::npos ||
               second->Body().find(part) != std::string::npos;
    }));
    std::this_thread::sleep_for(50ms);
    // Comparing the two "absent" flags passes only when exactly one body holds the part. The 50 ms
    // pause gives a duplicate delivery time to show up.
    EXPECT_NE(first->Body().find(part) == std::string::npos,
              second->Body().find(part) == std::string::npos);
}

TEST_F(ArchiveVideoTest, StopRemovesTheSessionSendsNothingAndAnswersWithoutBody) {
    auto client = Play({"Number: 4"});
    const std::int32_t id = ReportedId(*client);
    client->Close();
    // The session outlives its connection.
    ASSERT_TRUE(Eventually([&] { return DisconnectIds().size() == 1; }));
    EXPECT_EQ(SessionIds(), std::vector<std::int32_t>{id});

    link.Clear();
    // Action 1000 stops the session. The answer is a bare head with no ID line, the table empties,
    // the empty callback runs once, and nothing is sent to the link.
    StreamClient stop(Port(), GetRequest("9", {"ID: " + std::to_string(id), "Action: 1000"}));
    ASSERT_TRUE(stop.WaitClosed());
    const std::string answer = stop.Received();
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer;
    EXPECT_EQ(answer.find("ID:"), std::string::npos);
    EXPECT_TRUE(SessionIds().empty());
    EXPECT_EQ(archiveEmptyCalls, 1);
    EXPECT_TRUE(link.Sent().empty());
}

TEST_F(ArchiveVideoTest, StopOfAnUnknownSessionChangesNothing) {
    tables.AddArchiveUser(5, 900, 1, 0);
    StreamClient stop(Port(), GetRequest("9", {"ID: 6", "Action: 1000"}));
    ASSERT_TRUE(stop.WaitClosed());
    EXPECT_EQ(SessionIds(), std::vector<std::int32_t>{5});
    // A stop naming no existing session leaves the table as it was and does not run the empty
    // callback.
    EXPECT_EQ(archiveEmptyCalls, 0);
    EXPECT_TRUE(link.Sent().empty());
}

TEST_F(ArchiveVideoTest, AnActionAboveTwentyMakesEveryKeepAliveFast) {
    auto first = Play({"Number: 4", "System: 3"});
    const std::int32_t id = ReportedId(*first);
    auto other = Play({"Number: 8"});
    // The session gets Action 25 and then Action 2. The keep-alives below still carry 200 for it
    // and 100 for the other session.
    auto fast = Play({"ID: " + std::to_string(id), "Action: 25"});
    auto slower = Play({"ID: " + std::to_string(id), "Action: 2"});

    link.Clear();
    clock.Set({2024, 3, 6, 8, 1, 2});
    EXPECT_TRUE(SendArchiveKeepAlives(tables, link, clock));
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].requester, HandlerIds().at(0));
    EXPECT_EQ(sent[0].fields, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(id), 4, 0,
                                                          1899, 12, 30, 8, 1, 2, 0, 200, 3, 0, 0}));
    EXPECT_EQ(sent[1].fields[kAction], 100u);
    EXPECT_EQ(sent[1].fields[kCam], 8u);
    EXPECT_EQ(sent[1].requester, HandlerIds().at(1));
}

TEST_F(ArchiveVideoTest, KeepAlivesReportAnEmptyTable) {
    // With no sessions, the call returns false and sends nothing.
    EXPECT_FALSE(SendArchiveKeepAlives(tables, link, clock));
    EXPECT_TRUE(link.Sent().empty());
}

TEST_F(ArchiveVideoTest, TimeIsReadInTheShortRegionalFormOrTakesTheDefault) {
    struct Case {
        std::string time;
        std::vector<std::uint32_t> moment; // year, month, day, hour, minute, second
    };
    const std::vector<Case> cases = {
        {"Time: 5.3.2024 9:05", {2024, 3, 5, 9, 5, 0}},
        {"Time:  05.03.2024 09:05:03 ", {2024, 3, 5, 9, 5, 3}},
        {"Time: 2024-03-05 09:05", {1899, 12, 30, 13, 45, 7}},
        {"Time: ", {1899, 12, 30, 13, 45, 7}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each Play sends exactly one request, so request i belongs to case i. Id 99 names no
        // session.
        auto client = Play({"ID: 99", cases[i].time});
        const auto fields = link.Sent().at(i).fields;
        EXPECT_EQ(std::vector<std::uint32_t>(fields.begin() + kYear, fields.begin() + kZero1),
                  cases[i].moment)
            << cases[i].time;
    }
}

TEST_F(ArchiveVideoTest, AnUnknownIdStreamsOnlyIdleMarksAndNeverAnotherSession) {
    tables.AddArchiveUser(40, 900, 1, 0);
    auto client = Play({"ID: 41"});
    EXPECT_EQ(ReportedId(*client), 41);
    Dispatch({ArchiveFrameRecord(40, 1, "for session 40")});
    ASSERT_TRUE(client->WaitBody(30));
    // The body holds only '1' idle marks. The frame for session 40 does not reach this connection.
    EXPECT_EQ(client->Body().find_first_not_of('1'), std::string::npos);
    // An unreadable ID gets a fresh Id, and no session either.
    auto unreadable = Play({"ID: x"});
    const std::int32_t fresh = ReportedId(*unreadable);
    EXPECT_GE(fresh, 0);
    EXPECT_NE(fresh, 40);
    EXPECT_EQ(SessionIds(), std::vector<std::int32_t>{40});
}

TEST(ArchiveTime, AcceptedFormsAndEverythingElse) {
    struct Case {
        const char* text;
        std::optional<ArchiveMoment> moment;
    };
    const std::vector<Case> cases = {
        {"5.3.2024", ArchiveMoment{2024, 3, 5, 0, 0, 0}},
        {"05.03.2024 9:05", ArchiveMoment{2024, 3, 5, 9, 5, 0}},
        {"31.12.1999 23:59:59", ArchiveMoment{1999, 12, 31, 23, 59, 59}},
        {"29.2.2024 0:00", ArchiveMoment{2024, 2, 29, 0, 0, 0}},
        {"29.2.2023", std::nullopt},
        {"31.4.2024", std::nullopt},
        {"5.13.2024", std::nullopt},
        {"0.3.2024", std::nullopt},
        {"5.3.24", std::nullopt},
        {"5.3.02024", std::nullopt},
        {"5.3.0000", std::nullopt},
        {"005.3.2024", std::nullopt},
        {"5.3.2024 24:00", std::nullopt},
        {"5.3.2024 9:60", std::nullopt},
        {"5.3.2024 9:5", std::nullopt},
        {"5.3.2024 9:05:60", std::nullopt},
        {"5.3.2024 9:05:", std::nullopt},
        {"5.3.2024  9:05", std::nullopt},
        {"5.3.2024T9:05", std::nullopt},
        {"5/3/2024", std::nullopt},
        {"2024.03.05", std::nullopt},
        {"", std::nullopt},
        {"-5.3.2024", std::nullopt},
    };
    // The accepted forms are d.m.yyyy, optionally followed by one space and H:MM or H:MM:SS. The
    // year has exactly four digits and is not zero. The date must exist, so 29.2 passes only in a
    // leap year. Hours run 0 to 23, and minutes and seconds run 0 to 59, each written with two
    // digits.
    for (const auto& c : cases)
        EXPECT_EQ(ReadArchiveTime(c.text), c.moment) << c.text;
    // ZeroDateMoment keeps the time of day and replaces the date with 30 December 1899.
    EXPECT_EQ(ZeroDateMoment({2024, 3, 5, 7, 8, 9}), (ArchiveMoment{1899, 12, 30, 7, 8, 9}));
}

TEST(SessionId, BoundFollowsTheTimeOfDay) {
    EXPECT_EQ(SessionIdBound({2024, 1, 1, 0, 0, 0}), 990430465);
    // On 2024-01-01 the bound rises by 1000 for each second of the day: 86399 seconds gives
    // 86399000.
    EXPECT_EQ(SessionIdBound({2024, 1, 1, 23, 59, 59}), 990430465 + 86399000);
}

TEST(SessionId, ACandidateInUseIsDrawnAgain) {
    SessionTable<ArchiveUser> sessions("ArchiveUsersListLock");
    ManualClock clock({2024, 3, 5, 12, 0, 0});
    const std::int64_t bound = SessionIdBound(clock.Now());
    // The same generator, run ahead, tells the first two candidates.
    std::mt19937_64 preview(42);
    std::uniform_int_distribution<std::int64_t> draw(0, bound - 1);
    std::vector<std::int32_t> candidates;
    for (int i = 0; i < 2; ++i) {
        const std::int64_t r1 = draw(preview), r2 = draw(preview);
        candidates.push_back(static_cast<std::int32_t>((r1 + r2) % kSessionIdModulus));
    }
    auto taken = std::make_shared<ArchiveUser>();
    taken->Id = candidates[0];
    sessions.Add(taken);

    std::mt19937_64 random(42);
    // The first candidate is already in use, so the same seed must yield the second one.
    EXPECT_EQ(NewSessionId(sessions, clock, random), candidates[1]);
    // With the default generator, every Id stays within 0 to 2147483646 and never repeats the
    // taken one.
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t id = NewSessionId(sessions, clock);
        ASSERT_GE(id, 0);
        ASSERT_LE(id, 2147483646);
        ASSERT_NE(id, candidates[0]);
    }
}

} // namespace
} // namespace pellmar::test
