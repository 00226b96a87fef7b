// The simulator in process, driven over real sockets by a client that is not the gateway:
// every request type, every answer walked with the gateway's answer reader.
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "gateway/wire/UpdateBundle.h"
#include "platform/Cp1251.h"
#include "sim/SimClientHelpers.h"
#include "tools/veltor-sim/SoundTone.h"
#include "tools/veltor-sim/VeltorSim.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace pellmar;
using namespace pellmar::test;
using namespace std::chrono_literals;

namespace {

// Each test starts its own simulator; the unique_ptr keeps it alive for the test and destroys it
// when the fixture ends.
class VeltorSimTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose, and tests read it back through Port(); small pictures keep
    // encoding cheap at 20 fps.
    static SimOptions SmallPictures() {
        SimOptions o;
        o.port = 0;
        o.fps = 20;
        o.width = 160;
        o.height = 120;
        return o;
    }
    VeltorSim& Start(SimOptions o = SmallPictures()) {
        sim = std::make_unique<VeltorSim>(std::move(o));
        sim->Start();
        return *sim;
    }
    std::unique_ptr<VeltorSim> sim;
};

// One record's bytes inside its packet, from its offset for its size.
std::string_view RecordBytes(const ReceivedPacket& packet, const AnswerRecord& record) {
    return std::string_view(packet.bytes).substr(record.offset, record.size);
}

} // namespace

TEST_F(VeltorSimTest, AnswersEveryListAndStatusRequestWithOneWellFormedRecord) {
    Start();
    SimClient client(sim->Port());
    struct Case {
        std::uint16_t command;
        std::uint32_t items; // ItemCount; 0 for the status answer
        std::vector<const char*> texts;
    } cases[] = {
        {1, 4, {"Камера 1", "Камера 4"}},
        {2, 2, {"Микрофон 1", "Микрофон 2"}},
        {4, 3, {"Зона 3"}},
        {7, 3, {"Датчик 1", "Реле 2", "Авария", "Модуль 3", "Версия 2.1"}}, // kinds 1, 2, 4
        {10, 3, {"Событие 2"}},
        {11, 0, {}},
        {17, 3, {"Сценарий 1", "Шаг 9"}},
        {19, 3, {"Оператор 3"}},
        {21, 3, {"Архив 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Requesters differ per case (1001, 1002, 1004, …), so an answer echoing the wrong request
        // fails the requester check.
        const std::int32_t requester = 1000 + c.command;
        client.Send(BuildRequest(c.command, requester));
        const auto packet = client.Next(5s);
        ASSERT_TRUE(packet);
        ASSERT_TRUE(packet->verified);
        const auto records = WalkAll(packet->bytes);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].command, c.command);
        EXPECT_EQ(records[0].requester, requester);
        // The status answer is only a header plus 8 bytes; every other answer begins its payload
        // with the u32 ItemCount.
        if (c.command == 11)
            EXPECT_EQ(records[0].size, kRecordHeadSize + 8);
        else
            EXPECT_EQ(GetU32(packet->bytes, kPayloadOffset), c.items);
        for (const char* text : c.texts)
            EXPECT_TRUE(HoldsText(packet->bytes, text)) << text;
    }
    // The first device of command 7 is of kind 1 (16 opaque bytes after ItemCount).
    client.Send(BuildRequest(7, 1));
    const auto devices = client.Next(5s);
    ASSERT_TRUE(devices);
    EXPECT_EQ(GetU32(devices->bytes, kPayloadOffset + 4 + 16), 1u);

    // The ping is answered as command 11 with requester 0.
    client.Send(BuildPing());
    const auto pong = client.Next(5s);
    ASSERT_TRUE(pong);
    const auto records = WalkAll(pong->bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, 11);
    EXPECT_EQ(records[0].requester, 0);
}

TEST_F(VeltorSimTest, ControlCommandsGetNoAnswerAndCommand12AnswersItsRequester) {
    Start();
    SimClient client(sim->Port());
    client.Send(BuildControlRequest(5, 41, 1, 2, 3));
    client.Send(BuildControlRequest(6, 42, 1, 2, -1));
    client.Send(BuildControlRequest(8, 43, 1, 2, 0));
    client.Send(BuildAnswerStreamRequest(77, 3));
    // Nothing answers 5, 6 and 8, so the first packet is the command 12 answer.
    const auto packet = client.Next(5s);
    ASSERT_TRUE(packet);
    const auto records = WalkAll(packet->bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, 12);
    EXPECT_EQ(records[0].requester, 77);
    EXPECT_EQ(GetU32(packet->bytes, kPayloadOffset), 3u); // the Number asked
    EXPECT_TRUE(HoldsText(packet->bytes, "Ответ на запрос 3"));
    // The control commands went unanswered but were still received and counted once each.
    for (std::uint16_t command : {5, 6, 8})
        EXPECT_EQ(sim->RequestCount(command), 1u) << command;
}

TEST_F(VeltorSimTest, StateNoticesGoEverySecondToConnectionsThatAsked) {
    Start();
    SimClient subscriber(sim->Port());
    SimClient other(sim->Port());
    // Only the subscriber asks for state notices; other stays silent to show that notices go only
    // to connections that asked.
    subscriber.Send(BuildRequest(kStateStreamCommand, 5));
    const auto packets = subscriber.Collect(2500ms);
    const auto notices = RecordsOf(packets, 18);
    // One at once, then one a second: 3 in 2.5 s, give or take a slow machine.
    EXPECT_GE(notices.size(), 2u);
    EXPECT_LE(notices.size(), 4u);
    std::uint32_t last = 0;
    for (const auto& [packet, record] : notices) {
        EXPECT_EQ(record.size, 22u);
        EXPECT_EQ(record.requester, 5);
        // Each notice carries a u32 right after the record head that must grow strictly from one
        // notice to the next.
        const std::uint32_t count = GetU32(packet->bytes, record.offset + kRecordHeadSize);
        EXPECT_GT(count, last);
        last = count;
    }
    EXPECT_TRUE(other.Collect(300ms).empty());
}

TEST_F(VeltorSimTest, LiveVideoRunsForAWhileAfterEachRequestAtTheChosenRateAndSize) {
    SimOptions o = SmallPictures();
    o.width = 320;
    o.height = 240;
    Start(o);
    SimClient client(sim->Port());
    client.Send(BuildLiveVideoRequest(9, 2));
    // Camera 0 and camera 5 yield no frames: every frame collected must have key 2.
    client.Send(BuildLiveVideoRequest(9, 5)); // no camera 5 of 4
    client.Send(BuildLiveVideoRequest(9, 0));
    // Collects for 2.5 s, but the stream runs for only about 1.5 s after the request, hence the
    // range of 20 to 36 frames.
    const auto packets = client.Collect(2500ms);
    const auto frames = RecordsOf(packets, 3);
    // 20 fps for 1.5 s: about 30 frames.
    EXPECT_GE(frames.size(), 20u);
    EXPECT_LE(frames.size(), 36u);
    JpegCodec codec;
    for (const auto& [packet, record] : frames) {
        EXPECT_EQ(record.key, 2u);
        EXPECT_EQ(record.requester, 9);
        Bitmap picture;
        ASSERT_TRUE(codec.Decode(
            std::string_view(packet->bytes)
                .substr(record.offset + record.pictureSizeOffset + 4, record.pictureSize),
            picture));
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_TRUE(HoldsText(RecordBytes(*packet, record), "Камера 2"));
    }
    // Without a further request the stream has ended.
    EXPECT_TRUE(RecordsOf(client.Collect(700ms), 3).empty());
    // The simulator's own count of live frames must equal what the client got, so nothing was sent
    // after the stream ended.
    EXPECT_EQ(sim->Counters().liveFrames, frames.size());
}

TEST_F(VeltorSimTest, RecordedVideoPlaysWhileKeptAliveWithDataFramesBetweenPictures) {
    SimOptions o = SmallPictures();
    o.fps = 25;
    // With a 1000 ms hold, playing stops about a second after the last request that keeps it
    // alive.
    o.archiveHold = 1000ms;
    Start(o);
    SimClient client(sim->Port());
    // The fields are id 4242, camera 3, speed 20, the date 2024-3-5 and the time 10:20:30, action
    // 0 and system 1, in the order the request log names them.
    client.Send(BuildArchiveRequest(
        7, ArchiveRequest{4242, 3, 20, 2024, 3, 5, 10, 20, 30, /*action*/ 0, /*system*/ 1}));
    // The stop action is never sent by the gateway; a server ignores it.
    client.Send(BuildArchiveRequest(7, ArchiveRequest{99, 1, 0, 2024, 3, 5, 0, 0, 0, 1000, 0}));
    std::vector<ReceivedPacket> packets;
    for (int tick = 0; tick < 5; ++tick) {
        // Five keep-alive requests at 500 ms intervals with a meaningless date and requester 8;
        // frames must still carry id 4242, and frame 1 must show the first request's moment.
        client.Send(BuildArchiveRequest(
            8, ArchiveRequest{4242, 3, 0, 1899, 12, 30, 11, 0, 0, /*keep-alive*/ 100, 1}));
        auto more = client.Collect(500ms);
        packets.insert(packets.end(), more.begin(), more.end());
    }
    const auto frames = RecordsOf(packets, 9);
    EXPECT_GE(frames.size(), 45u); // 2.5 s at 25 fps
    JpegCodec codec;
    int pictures = 0, data = 0;
    for (const auto& [packet, record] : frames) {
        ASSERT_EQ(record.key, 4242u);
        // The layout is record head, u32 id, 36 opaque bytes, u32 frame kind, then 8 bytes whose
        // first u32 is the frame number; so at + 36 is the kind and at + 40 is the number.
        const std::size_t at = record.offset + kRecordHeadSize + 4; // the 36 opaque bytes
        const std::uint32_t frameNumber = GetU32(packet->bytes, at + 36 + 4);
        const std::string_view bytes =
            std::string_view(packet->bytes)
                .substr(record.offset + record.pictureSizeOffset + 4, record.pictureSize);
        Bitmap picture;
        // Kind 2 frames are JPEG pictures. Kind 1 data frames fall on frame numbers divisible by
        // 25, once a second at 25 fps, and must not decode as a picture.
        if (record.frameKind == 2) {
            ++pictures;
            ASSERT_TRUE(codec.Decode(bytes, picture)) << frameNumber;
            EXPECT_EQ(picture.width, 160);
        } else {
            ++data;
            EXPECT_EQ(record.frameKind, 1u);
            EXPECT_EQ(frameNumber % 25, 0u);
            EXPECT_FALSE(codec.Decode(bytes, picture));
        }
        if (frameNumber == 1) {
            // The moment played: camera, date and time asked by the first request.
            const std::uint32_t asked[] = {3, 2024, 3, 5, 10, 20, 30};
            for (std::size_t i = 0; i < std::size(asked); ++i)
                EXPECT_EQ(GetU32(packet->bytes, at + 4 * i), asked[i]) << i;
        }
    }
    EXPECT_GE(pictures, 40);
    EXPECT_GE(data, 1);
    // The keep-alive requests stopped: frames end within the hold time.
    client.Collect(1500ms);
    EXPECT_TRUE(RecordsOf(client.Collect(500ms), 9).empty());
}

TEST_F(VeltorSimTest, SoundBlocksCarryADifferentToneForEachMicrophone) {
    Start();
    SimClient client(sim->Port());
    client.Send(BuildLiveSoundRequest(21, 1));
    client.Send(BuildLiveSoundRequest(22, 2));
    client.Send(BuildLiveSoundRequest(23, 3)); // no microphone 3 of 2
    const auto packets = client.Collect(2000ms);
    const auto blocks = RecordsOf(packets, 20);
    std::map<std::uint32_t, int> perMic;
    for (const auto& [packet, record] : blocks) {
        ++perMic[record.key];
        // Requesters 21 and 22 were sent for microphones 1 and 2, so each block's requester is 20
        // plus its key.
        EXPECT_EQ(record.requester, static_cast<std::int32_t>(20 + record.key));
        const std::size_t countAt = record.offset + kRecordHeadSize + 4;
        ASSERT_EQ(GetU32(packet->bytes, countAt), 1600u); // 100 ms of 8 kHz 16-bit samples
        // Frequency from the sign changes: two per period.
        int crossings = 0;
        std::int16_t previous = 0;
        // The 1600 bytes are 800 16-bit samples covering 0.1 s. For example, 80 sign changes give
        // 80 / 2 / 0.1 = 400 Hz, and the result must be within 20 Hz of the microphone's tone.
        for (std::size_t i = 0; i < 800; ++i) {
            const auto sample =
                static_cast<std::int16_t>(GetU16(packet->bytes, countAt + 4 + 2 * i));
            if (i > 0 && (sample >= 0) != (previous >= 0))
                ++crossings;
            previous = sample;
        }
        const double hertz = crossings / 2.0 / 0.1;
        EXPECT_NEAR(hertz, ToneFrequency(static_cast<int>(record.key)), 20) << record.key;
    }
    // Microphone 3 was refused, so only keys 1 and 2 appear.
    EXPECT_EQ(perMic.size(), 2u);
    for (const auto& [mic, count] : perMic) {
        EXPECT_GE(count, 10) << mic; // 1.5 s of 100 ms blocks
        EXPECT_LE(count, 18) << mic;
    }
}

TEST_F(VeltorSimTest, JournalAnswersAFewPartsForTheIdAndDayAskedThenNothing) {
    Start();
    SimClient client(sim->Port());
    // The fields are id 77, the date 2011-3-7, command code 5 and system 2, in the order the
    // request log names them; the answer is one packet of five records.
    client.Send(BuildJournalRequest(31, JournalRequest{77, 2011, 3, 7, 5, 2}));
    const auto packet = client.Next(5s);
    ASSERT_TRUE(packet);
    const auto records = WalkAll(packet->bytes);
    ASSERT_EQ(records.size(), 5u);
    for (const AnswerRecord& record : records) {
        EXPECT_EQ(record.command, 22);
        EXPECT_EQ(record.key, 77u);
        EXPECT_EQ(record.requester, 31);
        const std::size_t date = record.offset + kRecordHeadSize + 4; // the 28 opaque bytes
        EXPECT_EQ(GetU32(packet->bytes, date), 2011u);
        EXPECT_EQ(GetU32(packet->bytes, date + 4), 3u);
        EXPECT_EQ(GetU32(packet->bytes, date + 8), 7u);
    }
    EXPECT_TRUE(HoldsText(packet->bytes, "Камера 1: обнаружено движение"));
    // After the one packet, nothing more arrives.
    EXPECT_TRUE(client.Collect(700ms).empty());
}

TEST_F(VeltorSimTest, UpdateBundleIsReassembledAndReportedWithItsFiles) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("veltorsim-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    SimOptions o = SmallPictures();
    o.requestsLog = (dir / "requests.jsonl").string();
    Start(o);
    SimClient client(sim->Port());

    const Bytes bundle = BuildUpdateBundle(
        {{"veltor.exe", Bytes(150000, 'a')}, {ToCp1251("Обновление.dat"), Bytes(60000, 'b')}});
    // With 100000-byte chunks, the two files plus bundle overhead need three chunks: command 13
    // opens, 14 continues and 15 ends, and the last chunk holds bundle.size() − 200000 bytes.
    const auto chunks = ChunkBundle(bundle);
    ASSERT_EQ(chunks.size(), 3u);
    std::vector<std::uint16_t> commands;
    for (const BundleChunk& chunk : chunks) {
        commands.push_back(chunk.command);
        client.Send(BuildChunkRequest(chunk.command, chunk.chunkCount, chunk.bytes));
    }
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{13, 14, 15}));
    // A continuation without a beginning is reported as unusable, and nothing breaks.
    client.Send(BuildChunkRequest(15, 0, "stray"));
    ASSERT_TRUE(Eventually([&] { return sim->Bundles().size() == 2; }));

    const ReceivedBundle received = sim->Bundles()[0];
    EXPECT_EQ(received.error, "");
    ASSERT_EQ(received.files.size(), 2u);
    EXPECT_EQ(received.files[0].name, "veltor.exe");
    EXPECT_EQ(received.files[0].size, 150000u);
    // The name was sent in CP1251 and is reported back as the original text.
    EXPECT_EQ(received.files[1].name, "Обновление.dat");
    EXPECT_EQ(received.files[1].size, 60000u);
    EXPECT_NE(sim->Bundles()[1].error, "");

    // No chunk is answered: a ping's answer is the first packet to arrive.
    client.Send(BuildPing());
    const auto packet = client.Next(5s);
    ASSERT_TRUE(packet);
    EXPECT_EQ(WalkAll(packet->bytes).at(0).command, 11);

    // The request log has a line per chunk and the bundle's files, readable while running.
    std::ifstream log(o.requestsLog);
    std::string line, all;
    while (std::getline(log, line))
        all += line + "\n";
    EXPECT_NE(all.find("{\"command\":13,\"requester\":0,\"chunkCount\":3,\"chunkSize\":100000,"),
              std::string::npos);
    EXPECT_NE(all.find("{\"command\":15,\"requester\":0,\"chunkSize\":" +
                       std::to_string(bundle.size() - 200000) + ","),
              std::string::npos);
    EXPECT_NE(all.find("{\"bundle\":[{\"name\":\"veltor.exe\",\"size\":150000},"
                       "{\"name\":\"Обновление.dat\",\"size\":60000}]"),
              std::string::npos)
        << all;
    // The simulator is stopped before its log directory is removed.
    sim->Stop();
    std::filesystem::remove_all(dir);
}

TEST_F(VeltorSimTest, RequestLogDecodesEveryFieldByNameAndMarksUnreadableRequests) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("veltorsim-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    SimOptions o = SmallPictures();
    o.requestsLog = (dir / "requests.jsonl").string();
    Start(o);
    SimClient client(sim->Port());
    client.Send(BuildArchiveRequest(5, ArchiveRequest{4242, 3, 20, 2024, 3, 5, 10, 20, 30, 25, 1}));
    client.Send(BuildControlRequest(6, 6, 2, 1, -1));
    client.Send(BuildJournalRequest(7, JournalRequest{77, 2011, 3, 7, 5, 2}));
    // Command 3 needs a CamNumber, so this request has an empty payload and is logged as malformed
    // with payloadSize 0.
    Bytes shortRequest = BuildRequest(3, 8); // command 3 without its CamNumber
    client.Send(shortRequest);
    client.Send(BuildRequest(99, 9)); // no such request
    // All five requests, the malformed and unknown ones included, are recorded, one log line each
    // in arrival order.
    ASSERT_TRUE(Eventually([&] { return sim->Requests().size() == 5; }));

    std::ifstream log(o.requestsLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    const char* expected[] = {
        "{\"command\":9,\"requester\":5,\"id\":4242,\"camNumber\":3,\"speed\":20,\"year\":2024,"
        "\"month\":3,\"day\":5,\"hour\":10,\"minute\":20,\"second\":30,\"action\":25,"
        "\"system\":1,\"connection\":1,\"time\":",
        "{\"command\":6,\"requester\":6,\"number\":2,\"action\":1,\"rights\":-1,\"connection\":1,",
        "{\"command\":22,\"requester\":7,\"id\":77,\"year\":2011,\"month\":3,\"day\":7,"
        "\"commandCode\":5,\"system\":2,\"connection\":1,",
        "{\"command\":3,\"requester\":8,\"malformed\":true,\"payloadSize\":0,",
        "{\"command\":99,\"requester\":9,\"malformed\":true,\"payloadSize\":0,",
    };
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix; what follows, such as the
    // time, varies between runs.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    // The journal request is decoded into six named fields: id, year, month, day, commandCode and
    // system.
    EXPECT_EQ(sim->Requests()[2].fields.size(), 6u);
    sim->Stop();
    std::filesystem::remove_all(dir);
}

TEST_F(VeltorSimTest, RequestsArriveInPiecesAmongGarbageAndBadPacketsAreDropped) {
    Start();
    SimClient client(sim->Port());
    Bytes ping = BuildRequest(1, 101);
    SealPacket(ping);
    // Stray bytes, then the request one byte at a time.
    client.SendRaw("\x01\x02\x03");
    for (char c : ping) {
        client.SendRaw(std::string_view(&c, 1));
        std::this_thread::sleep_for(2ms);
    }
    // A request with a wrong check byte followed by two good ones in the same write.
    Bytes bad = BuildRequest(2, 102);
    SealPacket(bad);
    // Flipping the low bit of the last byte breaks the check. The packet is dropped, counted once
    // as bad, and never counted as a command 2 request.
    bad.back() = static_cast<char>(bad.back() ^ 1);
    Bytes good1 = BuildRequest(4, 103), good2 = BuildRequest(10, 104);
    SealPacket(good1);
    SealPacket(good2);
    client.SendRaw(bad + good1 + good2);

    std::vector<std::int32_t> requesters;
    for (int i = 0; i < 3; ++i) {
        const auto packet = client.Next(5s);
        ASSERT_TRUE(packet);
        requesters.push_back(WalkAll(packet->bytes).at(0).requester);
    }
    // Answers come in sending order, with 102 absent.
    EXPECT_EQ(requesters, (std::vector<std::int32_t>{101, 103, 104}));
    EXPECT_EQ(sim->Counters().badPacketsReceived, 1u);
    EXPECT_EQ(sim->RequestCount(2), 0u);
}

TEST_F(VeltorSimTest, ServesSeveralConnectionsAndCanDropThemAll) {
    Start();
    std::vector<std::unique_ptr<SimClient>> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(std::make_unique<SimClient>(sim->Port()));
    for (int i = 0; i < 5; ++i)
        clients[i]->Send(BuildRequest(19, 500 + i));
    for (int i = 0; i < 5; ++i) {
        const auto packet = clients[i]->Next(5s);
        ASSERT_TRUE(packet);
        EXPECT_EQ(WalkAll(packet->bytes).at(0).requester, 500 + i);
    }
    // connections counts connections accepted; after DropConnections only openConnections falls to
    // 0.
    EXPECT_EQ(sim->Counters().connections, 5u);

    // Raw bytes reach every connection as they are.
    sim->Broadcast(Bytes("\x0D\x00\x00\x00\xA5\xA5\xA5\xA5\x00\x00\x00\x00\xC3", 13));
    for (auto& client : clients) {
        const auto packet = client->Next(5s);
        ASSERT_TRUE(packet);
        EXPECT_TRUE(packet->verified);
        EXPECT_EQ(packet->bytes.size(), 13u);
    }
    sim->DropConnections();
    EXPECT_TRUE(Eventually([&] { return sim->Counters().openConnections == 0; }));
}

TEST_F(VeltorSimTest, RefusesToStartOnAPortInUse) {
    Start();
    SimOptions o = SmallPictures();
    o.port = sim->Port();
    VeltorSim second(o);
    try {
        second.Start();
        FAIL() << "started on a port in use";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("cannot listen on 127.0.0.1:" + std::to_string(sim->Port())),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("in use"), std::string::npos) << message;
    }
    // The first one still serves.
    SimClient client(sim->Port());
    client.Send(BuildPing());
    EXPECT_TRUE(client.Next(5s));
}
