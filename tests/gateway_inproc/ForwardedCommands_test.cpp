// Forwarded and control commands from logged-in clients through the gateway to the simulator:
// the framed reply carries the simulator's own answer with a checksum that holds, only the
// administrator's answers say "Admin:True", a silent server gives an empty answer after the
// wait, and a control command carries the user's right read from the account file.
#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway_inproc/MediaTestHelpers.h"
#include "tools/veltor-sim/AnswerRecords.h"

#include <algorithm>
#include <fstream>

namespace pellmar::test {
namespace {

// Framed reply: u32 record length + 8, u32 CRC-32 of the record, the record.
constexpr std::size_t kFrameLengthOffset = 0;
constexpr std::size_t kFrameCrcOffset = 4;
constexpr std::size_t kFrameRecordOffset = 8;

class ForwardedCommandsTest : public MediaGatewayTest {};

TEST_F(ForwardedCommandsTest, AnswersArriveFramedAndOnlyTheAdministratorsAreMarked) {
    StartGateway();
    Login("administrator", kAdminPassword, kAdminAddress);
    Login("bob", kBobPassword, kBobAddress);
    const SimOptions sim = SmallPictures();

    struct Case {
        const char* client;
        const char* from;
        bool admin;
    };
    for (const Case& c :
         {Case{"administrator", kAdminAddress, true}, Case{"bob", kBobAddress, false}})
        for (std::uint16_t command : {1, 2, 4, 7, 10, 11, 17, 19, 21}) {
            SCOPED_TRACE(std::string(c.client) + ", command " + std::to_string(command));
            const HttpAnswer answer = Get(std::to_string(command), {}, c.from);
            ASSERT_TRUE(answer.ended);
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.HasLine("Admin:True"), c.admin);
            const std::string& body = answer.body;
            ASSERT_GT(body.size(), kFrameRecordOffset + 6) << "no answer within the wait";
            EXPECT_EQ(answer.Field("Content-Length"), std::to_string(body.size()));

            const std::string_view record = std::string_view(body).substr(kFrameRecordOffset);
            EXPECT_EQ(GetU32(body, kFrameLengthOffset), record.size() + 8);
            EXPECT_EQ(GetU32(body, kFrameCrcOffset),
                      StreamCRC32(record, static_cast<std::int64_t>(record.size()), 1024, 0));

            // The simulator's answer to this very request, byte for byte where it is fixed.
            const auto requester = static_cast<std::int32_t>(GetU32(record, 2));
            EXPECT_EQ(GetU16(record, 0), command);
            if (IsListCommand(command)) {
                EXPECT_EQ(record, ListAnswer(command, requester, sim.cameras, sim.microphones));
            }
            const auto asked = SimRequests(command);
            EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](const LoggedRequest& r) {
                return r.requester == requester && r.requester != 0;
            })) << "the answer did not go to the request that asked";
        }
}

TEST_F(ForwardedCommandsTest, ASilentServerGivesAnEmptyAnswerAfterTheWait) {
    StartGateway();
    Login("bob", kBobPassword, kBobAddress);
    Sim().SetSilent(true);

    const auto started = std::chrono::steady_clock::now();
    const HttpAnswer answer = Get("1", {}, kBobAddress);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Field("Content-Length"), "0");
    EXPECT_EQ(answer.body, "");
    EXPECT_FALSE(answer.HasLine("Admin:True"));
    EXPECT_GE(took, kAnswerWait);
    // The request did reach the server; only its answer is missing.
    EXPECT_TRUE(WaitForSimRequest(1, [](const LoggedRequest&) { return true; }));

    // Once the server speaks again, so does the gateway.
    Sim().SetSilent(false);
    const HttpAnswer again = Get("2", {}, kBobAddress);
    EXPECT_GT(again.body.size(), kFrameRecordOffset);
}

TEST_F(ForwardedCommandsTest, AControlCommandCarriesTheUsersRightFromTheAccountFile) {
    StartGateway();
    Login("bob", kBobPassword, kBobAddress);

    // The password has 5 characters: the right of command 6 lies at 12 + 4 x 5 = 32.
    std::ifstream file(dir / "ket3bob.pdt", std::ios::binary);
    ASSERT_TRUE(file);
    const std::string account((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(account.size(), 36u);
    ASSERT_EQ(GetU32(account, 0), 5u);
    const auto right = static_cast<std::int32_t>(GetU32(account, 32));
    EXPECT_EQ(right, 22);

    const HttpAnswer answer = Get("6", {"Number: 3", "Action: 7"}, kBobAddress);
    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    const auto sent = WaitForSimRequest(6, [](const LoggedRequest&) { return true; });
    ASSERT_TRUE(sent) << "no command 6 reached the simulator";
    EXPECT_EQ(FieldOf(*sent, "number"), 3);
    EXPECT_EQ(FieldOf(*sent, "action"), 7);
    EXPECT_EQ(FieldOf(*sent, "rights"), right);
}

} // namespace
} // namespace pellmar::test
