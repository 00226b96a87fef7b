// Command 22 over real sockets and the reading of the journal day.
#include "gateway/wire/AnswerFrames.h"
#include "gateway/web/numeric/Journal.h"
#include "numeric/StreamTestHelpers.h"

#include <memory>

namespace pellmar::test {
namespace {

// Each test opens real HTTP clients against the fixture's server and asks for command 22.
class JournalTest : public StreamFixture {
protected:
    // Counts the requests already sent first, so it waits for exactly one more to reach the link
    // and then for the blank line that ends the response header.
    std::unique_ptr<StreamClient> Reader(const std::vector<std::string>& lines) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest("22", lines));
        EXPECT_TRUE(link.WaitSent(before + 1));
        EXPECT_TRUE(client->WaitFor("\r\n\r\n"));
        return client;
    }
};

// The nine request fields are the id, then the day as year, month and day, then CommandCode and
// System, then three zeros; in the header the id follows "ID:" with no blank.
TEST_F(JournalTest, TheRequestCarriesIdDayCodeAndSystemAndTheHeaderTheId) {
    auto client = Reader({"ID: 77", "Time: 2011.03.07", "System: 4", "CommandCode: 9"});
    EXPECT_NE(client->Head().find("\r\nID:77\r\n"), std::string::npos) << client->Head();
    EXPECT_NE(client->Head().find("Content-Type: multipart/x-mixed-replace; boundary=--myboundary"),
              std::string::npos);
    const SentRequest sent = link.Sent().at(0);
    EXPECT_EQ(sent.command, kJournalCommand);
    EXPECT_EQ(sent.requester, HandlerIds().at(0));
    EXPECT_EQ(sent.fields, (std::vector<std::uint32_t>{77, 2011, 3, 7, 9, 4, 0, 0, 0}));
    // Exactly one journal reader is registered, and it keeps the requested id and system.
    const auto readers = tables.ProtocolUsers.Snapshot();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers[0]->Id, 77u);
    EXPECT_EQ(readers[0]->System, 4);
}

// With no ID line the handler chooses an id by itself, sends it in the header and puts it in the
// first field; without Time the year, month and day are 0.
TEST_F(JournalTest, WithoutIdOrTimeAFreshIdAndDayZero) {
    auto client = Reader({});
    const std::string head = client->Head();
    const auto at = head.find("\r\nID:");
    ASSERT_NE(at, std::string::npos);
    // The offset of 5 skips the CR, LF and "ID:" found at the match; stoul stops at the CR that
    // follows the digits.
    const auto id = std::stoul(head.substr(at + 5));
    const SentRequest sent = link.Sent().at(0);
    EXPECT_EQ(sent.fields,
              (std::vector<std::uint32_t>{static_cast<std::uint32_t>(id), 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A one-digit month is rejected: the client gets a 500 and no ID line, and nothing is sent to the
// link.
TEST_F(JournalTest, AMalformedDayFailsBeforeAnyHeader) {
    StreamClient client(Port(), GetRequest("22", {"ID: 5", "Time: 2011.3.07"}));
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Received().substr(0, 12), "HTTP/1.1 500");
    EXPECT_EQ(client.Received().find("ID:"), std::string::npos);
    EXPECT_TRUE(link.Sent().empty());
    // The reader added before the failure goes with the connection.
    EXPECT_TRUE(Eventually([&] { return tables.ProtocolUsers.Snapshot().empty(); }));
}

// The records for session 12 come in one packet with a record for session 13 among them; only
// those of session 12 reach this client, and in the order they were sent.
TEST_F(JournalTest, PartsForTheSessionArriveInOrder) {
    auto client = Reader({"ID: 12"});
    const auto id = HandlerIds().at(0);
    const Bytes a = JournalRecord(12, "first"), b = JournalRecord(12, "second"),
                c = JournalRecord(12, "third"), other = JournalRecord(13, "other");
    // Dispatching before the reader is waiting would test the backlog only; waiting first makes
    // the first part go straight to the client.
    ASSERT_TRUE(WaitWaiting(tables.ProtocolUsers,
                            [id](const ProtocolUser& r) { return r.ThreadId == id; }));
    Dispatch({a, other, b, c});
    // Parts that arrive while the client is busy wait in the backlog; the order holds.
    ASSERT_TRUE(client->WaitFor(MultipartPart(c)));
    const std::string body = client->Body();
    const auto pa = body.find(MultipartPart(a));
    const auto pb = body.find(MultipartPart(b));
    const auto pc = body.find(MultipartPart(c));
    ASSERT_NE(pa, std::string::npos);
    ASSERT_NE(pb, std::string::npos);
    EXPECT_LT(pa, pb);
    EXPECT_LT(pb, pc);
    EXPECT_EQ(client->Body().find("other"), std::string::npos);
}

// The cases show that the day is read from fixed places and the separators are never checked.
TEST(JournalDay, OnlyThePositionsCount) {
    struct Case {
        const char* time;
        std::optional<JournalDay> day; // nothing: the request fails
    };
    // Worked case: "2011x03y07 and more" reads year 2011, month 3 and day 7, and the text after
    // the day is ignored; "2011.03.7" is accepted with a one-digit day, but "2011.3.07" fails.
    const std::vector<Case> cases = {
        {"2011.03.07", JournalDay{2011, 3, 7}},
        {"2011-03-07", JournalDay{2011, 3, 7}},
        {"2011x03y07 and more", JournalDay{2011, 3, 7}},
        {"0000.00.00", JournalDay{0, 0, 0}},
        {"", JournalDay{0, 0, 0}},
        {"2011.03.7", JournalDay{2011, 3, 7}},
        {"2011.3.07", std::nullopt},
        {"2011.03", std::nullopt},
        {"2011.03.", std::nullopt},
        {"11.03.07", std::nullopt},
        {"2011.-3.07", std::nullopt},
        {"year.03.07", std::nullopt},
    };
    // A case with no expected day must throw JournalTimeError; the time string labels each
    // failure.
    for (const auto& c : cases) {
        if (c.day)
            EXPECT_EQ(ReadJournalDay(c.time), *c.day) << c.time;
        else
            EXPECT_THROW(ReadJournalDay(c.time), JournalTimeError) << c.time;
    }
}

} // namespace
} // namespace pellmar::test
