// The web service stops, or the gateway ends, while every kind of stream is open: the
// viewers' connections are closed, nothing waits for ever, the tables are emptied and the
// timers stop; a service started again serves new viewers over the same link.
#include "gateway_inproc/MediaTestHelpers.h"

namespace pellmar::test {
namespace {

class ServiceStopTest : public MediaGatewayTest {
protected:
    // One stream of every kind, each having received a part.
    std::vector<std::unique_ptr<StreamClient>> OpenEveryStream() {
        std::vector<std::unique_ptr<StreamClient>> clients;
        clients.push_back(Open("3", {"Number: 1"}));
        clients.push_back(Open("3", {"Number: 2", "Mobile: True", "Width: 160", "Height: 120"}));
        clients.push_back(Open("9", {"Number: 1"}));
        clients.push_back(Open("20", {"Number: 1"}));
        clients.push_back(Open("22", {"ID: 5", "Time: 2011.03.07"}));
        clients.push_back(Open("12", {"Number: 1"}));
        clients.push_back(Open("18", {"AutoStateRequest: 1"}));
        EXPECT_TRUE(EventuallyWithEvents([&] {
            for (const auto& c : clients)
                if (StreamOf(*c).parts.empty())
                    return false;
            return true;
        })) << "not every stream received a part";
        return clients;
    }

    void ExpectEverythingEnded(const std::vector<std::unique_ptr<StreamClient>>& clients) {
        for (std::size_t i = 0; i < clients.size(); ++i)
            EXPECT_TRUE(EventuallyWithEvents([&] { return clients[i]->Ended(); }))
                << "connection " << i << " stayed open";
        EXPECT_TRUE(State().Tables().CamUsers.Snapshot().empty());
        EXPECT_TRUE(State().Tables().ArchiveUsers.Snapshot().empty());
        EXPECT_TRUE(State().Tables().SoundUsers.Snapshot().empty());
        EXPECT_TRUE(State().Tables().ProtocolUsers.Snapshot().empty());
        EXPECT_TRUE(State().Connections().Snapshot().empty());
        EXPECT_TRUE(EventuallyWithEvents([&] { return !State().TagTimer().isActive(); }));
        EXPECT_TRUE(EventuallyWithEvents([&] { return !State().ArchiveUsersTimer().isActive(); }));
    }
};

TEST_F(ServiceStopTest, TheStopButtonEndsEveryStreamAndAStartServesAgain) {
    StartGateway();
    Login("administrator", kAdminPassword, kAdminAddress);
    const auto clients = OpenEveryStream();

    State().ServerStopButtonClick();
    EXPECT_FALSE(State().WebListening());
    ExpectEverythingEnded(clients);

    State().Fields().PortNumberField = std::to_string(0); // any free port
    State().ServerStartButtonClick();
    ASSERT_TRUE(State().WebListening());
    // The stop logged everyone out: the viewer logs in again first.
    UseWebPort(State().Server()->Port());
    Login("administrator", kAdminPassword, kAdminAddress);
    auto viewer = Open("3", {});
    EXPECT_TRUE(EventuallyWithEvents([&] { return StreamOf(*viewer).parts.size() >= 2; }))
        << "no pictures after the service started again";
}

TEST_F(ServiceStopTest, EndingTheGatewayEndsEveryStream) {
    StartGateway();
    Login("administrator", kAdminPassword, kAdminAddress);
    const auto clients = OpenEveryStream();

    State().FormDestroy();
    ExpectEverythingEnded(clients);
}

} // namespace
} // namespace pellmar::test
