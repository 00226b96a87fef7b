// The simulator's parts on their own: options, the receive side, bundle reassembly, the
// answer record writers, the request log's fields, the test picture and the tones.
#include "gateway/wire/AnswerReader.h"
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "gateway/wire/UpdateBundle.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/BundleCollector.h"
#include "gateway/wire/PacketAssembler.h"
#include "tools/veltor-sim/RequestLog.h"
#include "tools/veltor-sim/SimOptions.h"
#include "tools/veltor-sim/SoundTone.h"
#include "tools/veltor-sim/TestPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pellmar;

namespace {

// Takes the request by value and returns it sealed, so sealed packets can be built in one
// expression.
Bytes Sealed(Bytes built) {
    SealPacket(built);
    return built;
}

// The simulator reads requests with the link's assembler: every packet a piece completes.
std::vector<Bytes> Feed(PacketAssembler& assembler, std::string_view piece) {
    // Packets are copied out of the callback's views, since those views point into the assembler's
    // buffer.
    std::vector<Bytes> packets;
    assembler.Feed(piece, [&](std::string_view packet) { packets.emplace_back(packet); });
    return packets;
}

} // namespace

TEST(SimOptions, ReadsEveryOptionAndRefusesWhatItCannotServe) {
    // Options are given both as a separate value and in `--name=value` form, to show that both
    // spellings parse.
    const auto parsed = ParseSimCommandLine({"--port",
                                             "0",
                                             "--bind=0.0.0.0",
                                             "--cameras",
                                             "2",
                                             "--microphones",
                                             "0",
                                             "--fps",
                                             "12.5",
                                             "--size",
                                             "320x240",
                                             "--quality",
                                             "50",
                                             "--requests",
                                             "/tmp/r.jsonl",
                                             "--garbage",
                                             "--bad-check",
                                             "7",
                                             "--split",
                                             "--unknown-records",
                                             "--silent",
                                             "--picture",
                                             "/tmp/p.jpg",
                                             "--drop-every",
                                             "30",
                                             "--silence-every=180",
                                             "--silence-for",
                                             "0.5"});
    const SimOptions& o = parsed.options;
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.bindAddress, "0.0.0.0");
    EXPECT_EQ(o.cameras, 2);
    EXPECT_EQ(o.microphones, 0);
    EXPECT_DOUBLE_EQ(o.fps, 12.5);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 240);
    EXPECT_EQ(o.quality, 50);
    EXPECT_EQ(o.requestsLog, "/tmp/r.jsonl");
    EXPECT_TRUE(o.garbage && o.split && o.unknownRecords && o.silent);
    EXPECT_EQ(o.badCheckEvery, 7);
    EXPECT_EQ(o.picture, "/tmp/p.jpg");
    // Whole seconds become a duration, and `--silence-for 0.5` becomes 500 ms.
    EXPECT_EQ(o.dropEvery, std::chrono::seconds(30));
    EXPECT_EQ(o.silenceEvery, std::chrono::seconds(180));
    EXPECT_EQ(o.silenceFor, std::chrono::milliseconds(500));
    EXPECT_TRUE(ParseSimCommandLine({"--help"}).help);
    // Without arguments the port defaults to 1132, whereas the test above chose 0 explicitly.
    EXPECT_EQ(ParseSimCommandLine({}).options.port, 1132);

    // Each entry must throw UsageError: values out of range, missing or malformed values, unknown
    // options or bare words, a value on a flag, and the silence pair given alone or with a pause
    // as long as its period.
    const std::vector<std::vector<std::string>> refused = {
        {"--port", "65536"},
        {"--port"},
        {"--cameras", "-1"},
        {"--fps", "0"},
        {"--fps", "abc"},
        {"--fps", "1e9"},
        {"--size", "640"},
        {"--size", "4x4"},
        {"--size", "640x"},
        {"--quality", "101"},
        {"--bad-check", "0"},
        {"--bind", "localhost"},
        {"--silent=yes"},
        {"--colour"},
        {"stray"},
        {"--microphones", "257"},
        {"--drop-every", "0"},
        {"--drop-every", "-5"},
        {"--drop-every", "x"},
        {"--silence-every", "10"}, // without --silence-for
        {"--silence-for", "2"},    // without --silence-every
        {"--silence-every", "5", "--silence-for", "5"},
    };
    // The first argument names the failing case in the test output.
    for (const auto& arguments : refused)
        EXPECT_THROW(ParseSimCommandLine(arguments), UsageError) << arguments[0];
}

TEST(SimReceiveSide, FindsRequestsInAnyPiecesAndDropsWhatDoesNotVerify) {
    const Bytes first = Sealed(BuildLiveVideoRequest(1, 2));
    const Bytes second = Sealed(BuildRequest(7, 3));
    Bytes bad = Sealed(BuildRequest(1, 4));
    // Flipping every bit of the last byte makes the sealed request fail verification.
    bad.back() = static_cast<char>(bad.back() ^ 0xFF);
    // A head whose Length cannot be collected (5) is skipped after its marker.
    Bytes uncollectable("\x05\x00\x00\x00\xA5\xA5\xA5\xA5", 8);
    // Three stray bytes lead, then a good request, a bad one, an uncollectable head and a second
    // good request.
    const Bytes stream = "xyz" + first + bad + uncollectable + second;

    // Piece sizes of 1, 2, 5, 11 and 12 bytes and the whole stream cut heads and packets at many
    // different points.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{11},
                              std::size_t{12}, stream.size()}) {
        SCOPED_TRACE(piece);
        PacketAssembler assembler;
        std::vector<Bytes> packets;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            for (Bytes& packet : Feed(assembler, std::string_view(stream).substr(at, piece)))
                packets.push_back(std::move(packet));
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[0], first);
        EXPECT_EQ(packets[1], second);
        // The bad packet and the uncollectable head make 2 losses; only their sum is checked, not
        // which counter took each.
        EXPECT_EQ(assembler.DroppedPackets() + assembler.DroppedHeads(), 2u);
    }
}

TEST(SimReceiveSide, KeepsAPacketStartThatArrivesBeforeItsMarkerIsWhole) {
    const Bytes request = Sealed(BuildRequest(2, 9));
    PacketAssembler assembler;
    // Garbage, then only 10 bytes of the packet: too few to find its start yet.
    EXPECT_TRUE(Feed(assembler, "garbage-garbage" + request.substr(0, 10)).empty());
    const auto packets = Feed(assembler, request.substr(10));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], request);
    // 15 is the length of "garbage-garbage"; the first 10 request bytes were kept, not skipped.
    EXPECT_EQ(assembler.SkippedBytes(), 15u);
}

TEST(BundleCollector, EndsBundlesAtTheLastChunkOrTheCountAndReportsBrokenOnes) {
    // The 150000-byte file needs two chunks and the 10-byte file needs one.
    const Bytes twoChunks = BuildUpdateBundle({{"a.bin", Bytes(150000, 'x')}});
    const Bytes oneChunk = BuildUpdateBundle({{"b.bin", Bytes(10, 'y')}});
    std::vector<Bytes> packets; // keep the packets the views point into
    auto feed = [&](BundleCollector& collector, std::uint16_t command, std::uint32_t count,
                    std::string_view bytes) {
        // Each chunk becomes a sealed, parsed request, and the lambda returns the bundles that
        // this chunk completed.
        packets.push_back(Sealed(BuildChunkRequest(command, count, bytes)));
        const auto request = ParseRequest(packets.back());
        EXPECT_TRUE(request);
        return collector.Add(*request);
    };

    BundleCollector collector;
    // Command 13 announces 2 chunks, so the first chunk completes nothing.
    EXPECT_TRUE(feed(collector, 13, 2, std::string_view(twoChunks).substr(0, kChunkSize)).empty());
    // Command 15 ends the open bundle with its last chunk, and the file's name and size are read
    // back from the joined bytes.
    auto done = feed(collector, 15, 0, std::string_view(twoChunks).substr(kChunkSize));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].error, "");
    ASSERT_EQ(done[0].files.size(), 1u);
    EXPECT_EQ(done[0].files[0].name, "a.bin");
    EXPECT_EQ(done[0].files[0].size, 150000u);

    // One chunk: the count is reached by the 13 itself.
    done = feed(collector, 13, 1, oneChunk);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].files.at(0).name, "b.bin");

    // A continuation without a beginning, and a beginning that cuts off an open bundle.
    done = feed(collector, 14, 0, "zz");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].error, "");
    // The cut-off bundle is reported first, as broken, and the new one-chunk bundle second,
    // complete.
    EXPECT_TRUE(feed(collector, 13, 2, std::string_view(twoChunks).substr(0, kChunkSize)).empty());
    done = feed(collector, 13, 1, oneChunk);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_NE(done[0].error, "");
    EXPECT_EQ(done[1].error, "");

    // A bundle whose bytes do not read as files, and one that ends early with 15.
    done = feed(collector, 13, 1, "\x05\x00\x00\x00");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].error, "");
    EXPECT_TRUE(done[0].files.empty());
    // Three chunks are announced but 15 ends the bundle after two, and the error names both
    // counts.
    EXPECT_TRUE(feed(collector, 13, 3, std::string_view(twoChunks).substr(0, kChunkSize)).empty());
    done = feed(collector, 15, 0, std::string_view(twoChunks).substr(kChunkSize));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].error.find("3 announced, 2 received"), std::string::npos) << done[0].error;
}

TEST(AnswerRecords, EveryWriterGivesOneRecordTheAnswerReaderWalksToTheEnd) {
    const Bytes jpeg = "\xFF\xD8 not really a picture \xFF\xD9";
    // Each case holds the record bytes one writer made and what the reader must find: command, key
    // and picture size.
    struct Case {
        const char* name;
        Bytes record;
        std::uint16_t command;
        std::uint32_t key;
        std::uint32_t pictureSize;
    } cases[] = {
        {"cameras", ListAnswer(1, 5, 4, 2), 1, 0, 0},
        {"no cameras", ListAnswer(1, 5, 0, 2), 1, 0, 0},
        {"microphones", ListAnswer(2, 5, 4, 2), 2, 0, 0},
        {"zones", ListAnswer(4, 5, 4, 2), 4, 0, 0},
        {"devices", ListAnswer(7, 5, 4, 2), 7, 0, 0},
        {"events", ListAnswer(10, 5, 4, 2), 10, 0, 0},
        {"scenarios", ListAnswer(17, 5, 4, 2), 17, 0, 0},
        {"operators", ListAnswer(19, 5, 4, 2), 19, 0, 0},
        {"archives", ListAnswer(21, 5, 4, 2), 21, 0, 0},
        {"status", StatusAnswer(5, 60), 11, 0, 0},
        {"answer stream", AnswerStreamRecord(5, 3, 1, "01.02.2024 10:00:00"), 12, 0, 0},
        {"state", StateNoticeRecord(5, 1, 4, 2, 60), 18, 0, 0},
        {"live frame", LiveFrameRecord(5, 2, 1, 1000, jpeg, "t"), 3, 2,
         static_cast<std::uint32_t>(jpeg.size())},
        {"archive frame", ArchiveFrameRecord(5, 4242, {1, 2024, 3, 5, 1, 2, 3, 4, 20}, 2, 1, jpeg),
         9, 4242, static_cast<std::uint32_t>(jpeg.size())},
        {"sound", SoundRecord(5, 2, Bytes(1600, '\0')), 20, 2, 0},
        {"journal", JournalRecord(5, 77, {2011, 3, 7, 8, 0, 0, 1}, "Событие"), 22, 77, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each record is alone in its packet, so a single walk must yield exactly that record.
        const Bytes packet = Sealed(BuildPacket(c.record));
        // `stop` starts at Malformed, so the walk itself must report None.
        RecordStop stop = RecordStop::Malformed;
        const auto records = WalkAnswers(packet, &stop);
        EXPECT_EQ(stop, RecordStop::None);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].command, c.command);
        EXPECT_EQ(records[0].requester, 5);
        // The reader's size for the record must equal the writer's byte count, so neither side
        // reads or writes a field the other does not.
        EXPECT_EQ(records[0].size, c.record.size());
        EXPECT_EQ(records[0].key, c.key);
        EXPECT_EQ(records[0].pictureSize, c.pictureSize);
    }
    // 3 is the live frame command in the table above, and ListAnswer refuses it.
    EXPECT_THROW(ListAnswer(3, 5, 4, 2), std::invalid_argument);
    // The unknown record stops a walk.
    RecordStop stop = RecordStop::None;
    EXPECT_TRUE(
        WalkAnswers(Sealed(BuildPacket(UnknownRecord(5) + StatusAnswer(5, 1))), &stop).empty());
    EXPECT_EQ(stop, RecordStop::UnknownCommand);
}

TEST(RequestLog, NamesThePayloadFieldsAndWritesValidJsonText) {
    const Bytes archive = Sealed(BuildArchiveRequest(5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Payload values 1 to 11 show which name each position of the archive request gets.
    NamedFields fields = RequestFields(*ParseRequest(archive));
    const NamedFields expected = {{"id", 1},     {"camNumber", 2}, {"speed", 3},  {"year", 4},
                                  {"month", 5},  {"day", 6},       {"hour", 7},   {"minute", 8},
                                  {"second", 9}, {"action", 10},   {"system", 11}};
    EXPECT_EQ(fields, expected);

    // 4000000000 needs more than 31 bits and is shown unsigned, while rights keeps its sign as -7.
    const Bytes control = Sealed(BuildControlRequest(8, 5, 4000000000u, 1, -7));
    EXPECT_EQ(RequestFields(*ParseRequest(control)),
              (NamedFields{{"number", 4000000000LL}, {"action", 1}, {"rights", -7}}));

    // A field that should be zero is shown when it is not.
    Bytes journal = BuildJournalRequest(5, {1, 2, 3, 4, 5, 6});
    // The eighth payload field is changed before sealing, so the check covers the change and the
    // request still parses.
    SetU32(journal, kPayloadOffset + 7 * 4, 9);
    EXPECT_EQ(RequestFields(*ParseRequest(Sealed(journal))).back(),
              (NamedFields::value_type{"zero2", 9}));

    EXPECT_EQ(JsonString("a\"b\\c\n\x01й"), "\"a\\\"b\\\\c\\u000a\\u0001й\"");
    ReceivedBundle bundle{3, {{"x\"y.bin", 10}}, "bad"};
    EXPECT_EQ(
        ToJson(bundle),
        "{\"bundle\":[{\"name\":\"x\\\"y.bin\",\"size\":10}],\"error\":\"bad\",\"connection\":3}");
    // A file that cannot be opened throws when the log is built.
    EXPECT_THROW(RequestLog("/nonexistent-dir/requests.jsonl"), std::runtime_error);
}

TEST(TestPicture, DiffersPerCameraShowsTheTextAndFitsAnySize) {
    TestPictureRenderer renderer(160, 120);
    JpegCodec codec;
    // A background pixel away from the moving bar (at the left edge in frame 0).
    auto background = [](const Bitmap& b) {
        // Three bytes per pixel, so offsets 300 to 302 are pixel 100 of row 2.
        return std::vector<std::uint8_t>(b.Row(2) + 3 * 100, b.Row(2) + 3 * 101);
    };
    const auto first = background(renderer.Render(1, 0, {}));
    EXPECT_NE(background(renderer.Render(2, 0, {})), first);
    // Camera 9 must not repeat camera 1's background.
    EXPECT_NE(background(renderer.Render(9, 0, {})), first); // camera 9 is not camera 1

    // Text draws white ink that the plain background never has.
    auto whitePixels = [](const Bitmap& b) {
        int white = 0;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                white += b.Row(y)[3 * x] == 255 && b.Row(y)[3 * x + 1] == 255 &&
                         b.Row(y)[3 * x + 2] == 255;
        return white;
    };
    // With no text lines, no pixel is pure white.
    EXPECT_EQ(whitePixels(renderer.Render(1, 0, {})), 0);
    EXPECT_GT(whitePixels(renderer.Render(1, 0, {"CAM 1", "#000001", "12:34:56"})), 200);
    for (char c : std::string("0123456789:.-#/ ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        EXPECT_TRUE(HasGlyph(c)) << c;

    // Tiny and odd sizes, text far too long, drawing beyond the edges: no fault, encodable.
    for (auto [w, h] : {std::pair{8, 8}, std::pair{9, 17}, std::pair{1, 1}}) {
        TestPictureRenderer small(w, h);
        // Frame 63 and an overlong line, drawn on pictures as small as 1x1, must still give an
        // encodable picture.
        const Bitmap& picture = small.Render(3, 63, {"REC CAM 3 WITH A VERY LONG LINE", "#999999"});
        EXPECT_FALSE(codec.Encode(picture, 80).empty());
    }
    Bitmap canvas;
    canvas.Resize(10, 10);
    // Text starting at negative coordinates, and text running past the edge, draw only the part
    // inside the canvas.
    DrawText(canvas, -7, -3, "88", 3, {1, 2, 3});
    DrawText(canvas, 8, 8, "88", 3, {1, 2, 3});
    FillRect(canvas, -100, -100, 1000, 1000, {4, 5, 6});
    // Byte 27 of row 9 is the first channel of pixel 9, the corner; the oversized fill is clipped
    // yet still covers it.
    EXPECT_EQ(canvas.Row(9)[27], 4);
}

TEST(SoundTone, EachMicrophoneHasItsOwnToneAndBlocksJoinWithoutAJump) {
    EXPECT_EQ(ToneFrequency(1), 300);
    EXPECT_EQ(ToneFrequency(2), 450);
    // Microphone 25 gets microphone 1's tone.
    EXPECT_EQ(ToneFrequency(25), 300);
    for (int mic = 1; mic <= 256; ++mic)
        EXPECT_LT(ToneFrequency(mic), kSoundRate / 2) << mic;

    ToneGenerator tone(4);
    // Each block holds 800 samples in 1600 bytes, two bytes per sample.
    const Bytes a = tone.Next(800), b = tone.Next(800);
    ASSERT_EQ(a.size(), 1600u);
    auto sample = [](const Bytes& block, std::size_t i) {
        // The 16-bit value is reinterpreted as signed, so negative samples compare correctly.
        return static_cast<std::int16_t>(GetU16(block, 2 * i));
    };
    // The largest step of a sine of amplitude A and frequency f is about 2*pi*f/rate * A.
    const int maxStep = 2 * 3.1416 * ToneFrequency(4) / kSoundRate * kSoundAmplitude + 2;
    // The first sample of the next block must continue the last one, so the generator carries its
    // phase across calls.
    EXPECT_LE(std::abs(sample(b, 0) - sample(a, 799)), maxStep);
    int peak = 0;
    for (std::size_t i = 0; i < 800; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(sample(a, i))));
    // The peak over 800 samples lies within 100 of the configured amplitude.
    EXPECT_NEAR(peak, kSoundAmplitude, 100);
}
