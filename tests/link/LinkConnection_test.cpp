#include "gateway/link/LinkConnection.h"
#include "gateway/wire/PacketAssembler.h"

#include "gateway/settings/Settings.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "gateway/log/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/ToInt.h"
#include "support/Ports.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace pellmar {
namespace {

using namespace std::chrono_literals;
using test::EventuallyWithEvents;

constexpr LinkTiming kFast{100ms, 300ms, 5, 500ms};

class LinkLife : public ::testing::Test {
protected:
    void MakeLink(LinkTiming timing = kFast, LinkConnection::Dispatch dispatch = {}) {
        if (!dispatch)
            dispatch = [this](std::string_view p) { packets.emplace_back(p); };
        link = std::make_unique<LinkConnection>(
            fields, [this] { ++fieldsChanges; }, settings, log, std::move(dispatch), timing);
    }

    void Target(std::uint16_t port) {
        fields.VeltorAddress = "127.0.0.1";
        fields.VeltorPort = std::to_string(port);
    }

    static std::unique_ptr<VeltorSim> StartSim(bool silent = false) {
        SimOptions options;
        options.port = 0;
        options.silent = silent;
        options.width = 160;
        options.height = 120;
        auto sim = std::make_unique<VeltorSim>(options);
        sim->Start();
        return sim;
    }

    // Event log lines as "kind text" (the time of day left out).
    std::vector<std::string> LogLines() {
        const std::string content =
            test::TempDir::ReadFile(dir / Protocol::FileNameOf(clock.Now()));
        std::vector<std::string> lines;
        for (std::string_view line : SplitLogLines(content, kDefaultLogKey)) {
            const std::string plain = FromCp1251(UnscrambleLogLine(line, kDefaultLogKey));
            lines.push_back(plain.substr(0, 2) + " " + plain.substr(12)); // "kk hh:mm:ss text"
        }
        return lines;
    }

    static std::uint64_t Pings(const VeltorSim& sim, int connection) {
        std::uint64_t n = 0;
        for (const auto& r : sim.Requests())
            n += r.command == kPingCommand && r.connection == connection;
        return n;
    }

    const std::string kUp = "00 " + std::string(kLinkUpLogText);
    const std::string kLost = "01 " + std::string(kLinkLostLogText);

    test::TempDir dir;
    ManualClock clock{LocalDateTime{2026, 12, 16, 12, 0, 0}};
    Settings settings{dir.Path()};
    Protocol log{dir.Path(), clock, kDefaultLogKey};
    MainFields fields;
    int fieldsChanges = 0;
    std::vector<Bytes> packets;
    std::unique_ptr<LinkConnection> link;
};

TEST_F(LinkLife, WithoutServerTriesOncePerIntervalAndStaysQuiet) {
    Target(test::FreePort());
    MakeLink();
    link->OpenAtStartUp();
    EXPECT_TRUE(link->ConnectPending());
    EXPECT_TRUE(link->IsOpen());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->ConnectAttempts() >= 5; }));
    // Four reconnect intervals at least lie between the first and the fifth attempt (the
    // timer is allowed to be a little early, never four times).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * kFast.reconnect / 2);
    EXPECT_FALSE(link->IsUp());
    EXPECT_TRUE(link->ConnectionCheckRunning());
    EXPECT_EQ(link->ConnectionCheckTag(), kReconnectTag);
    EXPECT_EQ(link->ConnectionCheckInterval(), kFast.reconnect);
    EXPECT_EQ(fields.SocketStateButtonCaption, kLinkDownCaption);
    EXPECT_TRUE(fields.LinkFieldsEnabled);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(settings.Read(kVeltorPortKey) == std::string(kDefaultVeltorPort));
}

TEST_F(LinkLife, StartUpRefusesBadAddressesAndPorts) {
    MakeLink();
    const std::pair<const char*, const char*> bad[] = {
        {"192.168.1", "1132"}, {"300.1.1.1", "1132"}, {"127.0.0.1", "70000"},
        {"127.0.0.1", "-1"},   {"127.0.0.1", "port"}, {"127.0.0.1", ""}};
    for (const auto& [address, port] : bad) {
        fields.VeltorAddress = address;
        fields.VeltorPort = port;
        link->OpenAtStartUp();
        EXPECT_FALSE(link->IsOpen()) << address << ":" << port;
        EXPECT_FALSE(link->ConnectPending());
    }
    // The button reports a port that is no number; other bad values do nothing.
    EXPECT_THROW(link->ToggleLink(), ConvertError);
    fields.VeltorPort = "70000";
    link->ToggleLink();
    EXPECT_FALSE(link->IsOpen());
}

TEST_F(LinkLife, ConnectLogsWritesSettingsLocksFieldsAndPingsOneIntervalLater) {
    auto sim = StartSim();
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const auto up = std::chrono::steady_clock::now();

    EXPECT_EQ(LogLines(), std::vector<std::string>{kUp});
    EXPECT_EQ(settings.Read(kVeltorIPKey), "127.0.0.1");
    EXPECT_EQ(settings.Read(kVeltorPortKey), std::to_string(sim->Port()));
    EXPECT_FALSE(fields.LinkFieldsEnabled);
    EXPECT_EQ(fields.SocketStateButtonCaption, kLinkUpCaption);
    EXPECT_GT(fieldsChanges, 0);
    EXPECT_FALSE(link->ConnectPending());
    EXPECT_EQ(link->ConnectionCheckTag(), kPingTag);
    EXPECT_EQ(link->ConnectionCheckInterval(), kFast.ping);

    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->RequestCount(kPingCommand) >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - up, kFast.ping * 8 / 10);
    const auto first = sim->Requests().front();
    EXPECT_EQ(first.command, kPingCommand);
    EXPECT_EQ(first.requester, 0);

    // A server that answers keeps the link: the answers restart the watchdog.
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->RequestCount(kPingCommand) >= 7; }));
    EXPECT_TRUE(link->IsUp());
    EXPECT_LE(link->PingMisses(), 1);
    EXPECT_EQ(sim->Counters().connections, 1u);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(GetU16(packets.front(), kCommandOffset), kPingCommand);
}

TEST_F(LinkLife, SilentServerIsLeftAfterFivePingsAndReconnectedOneIntervalLater) {
    auto sim = StartSim(true);
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    ASSERT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    EXPECT_EQ(link->PingMisses(), 0);
    EXPECT_EQ(link->ConnectionCheckTag(), kReconnectTag);
    EXPECT_TRUE(link->ConnectionCheckRunning());
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->Counters().connections >= 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, kFast.reconnect / 2);
    ASSERT_TRUE(EventuallyWithEvents([&] { return Pings(*sim, 1) >= 5; }));
    EXPECT_EQ(Pings(*sim, 1), 5u);
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost, kUp}));
}

TEST_F(LinkLife, OperatorClosesWithoutReconnectAndOpensAtTheNewAddress) {
    auto first = StartSim();
    auto second = StartSim();
    Target(first->Port());
    MakeLink();
    link->ToggleLink();
    EXPECT_FALSE(link->ConnectPending());
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    link->ToggleLink();
    EXPECT_FALSE(link->IsUp());
    EXPECT_TRUE(link->ManualDisconnect());
    EXPECT_FALSE(link->ConnectionCheckRunning());
    EXPECT_EQ(fields.SocketStateButtonCaption, kLinkDownCaption);
    EXPECT_TRUE(fields.LinkFieldsEnabled);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost}));
    QTest::qWait(static_cast<int>(5 * kFast.reconnect.count()));
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(first->Counters().connections, 1u);

    Target(second->Port());
    link->ToggleLink();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    EXPECT_FALSE(link->ManualDisconnect());
    EXPECT_EQ(link->Port(), second->Port());
    EXPECT_EQ(second->Counters().connections, 1u);
    EXPECT_EQ(settings.Read(kVeltorPortKey), std::to_string(second->Port()));
}

TEST_F(LinkLife, RetargetWaitsForAnAutomaticAttemptThenMovesTheLink) {
    auto first = StartSim();
    auto second = StartSim();
    Target(first->Port());
    MakeLink();
    link->OpenAtStartUp();
    Target(second->Port());
    link->RetargetLink(); // an automatic attempt is under way: nothing happens
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    EXPECT_EQ(link->Port(), first->Port());

    link->RetargetLink(); // up: closed, reconnect mode connects to the new address
    EXPECT_FALSE(link->IsUp());
    EXPECT_FALSE(link->ManualDisconnect());
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    EXPECT_EQ(link->Port(), second->Port());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost, kUp}));

    link->ToggleLink(); // down by hand, then retargeted: opened as by the button
    Target(first->Port());
    link->RetargetLink();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    EXPECT_EQ(link->Port(), first->Port());
    EXPECT_EQ(first->Counters().connections, 2u);
}

TEST_F(LinkLife, MissCountCarriesOverAReconnect) {
    auto sim = StartSim(true);
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->PingMisses() >= 2; }));
    sim->DropConnections();
    ASSERT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    const int carried = link->PingMisses();
    ASSERT_GE(carried, 2);
    ASSERT_LT(carried, kFast.pingMisses);

    // The second connection gets only the pings left of the five, then is closed.
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->Counters().connections >= 3; }));
    const auto left = static_cast<std::uint64_t>(kFast.pingMisses - carried);
    ASSERT_TRUE(EventuallyWithEvents([&] { return Pings(*sim, 2) >= left; }));
    EXPECT_EQ(Pings(*sim, 2), left);
}

TEST_F(LinkLife, PacketsFromManyThreadsNeverInterleave) {
    auto sim = StartSim(true);
    Target(sim->Port());
    MakeLink(LinkTiming{100ms, 60s, 5, 5s});
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    // Chunks larger than the socket takes at once, so sends are partial and would mix
    // without the send lock.
    constexpr int kThreads = 8, kPerThread = 16, kChunk = 300000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2)
                    link->SendPacket(BuildJournalRequest(
                        t + 1, {static_cast<std::uint32_t>(t * 1000 + i), 2026, 12, 16, 1, 0}));
                else
                    link->SendChunkPacket(14, 0, std::string(kChunk + 97 * t + i, char('a' + t)));
            }
        });
    for (auto& thread : threads)
        thread.join();

    const std::uint64_t each = kThreads * kPerThread / 2;
    ASSERT_TRUE(EventuallyWithEvents(
        [&] { return sim->RequestCount(kJournalCommand) + sim->RequestCount(14) >= 2 * each; }));
    EXPECT_EQ(sim->Counters().badPacketsReceived, 0u);
    std::set<std::int64_t> ids;
    std::multiset<std::int64_t> sizes, expectedSizes;
    for (const auto& r : sim->Requests()) {
        EXPECT_FALSE(r.malformed);
        for (const auto& [name, value] : r.fields) {
            if (r.command == kJournalCommand && name == "id")
                ids.insert(value);
            if (r.command == 14 && name == "chunkSize")
                sizes.insert(value);
        }
    }
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            if (i % 2 == 0)
                expectedSizes.insert(kChunk + 97 * t + i);
    EXPECT_EQ(ids.size(), each);
    EXPECT_EQ(sizes, expectedSizes);
    EXPECT_EQ(link->PacketsCut() + link->PacketsDropped(), 0u);
}

TEST_F(LinkLife, ServerThatStopsReadingHoldsNeitherTheMainThreadNorTheSendLock) {
    test::Listener stuck(4096); // accepts by the kernel, never reads
    Target(stuck.Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    std::atomic<bool> done{false};
    std::thread sender([&] {
        const std::string chunk(100000, 'u');
        for (int i = 0; i < 100; ++i)
            link->SendChunkPacket(14, 0, chunk);
        done = true;
    });
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->PacketsCut() >= 1; }));
    link->SendPacket(BuildPing()); // the main thread's own send gives up as well
    EXPECT_TRUE(EventuallyWithEvents([&] { return done.load(); }));
    sender.join();
    // The watchdog still runs on the main thread: five unanswered pings close the link.
    EXPECT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost}));
}

TEST_F(LinkLife, TheMainThreadNeverWaitsToSendAndItsPacketsFollowWhole) {
    test::Listener server(4096);
    Target(server.Port());
    MakeLink(LinkTiming{100ms, 60s, 5, 60s}); // a connection thread waits a minute for room
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const int peer = server.Accept(5s);
    ASSERT_GE(peer, 0);

    // A connection thread's upload fills the socket and waits for room with the send lock.
    constexpr int kChunks = 20;
    std::atomic<bool> uploaded{false};
    std::thread uploader([&] {
        const std::string chunk(100000, 'u');
        for (int i = 0; i < kChunks; ++i)
            link->SendChunkPacket(14, 0, chunk);
        uploaded = true;
    });
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->QueuedBytes() > 0; }));
    // The main thread's packets, small and large, neither wait for the lock nor for room.
    constexpr int kMainPackets = 6;
    for (int i = 0; i < kMainPackets; ++i) {
        if (i % 2)
            link->SendPacket(BuildPing());
        else
            link->SendChunkPacket(15, 0, std::string(150000, 'm'));
    }
    EXPECT_FALSE(uploaded.load()) << "the main thread waited for the connection thread";

    // Once the server reads, every packet arrives whole and nothing is left queued.
    PacketAssembler received;
    int packets = 0;
    EXPECT_TRUE(EventuallyWithEvents([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                          [&](std::string_view) { ++packets; });
        return packets == kChunks + kMainPackets;
    })) << packets << " packets";
    uploader.join();
    EXPECT_EQ(received.DroppedPackets() + received.SkippedBytes(), 0u);
    EXPECT_EQ(link->QueuedBytes(), 0u);
    EXPECT_EQ(link->PacketsCut() + link->PacketsDropped(), 0u);
    ::close(peer);
}

TEST_F(LinkLife, ShutdownLogsTheLossAndReconnectsNoMore) {
    auto sim = StartSim();
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(link->ConnectionCheckRunning());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost}));
    link->ToggleLink();
    link->SendPacket(BuildPing());
    QTest::qWait(static_cast<int>(3 * kFast.reconnect.count()));
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(sim->Counters().connections, 1u);
}

TEST_F(LinkLife, LiveFramesReachAViewerThroughFaultyWire) {
    SimOptions options;
    options.port = 0;
    options.width = 160;
    options.height = 120;
    options.garbage = true;
    options.split = true;
    options.badCheckEvery = 3;
    VeltorSim sim(options);
    sim.Start();

    ClientRegistry connections{[](unsigned, const std::string&) {}};
    SessionTables tables;
    DiagEcho echo;
    Dispatcher dispatcher(connections, tables, echo);
    auto viewer = tables.AddCamUser(5, 2);
    Target(sim.Port());
    MakeLink(kFast, [&](std::string_view p) { dispatcher.DispatchPacket(p); });
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    std::vector<Bytes> got;
    viewer->Waiting = true;
    link->SendPacket(BuildLiveVideoRequest(5, 2));
    ASSERT_TRUE(EventuallyWithEvents([&] {
        LockGuard guard(tables.CamUsers.Lock());
        if (!viewer->Waiting) {
            got.push_back(viewer->ReadyStream.Joined());
            viewer->ReadyStream.clear();
            viewer->Waiting = true;
        }
        return got.size() >= 5;
    }));
    for (const Bytes& part : got) {
        const std::size_t head = part.find("\r\n\r\n") + 4;
        ASSERT_NE(head, std::string::npos + 4);
        EXPECT_EQ(part.substr(head).size(),
                  std::stoul(part.substr(part.find("Content-Length: ") + 16)));
        EXPECT_EQ(GetU16(part, head), kLiveVideoCommand);
        EXPECT_EQ(GetU32(part, head + 6), 2u);
    }
}

} // namespace
} // namespace pellmar
