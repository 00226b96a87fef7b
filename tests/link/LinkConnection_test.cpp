/*
 * Drives a LinkConnection against a simulated server (VeltorSim) or raw listening sockets,
 * checking connection attempts, the reconnect and ping timers, event log lines, saved settings,
 * state reports and how packets from many threads reach the wire. The LinkLife fixture builds the
 * link from a temporary directory's settings and event log, a target it reads anew on each
 * attempt, and callbacks that record every report and received packet in the fixture's vectors.
 * Tests set the target, call MakeLink, then open the link. They poll with EventuallyWithEvents so
 * that the event loop, which the link's timers and sockets run on, keeps going while they wait.
 */
#include "gateway/link/LinkConnection.h"
#include "gateway/wire/PacketAssembler.h"

#include "gateway/log/Protocol.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/settings/Settings.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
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

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <unistd.h>

namespace pellmar {
namespace {

using namespace std::chrono_literals;
using test::EventuallyWithEvents;

// Short intervals so that reconnects and pings happen within a test's wait; the 5 is the number of
// unanswered pings that ends a link.
constexpr LinkTiming kFast{100ms, 300ms, 5, 500ms};

// The most a socket's send buffer grows to by itself (the last figure of tcp_wmem); when the
// kernel does not say, more than any usual setting.
std::size_t MostSendBuffer() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    // tcp_wmem holds three numbers (least, default, most); if any of them fails to read, the
    // fallback below is used.
    if (limits >> least >> initial >> most)
        return most;
    // 64 << 20 is 64 MiB, i.e. 67108864 bytes.
    return std::size_t{64} << 20;
}

// A sender thread, joined on every way out of a test: when the test ended early, the link is
// closed first so that a sender waiting for its packet returns.
class Sender {
public:
    Sender(LinkConnection& link, std::function<void()> body)
        : link_(link), thread_(std::move(body)) {}
    // Without Close, a sender blocked in SendPacket would never return and join would hang the
    // test.
    ~Sender() {
        if (thread_.joinable()) {
            link_.Close();
            thread_.join();
        }
    }
    // After Join the thread is no longer joinable, so the destructor neither closes the link nor
    // joins again.
    void Join() { thread_.join(); }

private:
    LinkConnection& link_;
    std::thread thread_;
};

} // namespace

// gtest finds this overload through argument-dependent lookup and uses it to print LinkReport in
// failure messages; kNames is indexed by the enum's value, so its order must follow LinkState's.
void PrintTo(const LinkReport& report, std::ostream* out) {
    static const char* const kNames[] = {"Down", "Connecting", "Up"};
    *out << kNames[static_cast<int>(report.state)] << " " << report.address << ":" << report.port;
}

namespace {

class LinkLife : public ::testing::Test {
protected:
    // The default dispatch keeps a copy of each packet from the server in packets, so tests can
    // inspect what arrived.
    void MakeLink(LinkTiming timing = kFast, LinkConnection::Dispatch dispatch = {}) {
        if (!dispatch)
            dispatch = [this](std::string_view p) { packets.emplace_back(p); };
        // The target callback reads the fixture's target each time it is called, so a test can
        // change the target after MakeLink and later attempts use the new address. Replacing link
        // destroys any earlier link first.
        link = std::make_unique<LinkConnection>(
            settings, log, [this] { return target; },
            [this](const LinkReport& report) { reports.push_back(report); }, std::move(dispatch),
            timing);
    }

    // Always loopback; the port is kept as text, as the settings hold it.
    void Target(std::uint16_t port) { target = {"127.0.0.1", std::to_string(port)}; }

    bool EverReported(LinkState state) const {
        return std::any_of(reports.begin(), reports.end(),
                           [&](const LinkReport& r) { return r.state == state; });
    }

    // Port 0 lets the system choose a free port, which is read back through Port(). A silent
    // simulator never answers, so pings go unanswered.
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
        // The clock never advances, so every line of a test lands in the one file named after its
        // fixed date.
        const std::string content =
            test::TempDir::ReadFile(dir / Protocol::FileNameOf(clock.Now()));
        std::vector<std::string> lines;
        for (std::string_view line : SplitLogLines(content, kDefaultLogKey)) {
            const std::string plain = FromCp1251(UnscrambleLogLine(line, kDefaultLogKey));
            // Twelve characters are cut: two for the kind, a space, eight for "hh:mm:ss" and a
            // space, leaving "kk text".
            lines.push_back(plain.substr(0, 2) + " " + plain.substr(12)); // "kk hh:mm:ss text"
        }
        return lines;
    }

    // Counts ping requests on one connection, by the simulator's connection number; each
    // comparison adds 0 or 1.
    static std::uint64_t Pings(const VeltorSim& sim, int connection) {
        std::uint64_t n = 0;
        for (const auto& r : sim.Requests())
            n += r.command == kPingCommand && r.connection == connection;
        return n;
    }

    // The expected LogLines entries for a link coming up (kind 00) and being lost (kind 01).
    const std::string kUp = "00 " + std::string(kLinkUpLogText);
    const std::string kLost = "01 " + std::string(kLinkLostLogText);

    test::TempDir dir;
    // A fixed time keeps the log file name and the timestamps stable across the test.
    ManualClock clock{LocalDateTime{2026, 12, 16, 12, 0, 0}};
    // settings and log are declared after dir, and members are built in declaration order, so the
    // directory exists before either uses its path.
    Settings settings{dir.Path()};
    Protocol log{dir.Path(), clock, kDefaultLogKey};
    LinkTarget target;
    std::vector<LinkReport> reports;
    std::vector<Bytes> packets;
    // Declared last so that it is destroyed first, while the settings, log and vectors its
    // callbacks use still exist.
    std::unique_ptr<LinkConnection> link;
};

TEST_F(LinkLife, WithoutServerTriesOncePerIntervalAndStaysQuiet) {
    // A free port with nothing listening, so every attempt is refused.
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
    EXPECT_FALSE(EverReported(LinkState::Up));
    // Failed attempts write nothing to the event log, and the port setting keeps its default
    // because only a successful connect stores it.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(settings.Read(kVeltorPortKey) == std::string(kDefaultVeltorPort));
}

TEST_F(LinkLife, StartUpRefusesBadAddressesAndPorts) {
    MakeLink();
    // A three-part address, an octet over 255, a port over 65535, a negative port, a non-numeric
    // port and an empty one.
    const std::pair<const char*, const char*> bad[] = {
        {"192.168.1", "1132"}, {"300.1.1.1", "1132"}, {"127.0.0.1", "70000"},
        {"127.0.0.1", "-1"},   {"127.0.0.1", "port"}, {"127.0.0.1", ""}};
    for (const auto& [address, port] : bad) {
        target = {address, port};
        link->OpenAtStartUp();
        EXPECT_FALSE(link->IsOpen()) << address << ":" << port;
        EXPECT_FALSE(link->ConnectPending());
    }
    // The button reports a port that is no number; other bad values do nothing.
    EXPECT_THROW(link->ToggleLink(), ConvertError);
    target.port = "70000";
    link->ToggleLink();
    EXPECT_FALSE(link->IsOpen());
    // No attempt was ever started, so no state was reported.
    EXPECT_TRUE(reports.empty());
}

TEST_F(LinkLife, ConnectLogsWritesSettingsReportsUpAndPingsOneIntervalLater) {
    auto sim = StartSim();
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const auto up = std::chrono::steady_clock::now();

    EXPECT_EQ(LogLines(), std::vector<std::string>{kUp});
    EXPECT_EQ(settings.Read(kVeltorIPKey), "127.0.0.1");
    EXPECT_EQ(settings.Read(kVeltorPortKey), std::to_string(sim->Port()));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (LinkReport{LinkState::Up, "127.0.0.1", sim->Port()}));
    EXPECT_FALSE(link->ConnectPending());
    EXPECT_EQ(link->ConnectionCheckTag(), kPingTag);
    EXPECT_EQ(link->ConnectionCheckInterval(), kFast.ping);

    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->RequestCount(kPingCommand) >= 1; }));
    // The first ping comes no sooner than 80% of the ping interval after Up, allowing for a timer
    // that fires a little early.
    EXPECT_GE(std::chrono::steady_clock::now() - up, kFast.ping * 8 / 10);
    const auto first = sim->Requests().front();
    EXPECT_EQ(first.command, kPingCommand);
    EXPECT_EQ(first.requester, 0);

    // A server that answers keeps the link: the answers restart the watchdog.
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->RequestCount(kPingCommand) >= 7; }));
    EXPECT_TRUE(link->IsUp());
    // At most the ping just sent may still be unanswered when this is read.
    EXPECT_LE(link->PingMisses(), 1);
    EXPECT_EQ(sim->Counters().connections, 1u);
    ASSERT_FALSE(packets.empty());
    // The server's answers pass through dispatch; the first one is the answer to the ping.
    EXPECT_EQ(GetU16(packets.front(), kCommandOffset), kPingCommand);
}

TEST_F(LinkLife, SilentServerIsLeftAfterFivePingsAndReconnectedOneIntervalLater) {
    auto sim = StartSim(true);
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    ASSERT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    // When the misses themselves end the link, the count starts again from zero, unlike a loss
    // from the server's side.
    EXPECT_EQ(link->PingMisses(), 0);
    EXPECT_EQ(link->ConnectionCheckTag(), kReconnectTag);
    EXPECT_TRUE(link->ConnectionCheckRunning());
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->Counters().connections >= 2; }));
    // The reconnect waits at least about one interval after the loss, with half an interval
    // allowed as leeway.
    EXPECT_GE(std::chrono::steady_clock::now() - lost, kFast.reconnect / 2);
    ASSERT_TRUE(EventuallyWithEvents([&] { return Pings(*sim, 1) >= 5; }));
    // Exactly five pings, never a sixth, before the link gives up on that connection.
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
    // The button connects without the pending-at-start-up state that OpenAtStartUp sets.
    EXPECT_FALSE(link->ConnectPending());
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    link->ToggleLink();
    EXPECT_FALSE(link->IsUp());
    EXPECT_TRUE(link->ManualDisconnect());
    EXPECT_FALSE(link->ConnectionCheckRunning());
    EXPECT_EQ(reports.back().state, LinkState::Down);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost}));
    // Five reconnect intervals pass without a single new attempt, because the operator closed the
    // link.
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
    // The first server's second connection: moving back to it opened a fresh one.
    EXPECT_EQ(first->Counters().connections, 2u);
}

TEST_F(LinkLife, MissCountCarriesOverAReconnect) {
    auto sim = StartSim(true);
    Target(sim->Port());
    MakeLink();
    link->OpenAtStartUp();
    // The silent server lets misses pile up; then it drops the connection before the fifth miss,
    // so this loss comes from the server's side.
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->PingMisses() >= 2; }));
    sim->DropConnections();
    ASSERT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    const int carried = link->PingMisses();
    ASSERT_GE(carried, 2);
    ASSERT_LT(carried, kFast.pingMisses);

    // The second connection gets only the pings left of the five, then is closed.
    ASSERT_TRUE(EventuallyWithEvents([&] { return sim->Counters().connections >= 3; }));
    // For example, with 2 misses carried the second connection gets 5 - 2 = 3 pings before the
    // link leaves it.
    const auto left = static_cast<std::uint64_t>(kFast.pingMisses - carried);
    ASSERT_TRUE(EventuallyWithEvents([&] { return Pings(*sim, 2) >= left; }));
    EXPECT_EQ(Pings(*sim, 2), left);
}

// The states the link reports, with the address and port of each attempt, on the ways a
// connection begins and ends. The link goes on after each case (reconnecting, pinging):
// the reports begin with the expected ones.
TEST_F(LinkLife, ReportsEachStateWithItsAddressAndPort) {
    // The report expected for one attempt on loopback at the given port.
    const auto at = [](LinkState state, std::uint16_t port) {
        return LinkReport{state, "127.0.0.1", port};
    };
    using enum LinkState;
    struct Case {
        const char* name;
        // Drives the link; returns the reports it must have made.
        std::function<std::vector<LinkReport>()> run;
    };
    const Case cases[] = {
        {"connect ok",
         [&] {
             auto sim = StartSim();
             Target(sim->Port());
             link->OpenAtStartUp();
             EXPECT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
             return std::vector{at(Connecting, sim->Port()), at(Up, sim->Port())};
         }},
        {"refused, and again at the next reconnect tick",
         [&] {
             const auto port = test::FreePort();
             Target(port);
             link->OpenAtStartUp();
             // Each refused attempt reports Connecting and then Down; four reports span two
             // attempts.
             EXPECT_TRUE(EventuallyWithEvents([&] { return reports.size() >= 4; }));
             return std::vector{at(Connecting, port), at(Down, port), at(Connecting, port),
                                at(Down, port)};
         }},
        {"lost, then reconnected",
         [&] {
             auto sim = StartSim();
             Target(sim->Port());
             link->OpenAtStartUp();
             EXPECT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
             sim->DropConnections();
             EXPECT_TRUE(EventuallyWithEvents([&] { return reports.size() >= 5; }));
             const auto p = sim->Port();
             return std::vector{at(Connecting, p), at(Up, p), at(Down, p), at(Connecting, p),
                                at(Up, p)};
         }},
        {"closed by the operator",
         [&] {
             auto sim = StartSim();
             Target(sim->Port());
             link->ToggleLink();
             EXPECT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
             link->ToggleLink();
             const auto p = sim->Port();
             return std::vector{at(Connecting, p), at(Up, p), at(Down, p)};
         }},
        {"moved to another server",
         [&] {
             auto first = StartSim();
             auto second = StartSim();
             Target(first->Port());
             link->OpenAtStartUp();
             EXPECT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
             Target(second->Port());
             link->RetargetLink();
             EXPECT_TRUE(EventuallyWithEvents([&] { return reports.size() >= 5; }));
             return std::vector{at(Connecting, first->Port()), at(Up, first->Port()),
                                at(Down, first->Port()), at(Connecting, second->Port()),
                                at(Up, second->Port())};
         }},
        {"shut down while connecting",
         [&] {
             // A listener completes the connection in the kernel; Close right after the attempt
             // starts must still report Down.
             test::Listener listener;
             Target(listener.Port());
             link->OpenAtStartUp();
             link->Close();
             return std::vector{at(Connecting, listener.Port()), at(Down, listener.Port())};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Each case gets a fresh link with empty reports, so reports from earlier cases cannot mix
        // in.
        MakeLink();
        const std::vector<LinkReport> expected = c.run();
        // Destroying the link stops further reports before they are compared; the servers made
        // inside the case are already gone by now.
        link.reset();
        // Reports after the expected ones (reconnects, pings) are allowed; only the leading ones
        // are compared.
        ASSERT_GE(reports.size(), expected.size());
        EXPECT_EQ(std::vector(reports.begin(), reports.begin() + expected.size()), expected);
    }
}

TEST_F(LinkLife, PacketsFromManyThreadsNeverInterleaveAndKeepTheirOrder) {
    auto sim = StartSim(true);
    Target(sim->Port());
    // Timings long enough that the silent server's missing answers cannot end the link during the
    // transfer.
    MakeLink(LinkTiming{100ms, 60s, 5, 5s});
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    // Chunks larger than the socket takes at once, so sends are partial and would mix
    // without one writer.
    constexpr int kThreads = 8, kPerThread = 16, kChunk = 300000;
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<Sender>> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.push_back(std::make_unique<Sender>(*link, [&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2)
                    link->SendPacket(BuildJournalRequest(
                        t + 1, {static_cast<std::uint32_t>(t * 1000 + i), 2026, 12, 16, 1, 0}));
                else
                    link->SendChunkPacket(14, 0, std::string(kChunk + 97 * t + i, char('a' + t)));
            }
            ++finished;
        }));
    // The main thread writes the link, so its event loop runs meanwhile, as the program's does.
    ASSERT_TRUE(EventuallyWithEvents([&] { return finished == kThreads; }));
    for (auto& sender : senders)
        sender->Join();

    // 8 threads times 16 packets, half of each kind, gives 64 journal requests and 64 chunks.
    const std::uint64_t each = kThreads * kPerThread / 2;
    ASSERT_TRUE(EventuallyWithEvents(
        [&] { return sim->RequestCount(kJournalCommand) + sim->RequestCount(14) >= 2 * each; }));
    EXPECT_EQ(sim->Counters().badPacketsReceived, 0u);
    std::set<std::int64_t> ids;
    std::multiset<std::int64_t> sizes, expectedSizes;
    // Each thread's packets in the order the server received them, by their number i.
    std::map<int, std::vector<int>> arrived;
    for (const auto& r : sim->Requests()) {
        EXPECT_FALSE(r.malformed);
        for (const auto& [name, value] : r.fields) {
            if (r.command == kJournalCommand && name == "id") {
                ids.insert(value);
                // An id of 3005 decodes to thread 3, packet 5.
                arrived[static_cast<int>(value / 1000)].push_back(static_cast<int>(value % 1000));
            }
            if (r.command == 14 && name == "chunkSize") {
                sizes.insert(value);
                // A size of 300000 + 97*2 + 4 = 300198 gives (198 / 97, 198 % 97) = (2, 4); this
                // works because i stays below 97.
                arrived[static_cast<int>((value - kChunk) / 97)].push_back(
                    static_cast<int>((value - kChunk) % 97));
            }
        }
    }
    std::vector<int> inOrder(kPerThread);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i)
            if (i % 2 == 0)
                expectedSizes.insert(kChunk + 97 * t + i);
        // Journal ids and chunk sizes both land in arrived, so each thread's list must read 0
        // through 15 if order was kept across both kinds.
        EXPECT_EQ(arrived[t], inOrder) << "thread " << t;
    }
    EXPECT_EQ(ids.size(), each);
    EXPECT_EQ(sizes, expectedSizes);
    // Nothing was given up or thrown away, so the counts above cover every packet sent.
    EXPECT_EQ(link->PacketsCut() + link->PacketsDropped(), 0u);
}

TEST_F(LinkLife, ServerThatStopsReadingHoldsNeitherTheMainThreadNorTheSenders) {
    // Here 4096 is passed to a listener that accepts connections but never reads them.
    test::Listener stuck(4096); // accepts by the kernel, never reads
    Target(stuck.Port());
    // Pings far enough apart that the upload fills the socket before the watchdog ends the
    // link, however slow the machine (a sanitizer build writes a chunk in tens of ms).
    MakeLink(LinkTiming{100ms, 1s, 5, 500ms});
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));

    std::atomic<bool> done{false};
    Sender sender(*link, [&] {
        const std::string chunk(100000, 'u');
        for (int i = 0; i < 100; ++i)
            link->SendChunkPacket(14, 0, chunk);
        done = true;
    });
    // At least one chunk send has given up, showing the sender is not blocked for good.
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->PacketsCut() >= 1; }));
    link->SendPacket(BuildPing()); // the main thread's own send gives up as well
    // The sender's loop finishes even though the server never reads.
    EXPECT_TRUE(EventuallyWithEvents([&] { return done.load(); }));
    sender.Join();
    // The watchdog still runs on the main thread: five unanswered pings close the link.
    EXPECT_TRUE(EventuallyWithEvents([&] { return !link->IsUp(); }));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kUp, kLost}));
}

TEST_F(LinkLife, TheMainThreadNeverWaitsToSendAndItsPacketsFollowWhole) {
    test::Listener server(4096);
    Target(server.Port());
    MakeLink(LinkTiming{100ms, 60s, 5, 60s}); // a connection thread waits a minute
    link->OpenAtStartUp();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const int peer = server.Accept(5s);
    ASSERT_GE(peer, 0);

    // A connection thread's upload is larger than the link socket's send buffer can grow
    // and the server's small receive buffer together, so however the kernel sizes them the
    // uploader cannot finish before the server reads.
    constexpr std::size_t kChunk = 100000;
    // For example, with a tcp_wmem maximum of 4194304 this is 41 + 4 = 45 chunks, about 4.5 MB.
    const int chunks = static_cast<int>(MostSendBuffer() / kChunk) + 4;
    std::atomic<bool> uploaded{false};
    Sender uploader(*link, [&] {
        const std::string chunk(kChunk, 'u');
        for (int i = 0; i < chunks; ++i)
            link->SendChunkPacket(14, 0, chunk);
        uploaded = true;
    });
    // The socket is full: the writer waits for room with the uploader's packet.
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->WaitingForRoom(); }));
    // The main thread's packets, small and large, wait neither for room nor for the uploader.
    constexpr int kMainPackets = 6;
    for (int i = 0; i < kMainPackets; ++i) {
        if (i % 2)
            link->SendPacket(BuildPing());
        else
            link->SendChunkPacket(15, 0, std::string(150000, 'm'));
    }
    // The uploader still has chunks waiting, so these sends did not wait behind it.
    EXPECT_FALSE(uploaded.load()) << "the main thread waited for the connection thread";

    // Once the server reads, every packet arrives whole and nothing is left queued.
    PacketAssembler received;
    int packets = 0, mainPackets = 0;
    EXPECT_TRUE(EventuallyWithEvents([&] {
        char buffer[65536];
        // Reads without blocking until the socket is drained, feeding the bytes to an assembler
        // that splits them into packets.
        for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                          [&](std::string_view packet) {
                              ++packets;
                              // Any command other than the uploader's 14 came from the main
                              // thread.
                              mainPackets += GetU16(packet, kCommandOffset) != 14;
                          });
        return packets == chunks + kMainPackets;
    })) << packets
        << " packets";
    uploader.Join();
    EXPECT_EQ(mainPackets, kMainPackets);
    EXPECT_EQ(received.DroppedPackets() + received.SkippedBytes(), 0u);
    // After all packets have been written, the link's queue is empty.
    EXPECT_EQ(link->QueuedBytes(), 0u);
    EXPECT_EQ(link->PacketsCut() + link->PacketsDropped(), 0u);
    ::close(peer);
}

TEST_F(LinkLife, PacketsQueuedForALostConnectionNeverReachTheNext) {
    test::Listener first(4096), second;
    Target(first.Port());
    MakeLink(LinkTiming{100ms, 60s, 5, 60s});
    link->ToggleLink();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const int firstPeer = first.Accept(5s);
    ASSERT_GE(firstPeer, 0);

    // A server that does not read: the socket fills, and packets wait in the queue behind the
    // one being written.
    const std::string chunk(100000, 'q');
    // Sends chunks until the writer is blocked on the full socket and more than two chunks sit
    // queued behind it.
    ASSERT_TRUE(EventuallyWithEvents([&] {
        link->SendChunkPacket(14, 0, chunk);
        return link->WaitingForRoom() && link->QueuedBytes() > 2 * chunk.size();
    }));
    link->ToggleLink(); // the operator closes the link
    // Closing the link throws away what was queued for the old connection.
    EXPECT_TRUE(EventuallyWithEvents([&] { return link->QueuedBytes() == 0; }));

    Target(second.Port());
    link->ToggleLink();
    ASSERT_TRUE(EventuallyWithEvents([&] { return link->IsUp(); }));
    const int peer = second.Accept(5s);
    ASSERT_GE(peer, 0);
    link->SendPacket(BuildPing());
    // The new connection carries the ping and nothing of the old queue before it.
    PacketAssembler received;
    std::vector<std::uint16_t> commands;
    EXPECT_TRUE(EventuallyWithEvents([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.Feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                          [&](std::string_view packet) {
                              commands.push_back(GetU16(packet, kCommandOffset));
                          });
        return !commands.empty();
    }));
    // Only the ping: no leftover chunk went out before it on the new connection.
    EXPECT_EQ(commands, std::vector<std::uint16_t>{kPingCommand});
    EXPECT_EQ(received.SkippedBytes(), 0u);
    ::close(peer);
    ::close(firstPeer);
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
    // After Close neither the button nor a send opens the link again, and the server sees no
    // second connection.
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
    // The simulator is set to add garbage, split packets and give every third packet a bad check,
    // so the link must skip and reassemble before frames reach the viewer.
    options.garbage = true;
    options.split = true;
    options.badCheckEvery = 3;
    VeltorSim sim(options);
    sim.Start();

    // The registry's callback ignores everything; only the camera-user table matters for this
    // test.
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
    // Waiting is cleared once a frame is ready for the viewer; each ready frame is taken and
    // Waiting is set again for the next one.
    viewer->Waiting = true;
    link->SendPacket(BuildLiveVideoRequest(5, 2));
    ASSERT_TRUE(EventuallyWithEvents([&] {
        // The dispatcher fills the viewer from the link's callbacks, so its fields are read only
        // under the table's lock.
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
        // If the header end is missing, find returns npos, and npos + 4 wraps around to 3, which
        // this assertion catches.
        ASSERT_NE(head, std::string::npos + 4);
        EXPECT_EQ(part.substr(head).size(),
                  std::stoul(part.substr(part.find("Content-Length: ") + 16)));
        // Each body begins with a packet whose command is live video and whose 32-bit field at
        // offset 6 is 2, the second argument of the request.
        EXPECT_EQ(GetU16(part, head), kLiveVideoCommand);
        EXPECT_EQ(GetU32(part, head + 6), 2u);
    }
}

} // namespace
} // namespace pellmar
