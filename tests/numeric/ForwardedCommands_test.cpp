// The forwarded commands (answer in the body, "Admin:True", time-out, empty registry) and the
// control commands (rights value from the account file, unreadable parameters).
#include "gateway/wire/AnswerFrames.h"
#include "gateway/accounts/Accounts.h"
#include "numeric/StreamTestHelpers.h"

namespace pellmar::test {
namespace {

// Helpers that read the registry under its lock.
class ForwardedTest : public StreamFixture {
protected:
    // Looks the entry up by exact user name while holding the registry lock.
    ClientRegistry::Ptr Entry(const std::string& user) {
        LockGuard g(connections.Lock());
        return connections.FindLocked([&](const Connection& e) { return e.UserName == user; });
    }
    bool AnswerWaiting(const ClientRegistry::Ptr& entry) {
        LockGuard g(connections.Lock());
        return entry->Answer.Waiting;
    }
};

TEST_F(ForwardedTest, TheAnswerIsTheBodyAndOnlyAnAdministratorIsToldSo) {
    struct Case {
        std::vector<std::string> users; // entries of 127.0.0.1, in order
        bool admin;
    };
    // Admin:True follows the name of the last entry added for the address, as the fourth case
    // shows.
    const std::vector<Case> cases = {
        {{"administrator"}, true},
        {{"bob"}, false},
        {{"bob", "administrator"}, true},
        {{"administrator", "AutoStateRequest"}, false}, // the later entry's name counts
    };
    options.answerWait = 10s; // the answer below comes long before
    for (const auto& c : cases) {
        // Each case starts from an empty registry and link, so Sent().at(0) is this case's
        // request.
        connections.Clear();
        link.Clear();
        for (const auto& user : c.users)
            connections.AddConnection("127.0.0.1", user);
        StreamClient client(Port(), GetRequest("11"));
        ASSERT_TRUE(link.WaitSent(1));
        const SentRequest sent = link.Sent().at(0);
        EXPECT_EQ(sent.command, 11);
        EXPECT_EQ(sent.requester, HandlerIds().back());
        EXPECT_TRUE(sent.fields.empty());

        const Bytes answer = RecordWriter(11, sent.requester).Opaque(8, 'z').Get();
        Dispatch({answer});
        ASSERT_TRUE(client.WaitClosed());
        // The body is the answer record framed, and Content-Length gives the framed size.
        const Bytes framed = FramedReply(answer);
        EXPECT_EQ(client.Body(), framed);
        EXPECT_NE(client.Head().find("Content-Length: " + std::to_string(framed.size()) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(client.Head().find("\r\nAdmin:True\r\n") != std::string::npos, c.admin)
            << c.users.back();
    }
}

// With the fixture's answer wait, no answer comes in time: the first request closes with an empty
// body and leaves the entry waiting.
TEST_F(ForwardedTest, WithoutAnswerTheBodyIsEmptyAndALateAnswerWaitsForTheNextRequest) {
    connections.AddConnection("127.0.0.1", "bob");
    StreamClient first(Port(), GetRequest("2"));
    ASSERT_TRUE(first.WaitClosed());
    EXPECT_NE(first.Head().find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(first.Body(), "");
    const auto entry = Entry("bob");
    EXPECT_TRUE(AnswerWaiting(entry));

    // The answer comes after the wait: it stays in the slot for the entry's next request.
    const std::int32_t requester = link.Sent().at(0).requester;
    // The late record carries the first request's requester id; the next request on the same entry
    // gets it at once.
    const Bytes late = RecordWriter(2, requester).U32(0).Get();
    Dispatch({late});
    StreamClient second(Port(), GetRequest("2"));
    ASSERT_TRUE(second.WaitClosed());
    EXPECT_EQ(second.Body(), FramedReply(late));
}

TEST_F(ForwardedTest, AnEmptyRegistryAnswersEmptyAndTheRequestIsSent) {
    options.answerWait = 10s; // nothing can come: the answer must not wait for it
    StreamClient client(Port(), GetRequest("4"));
    ASSERT_TRUE(client.WaitClosed(5s));
    EXPECT_NE(client.Head().find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(client.Body(), "");
    // The command is still sent to the server even though nobody can take its answer.
    ASSERT_EQ(link.Sent().size(), 1u);
    EXPECT_EQ(link.Sent()[0].command, 4);
}

class ControlTest : public StreamFixture {
protected:
    // Per the tests below, bob's three numbers are his rights for commands 5, 6 and 8, in that
    // order.
    void SetUp() override {
        WriteAccount(dir.Path(), "bob,abcde,1,2,3", kAccountKey);
        WriteAccount(dir.Path(), "administrator,secret1,7,8,9", kAccountKey);
    }
    // Runs one control command and returns the request sent, if any.
    std::optional<SentRequest> Control(std::string_view path, const std::vector<std::string>& lines,
                                       std::string* answer = nullptr) {
        // Clearing the link makes Sent().at(0) the request of this command.
        link.Clear();
        StreamClient client(Port(), GetRequest(path, lines));
        EXPECT_TRUE(client.WaitClosed());
        if (answer)
            *answer = client.Received();
        const auto sent = link.Sent();
        if (sent.empty())
            return std::nullopt;
        return sent.at(0);
    }
};

TEST_F(ControlTest, CommandSixSendsTheValueAtOffsetThirtyTwoForAFiveCharacterPassword) {
    // bob's file is 40 bytes, and with a five-character password the command 6 right sits at
    // offset 32, here 2.
    const std::string file = TempDir::ReadFile(dir / "ket3bob.pdt");
    ASSERT_EQ(file.size(), 40u);
    ASSERT_EQ(GetU32(file, 32), 2u);
    connections.AddConnection("127.0.0.1", "bob");
    std::string answer;
    const auto sent = Control("6", {"Number: 4", "Action: 1"}, &answer);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->command, 6);
    EXPECT_EQ(sent->requester, HandlerIds().back());
    // The fields are the Number, the Action, then the rights value.
    EXPECT_EQ(sent->fields, (std::vector<std::uint32_t>{4, 1, 2}));
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The answer ends at its header and has no body.
    EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4);
}

TEST_F(ControlTest, EachCommandTakesItsRightAndAUserWithoutFileSendsZero) {
    struct Case {
        const char* user; // nullptr: the address has no entry
        const char* path;
        std::uint32_t rights;
    };
    // An unknown user, an address with no entry, a path-like name and a name that differs only in
    // case each send 0 rights.
    const std::vector<Case> cases = {
        {"bob", "5", 1},   {"bob", "8", 3},   {"administrator", "5", 7}, {"administrator", "8", 9},
        {"carol", "6", 0}, {nullptr, "6", 0}, {"../bob", "6", 0},        {"Administrator", "5", 0},
    };
    for (const auto& c : cases) {
        connections.Clear();
        if (c.user)
            connections.AddConnection("127.0.0.1", c.user);
        const auto sent = Control(c.path, {"Number: 1", "Action: 2"});
        ASSERT_TRUE(sent) << (c.user ? c.user : "(none)");
        EXPECT_EQ(sent->fields.at(2), c.rights) << (c.user ? c.user : "(none)") << " " << c.path;
    }
}

TEST_F(ControlTest, AnUnreadableNumberOrActionSendsNothingButAnswers) {
    connections.AddConnection("127.0.0.1", "bob");
    // A missing Number or Action, a trailing space, a negative value and a word each make the
    // parameters unreadable.
    const std::vector<std::vector<std::string>> cases = {
        {"Number: 4"},
        {"Action: 1"},
        {"Number: 4", "Action: 1 "}, // not trimmed
        {"Number: -4", "Action: 1"},
        {"Number: four", "Action: 1"},
    };
    for (const auto& lines : cases) {
        std::string answer;
        // Nothing reaches the server, yet the client still gets a 200 answer.
        EXPECT_FALSE(Control("5", lines, &answer)) << lines.back();
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    }
}

} // namespace
} // namespace pellmar::test
