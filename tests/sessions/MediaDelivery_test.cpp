#include "DispatchFixture.h"

#include "gateway/media/JPEGResize.h"
#include "gateway/sessions/HandOverRules.h"
#include "media/TestPicture.h"

#include <condition_variable>
#include <map>
#include <thread>

namespace pellmar {
namespace {

using test::Parts;
using test::PartsOf;
using test::RecordWriter;

// Field offsets inside the records built below.
constexpr std::size_t kLivePictureSizeOffset = 6 + 4 + 16 + 4 + 4; // name block of 4 bytes
constexpr std::size_t kArchivePictureSizeOffset = 6 + 4 + 36 + 4 + 8;

class MediaTest : public test::DispatchFixture {
protected:
    static const Bytes& Picture() {
        static const Bytes jpeg = [] {
            JpegCodec codec;
            return codec.Encode(CameraLikePicture(640, 480), 80);
        }();
        return jpeg;
    }

    static Bytes LiveFrame(std::uint32_t cam, std::string_view picture, std::string_view time) {
        return RecordWriter(3, 0x777)
            .U32(cam)
            .Opaque(16)
            .Block("Cam1")
            .U32(static_cast<std::uint32_t>(picture.size()))
            .Raw(picture)
            .Block(time);
    }

    static Bytes ArchiveFrame(std::uint32_t id, std::uint32_t kind, std::string_view picture) {
        return RecordWriter(9, 0x777)
            .U32(id)
            .Opaque(36)
            .U32(kind)
            .Opaque(8)
            .U32(static_cast<std::uint32_t>(picture.size()))
            .Raw(picture);
    }

    static Bytes Sound(std::uint32_t mic, std::string_view samples) {
        return RecordWriter(20, 0x777).U32(mic).Block(samples);
    }

    static Bytes Journal(std::uint32_t id, std::string_view text) {
        return RecordWriter(22, 0x777).U32(id).Opaque(28).Block(text);
    }

    // The record a mobile viewer of `width` must receive: the picture replaced by the frame
    // rescaled and encoded at quality 50.
    static Bytes SmallRecord(std::string_view record, std::size_t pictureSizeOffset, int width) {
        JpegCodec codec;
        Bitmap decoded;
        const std::uint32_t size = GetU32(record, pictureSizeOffset);
        EXPECT_TRUE(codec.Decode(record.substr(pictureSizeOffset + 4, size), decoded));
        return RewriteFrameRecord(record, pictureSizeOffset, size,
                                  RescaleForViewer(codec, decoded, width));
    }

    // The size of the picture inside a part that carries a frame record.
    static std::pair<int, int> PictureSizeIn(std::string_view part, std::size_t sizeOffset) {
        const std::size_t head = part.find("\r\n\r\n") + 4;
        const std::string_view record = part.substr(head);
        Bitmap decoded;
        JpegCodec codec;
        EXPECT_TRUE(
            codec.Decode(record.substr(sizeOffset + 4, GetU32(record, sizeOffset)), decoded));
        return {decoded.width, decoded.height};
    }

    std::shared_ptr<CamUser> Viewer(std::int32_t thread, std::uint32_t cam, bool mobile = false,
                                    std::uint16_t width = 0, std::uint16_t height = 0) {
        auto user = tables.AddCamUser(thread, cam);
        user->Mobile = mobile;
        user->Width = width;
        user->Height = height;
        user->Waiting = true;
        return user;
    }
};

TEST_F(MediaTest, LiveFrameReachesEveryViewerOfTheCameraSmallForMobileViewers) {
    auto plain = Viewer(1, 5);
    auto mobile = Viewer(2, 5, true, 320);
    auto sameWidth = Viewer(3, 5, true, 320);
    auto tiny = Viewer(4, 5, true, 3); // no picture 3 x 0: the record as received
    auto otherCamera = Viewer(5, 6);
    const Bytes record = LiveFrame(5, Picture(), "12:00:00");
    Dispatch({record});

    EXPECT_EQ(plain->ReadyStream, Parts({record}));
    EXPECT_TRUE(plain->Signal->IsSet());
    EXPECT_FALSE(plain->Waiting);
    const Bytes small = SmallRecord(record, kLivePictureSizeOffset, 320);
    EXPECT_EQ(mobile->ReadyStream, Parts({small}));
    EXPECT_TRUE(mobile->Signal->IsSet());
    EXPECT_EQ(PictureSizeIn(mobile->ReadyStream.Joined(), kLivePictureSizeOffset),
              std::make_pair(320, 240));
    // Everything around the picture is kept, down to the second counted block.
    EXPECT_EQ(small.substr(0, kLivePictureSizeOffset), record.substr(0, kLivePictureSizeOffset));
    EXPECT_EQ(small.substr(small.size() - 12), record.substr(record.size() - 12));
    EXPECT_EQ(sameWidth->ReadyStream, mobile->ReadyStream.Joined());
    EXPECT_EQ(tiny->ReadyStream, Parts({record}));
    EXPECT_TRUE(otherCamera->ReadyStream.empty());
    EXPECT_TRUE(otherCamera->Waiting);
}

TEST_F(MediaTest, AFrameIsHeldOnceHoweverManyViewersGetIt) {
    std::vector<std::shared_ptr<CamUser>> plain, busy, mobile;
    for (int i = 0; i < 5; ++i) {
        plain.push_back(Viewer(10 + i, 5));
        busy.push_back(Viewer(20 + i, 5));
        busy.back()->Waiting = false; // into the backlog instead
        mobile.push_back(Viewer(30 + i, 5, true, 160));
    }
    Dispatch({LiveFrame(5, Picture(), "t")});
    const auto onlyPart = [](const PartStream& s) {
        return s.PartCount() == 1 ? s.Parts().front().get() : nullptr;
    };
    const Bytes* asReceived = onlyPart(plain[0]->ReadyStream);
    const Bytes* small = onlyPart(mobile[0]->ReadyStream);
    ASSERT_NE(asReceived, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(asReceived, small);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(onlyPart(plain[i]->ReadyStream), asReceived);
        EXPECT_EQ(onlyPart(busy[i]->BacklogStream), asReceived);
        EXPECT_EQ(onlyPart(mobile[i]->ReadyStream), small);
    }
}

TEST_F(MediaTest, MobileViewerHeightIsIgnored) {
    auto viewer = Viewer(1, 5, true, 640, 100);
    Dispatch({LiveFrame(5, Picture(), "t")});
    EXPECT_EQ(PictureSizeIn(viewer->ReadyStream.Joined(), kLivePictureSizeOffset),
              std::make_pair(640, 480));
}

TEST_F(MediaTest, BusyViewerKeepsTheNewestFrameAndBusyListenerUpToSixteenParts) {
    auto viewer = Viewer(1, 5);
    viewer->Waiting = false;
    auto listener = tables.AddSoundUser(2, 2);
    std::vector<Bytes> frames, sounds;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(LiveFrame(5, Picture(), "t" + std::to_string(i)));
        sounds.push_back(Sound(2, "pcm" + std::to_string(i)));
        Dispatch({frames.back(), sounds.back()});
    }
    EXPECT_EQ(viewer->BacklogStream, Parts({frames[2]}));
    EXPECT_EQ(viewer->BacklogCount, 1);
    EXPECT_TRUE(viewer->ReadyStream.empty());
    EXPECT_EQ(listener->BacklogStream, Parts({sounds[0], sounds[1], sounds[2]}));
    EXPECT_EQ(listener->BacklogCount, 3);

    for (int i = 3; i < 17; ++i) {
        sounds.push_back(Sound(2, "pcm" + std::to_string(i)));
        Dispatch({sounds.back()});
    }
    EXPECT_EQ(listener->BacklogCount, kSoundBacklogLimit);
    Bytes sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += Parts({sounds[i]});
    EXPECT_EQ(listener->BacklogStream, sixteen); // the 17th was dropped

    // Ready again: the backlog goes first, then the new part; a viewer gets the new frame only.
    listener->Waiting = true;
    viewer->Waiting = true;
    const Bytes sound = Sound(2, "later"), frame = LiveFrame(5, Picture(), "later");
    Dispatch({frame, sound});
    EXPECT_EQ(listener->ReadyStream, sixteen + Parts({sound}));
    EXPECT_EQ(listener->BacklogCount, 0);
    EXPECT_TRUE(listener->BacklogStream.empty());
    EXPECT_EQ(viewer->ReadyStream, Parts({frame}));
    EXPECT_TRUE(viewer->BacklogStream.empty());
    EXPECT_EQ(viewer->BacklogCount, 0);
}

TEST_F(MediaTest, SoundGoesToTheFirstListenerOfTheMicrophoneOnly) {
    auto first = tables.AddSoundUser(1, 2);
    auto second = tables.AddSoundUser(2, 2);
    first->Waiting = second->Waiting = true;
    const Bytes sound = Sound(2, "samples");
    Dispatch({sound, Sound(3, "nobody")});
    EXPECT_EQ(first->ReadyStream, Parts({sound}));
    EXPECT_TRUE(second->ReadyStream.empty());
    EXPECT_TRUE(second->BacklogStream.empty());
}

TEST_F(MediaTest, ArchiveFramesOfKindsWithoutPictureReachMobileViewersUnchanged) {
    auto session = tables.AddArchiveUser(7, 1, 3, 0);
    auto sameId = tables.AddArchiveUser(7, 2, 3, 0);
    session->Mobile = true;
    session->Width = 320;
    const Bytes kind1 = ArchiveFrame(7, 1, "not a picture");
    const Bytes kind10 = ArchiveFrame(7, 10, Picture());
    const Bytes kind2 = ArchiveFrame(7, 2, Picture());
    Dispatch({kind1, kind10, kind2});
    EXPECT_EQ(session->BacklogStream,
              Parts({kind1, kind10, SmallRecord(kind2, kArchivePictureSizeOffset, 320)}));
    EXPECT_TRUE(sameId->BacklogStream.empty());

    session->Waiting = true;
    const Bytes next = ArchiveFrame(7, 1, "x");
    Dispatch({next, ArchiveFrame(8, 1, "for nobody")});
    EXPECT_EQ(session->ReadyStream,
              Parts({kind1, kind10, SmallRecord(kind2, kArchivePictureSizeOffset, 320), next}));
    EXPECT_TRUE(session->BacklogStream.empty());
}

TEST_F(MediaTest, PictureThatDoesNotDecodeEndsThePacket) {
    auto viewer = Viewer(1, 5); // would get the record untouched, yet gets nothing
    auto listener = tables.AddSoundUser(2, 2);
    listener->Waiting = true;
    Dispatch({LiveFrame(5, "not a jpeg at all", "t"), Sound(2, "after")});
    EXPECT_TRUE(viewer->ReadyStream.empty());
    EXPECT_TRUE(listener->ReadyStream.empty());

    Bytes truncated = Picture();
    truncated.resize(truncated.size() / 2);
    Dispatch({ArchiveFrame(7, 5, truncated), Sound(2, "after")});
    EXPECT_TRUE(listener->ReadyStream.empty());

    const Bytes sound = Sound(2, "delivered");
    Dispatch({Sound(2, "first"), ArchiveFrame(7, 1, "data is not decoded"), sound});
    EXPECT_EQ(listener->ReadyStream, Parts({Sound(2, "first")}));
    EXPECT_EQ(listener->BacklogStream, Parts({sound}));
}

// Frames that end their packet are checked on their camera's lane while the link is read on;
// a frame inside a packet is delivered at once, after the ones still on the lane. Either
// way a viewer gets its camera's pictures in the order they came, and a frame that does not
// decode reaches nobody.
TEST_F(MediaTest, ACamerasFramesReachItsViewerInOrderWhetherPassedOnOrDeliveredAtOnce) {
    auto viewer = Viewer(1, 5);
    std::map<Bytes, int> numberOf;
    std::vector<Bytes> packets;
    constexpr int kFrames = 120;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = LiveFrame(5, Picture(), "t" + std::to_string(i));
        numberOf[Parts({frame})] = i;
        if (i % 10 == 3) {
            ++i; // two frames in one packet: the first is delivered at once
            const Bytes next = LiveFrame(5, Picture(), "t" + std::to_string(i));
            numberOf[Parts({next})] = i;
            packets.push_back(test::SealedAnswer({frame, next}));
        } else {
            packets.push_back(test::SealedAnswer({frame}));
        }
        if (i % 25 == 7) // never delivered, and no obstacle to the frames after it
            packets.push_back(test::SealedAnswer({LiveFrame(5, "not a picture", "bad")}));
    }

    // Takes the parts as a viewer's stream does, while the frames are dispatched: what was
    // handed over, then the newest picture that came while it was busy (the backlog).
    std::vector<int> received;
    std::thread stream([&] {
        const auto take = [&](PartStream& parts) {
            for (const auto& part : parts.Parts()) {
                const auto found = numberOf.find(Bytes(*part));
                received.push_back(found == numberOf.end() ? -1 : found->second);
            }
            parts.clear();
        };
        while (received.empty() || received.back() != kFrames - 1) {
            if (!viewer->Signal->WaitFor(std::chrono::seconds(10)))
                return;
            LockGuard g(tables.CamUsers.Lock());
            take(viewer->ReadyStream);
            take(viewer->BacklogStream);
            viewer->BacklogCount = 0;
            viewer->Signal->Reset();
            viewer->Waiting = true;
        }
    });
    for (const Bytes& packet : packets)
        dispatcher.DispatchPacket(packet);
    dispatcher.WaitLiveFrames();
    stream.join();

    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), kFrames - 1);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_NE(received[i], -1) << "an unknown part";
        if (i > 0) {
            EXPECT_LT(received[i - 1], received[i]) << "out of order at " << i;
        }
    }
}

// What every record of a small crowd holds after a run of packets: viewers of cameras 5 (one
// waiting, one busy) and 6 (mobile), a listener, a journal reader and a registry entry
// waiting for an answer. Camera 9 has no viewer, and one wall tile whose schedule takes none
// of its frames.
struct CrowdOutcome {
    std::vector<Bytes> held;
    PictureWork work;
};

CrowdOutcome RunCrowd(const std::vector<Bytes>& packets) {
    ClientRegistry connections{[](unsigned, const std::string&) {}};
    SessionTables tables;
    DiagEcho echo;
    Dispatcher dispatcher{connections, tables, echo};
    const auto viewer = [&](std::int32_t thread, std::uint32_t cam, bool waiting) {
        auto user = tables.AddCamUser(thread, cam);
        user->Waiting = waiting;
        return user;
    };
    auto waiting = viewer(1, 5, true);
    auto busy = viewer(2, 5, false);
    auto mobile = viewer(3, 6, true);
    mobile->Mobile = true;
    mobile->Width = 160;
    auto listener = tables.AddSoundUser(4, 2);
    auto reader = tables.AddProtocolUser(7, 5, 0);
    const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    auto tile = tables.AddCamUser(8, 9);
    tile->Tile = WallTile{160, 120, TileSchedule(1)};
    tile->Tile->Schedule.Take(now); // its next picture is due in a second
    dispatcher.Media().UseFrameClock([now] { return now + std::chrono::milliseconds(10); });
    connections.AddConnection("10.0.0.1", "user");
    std::shared_ptr<Connection> entry;
    {
        LockGuard guard(connections.Lock());
        entry = connections.FindByAddressLocked("10.0.0.1");
        entry->ThreadId = 77;
        entry->Answer.Waiting = true;
    }
    for (const Bytes& packet : packets)
        dispatcher.DispatchPacket(packet);
    dispatcher.WaitLiveFrames();

    CrowdOutcome out;
    out.work = dispatcher.Media().Work();
    for (const HandOver* slot : std::initializer_list<const HandOver*>{
             waiting.get(), busy.get(), mobile.get(), listener.get(), reader.get(), tile.get(),
             &entry->Answer, &entry->State}) {
        out.held.push_back(slot->ReadyStream.Joined());
        out.held.push_back(slot->BacklogStream.Joined());
        out.held.push_back(std::to_string(slot->BacklogCount) + (slot->Waiting ? "w" : "-") +
                           (slot->Signal->IsSet() ? "s" : "-"));
    }
    return out;
}

// A live frame that nobody takes and that ends its packet: whether its picture decodes changes
// nothing for anyone, before it in the packet or in later packets. (Inside a packet the
// verdict ends the walk: PictureThatDoesNotDecodeEndsThePacket.)
TEST_F(MediaTest, TheVerdictOnAFrameNobodyTakesAtThePacketsEndChangesNothing) {
    const auto run = [&](std::string_view lastPicture) {
        const Bytes untaken = LiveFrame(9, lastPicture, "untaken");
        return RunCrowd({
            test::SealedAnswer({Sound(2, "a"), LiveFrame(6, Picture(), "m1"),
                                LiveFrame(5, Picture(), "f1"), Journal(7, "j1"), untaken}),
            test::SealedAnswer({untaken}),
            test::SealedAnswer({RecordWriter(11, 77).Opaque(8).Get(),
                                RecordWriter(18, 0).U32(3).Opaque(12).Get(), untaken}),
            test::SealedAnswer({LiveFrame(5, Picture(), "f2"), Sound(2, "b"),
                                LiveFrame(6, Picture(), "m2"), Journal(7, "j2")}),
        });
    };
    Bytes truncated = Picture();
    truncated.resize(truncated.size() / 2);
    const CrowdOutcome whole = run(Picture());
    EXPECT_FALSE(whole.held[0].empty()); // the crowd did receive
    EXPECT_FALSE(whole.held[6].empty());
    for (const std::string_view broken :
         {std::string_view("not a jpeg at all"), std::string_view(truncated)}) {
        EXPECT_TRUE(whole.held == run(broken).held) << "picture of " << broken.size() << " bytes";
    }
    // So the untaken frames are not looked at: camera 5's frames are checked, camera 6's
    // decoded for the mobile viewer, camera 9's three neither checked nor decoded.
    EXPECT_EQ(whole.work.checks, 2u);
    EXPECT_EQ(whole.work.decodes, 2u);
    EXPECT_EQ(whole.work.scaledDecodes, 0u);
    EXPECT_EQ(whole.work.tilePictures, 0u);
}

// A wall tile: a record of the wall's connection for one camera, with the tile's size and rate.
std::shared_ptr<CamUser> AddTile(SessionTables& tables, std::int32_t thread, std::uint32_t cam,
                                 std::uint16_t width, std::uint16_t height, int rate = 25) {
    auto tile = tables.AddCamUser(thread, cam);
    LockGuard guard(tables.CamUsers.Lock());
    tile->Tile = WallTile{width, height, TileSchedule(rate)};
    return tile;
}

// The tile part a frame's picture gives: decoded at 1/denominator, fitted, encoded.
Bytes ExpectedTilePart(std::uint32_t cam, std::string_view picture, int denominator,
                       PictureSize fitted) {
    JpegCodec codec;
    Bitmap scaled, scratch;
    EXPECT_TRUE(codec.DecodeScaled(picture, denominator, scaled));
    return TilePart(cam, EncodeTile(codec, scaled, fitted, scratch));
}

// The picture inside a tile part and its size.
PictureSize TilePictureSize(const PartStream& stream) {
    const Bytes part = stream.Joined();
    const std::size_t head = part.find("\r\n\r\n");
    Bitmap decoded;
    EXPECT_TRUE(JpegCodec().Decode(std::string_view(part).substr(head + 4), decoded));
    return {decoded.width, decoded.height};
}

TEST_F(MediaTest, WallTilesGetTheFrameFittedToTheirSizeMadeOncePerSize) {
    std::atomic<long> nowS{3600}; // a second between frames: every tile takes every frame
    dispatcher.Media().UseFrameClock(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(nowS++)); });
    auto a = AddTile(tables, 1, 5, 160, 120);
    auto b = AddTile(tables, 2, 5, 160, 120);  // another wall, the same size
    auto c = AddTile(tables, 3, 5, 200, 100);  // 133 x 100 from the same 1/4 decode
    auto d = AddTile(tables, 4, 5, 1000, 900); // the 640 x 480 picture fits as it is
    auto otherCamera = AddTile(tables, 1, 6, 160, 120);
    auto plain = Viewer(5, 5);
    const Bytes record = LiveFrame(5, Picture(), "t1");
    Dispatch({record});

    const Bytes quarter = ExpectedTilePart(5, Picture(), 4, {160, 120});
    EXPECT_EQ(a->ReadyStream, quarter);
    ASSERT_EQ(a->ReadyStream.PartCount(), 1u);
    ASSERT_EQ(b->ReadyStream.PartCount(), 1u);
    EXPECT_EQ(a->ReadyStream.Parts()[0], b->ReadyStream.Parts()[0]); // one picture, shared
    EXPECT_TRUE(quarter.starts_with("--myboundary\r\nContent-Type: image/jpeg\r\nCamera: "
                                    "5\r\nContent-Length: "));
    EXPECT_EQ(TilePictureSize(a->ReadyStream), (PictureSize{160, 120}));
    EXPECT_EQ(c->ReadyStream, ExpectedTilePart(5, Picture(), 4, {133, 100}));
    EXPECT_EQ(TilePictureSize(c->ReadyStream), (PictureSize{133, 100}));
    EXPECT_EQ(d->ReadyStream, TilePart(5, Picture())); // the picture as sent
    for (const auto& tile : {a, b, c, d})
        EXPECT_TRUE(tile->Signal->IsSet());
    EXPECT_TRUE(otherCamera->ReadyStream.empty());
    EXPECT_FALSE(otherCamera->Signal->IsSet());
    EXPECT_EQ(plain->ReadyStream, Parts({record}));

    PictureWork work = dispatcher.Media().Work();
    EXPECT_EQ(work.scaledDecodes, 1u); // both sizes from one decode at 1/4
    EXPECT_EQ(work.tilePictures, 3u);
    EXPECT_EQ(work.checks, 0u); // the decode gave the verdict

    // Newest wins: the next frame replaces what the tiles' stream has not taken.
    Dispatch({LiveFrame(5, JpegCodec().Encode(CameraLikePicture(640, 480, 9), 80), "t2")});
    EXPECT_EQ(a->ReadyStream.PartCount(), 1u);
    EXPECT_NE(a->ReadyStream, quarter);
    // A frame that does not decode reaches no tile and leaves their pictures alone.
    const Bytes held = a->ReadyStream.Joined();
    Dispatch({LiveFrame(5, Picture().substr(0, Picture().size() / 2), "t3")});
    EXPECT_EQ(a->ReadyStream, held);
    EXPECT_EQ(dispatcher.Media().Work().scaledDecodes, 3u); // tried, and refused
    Dispatch({LiveFrame(5, "not a picture", "t4")});
    EXPECT_EQ(a->ReadyStream, held);
}

// A tile takes its rate's share of the frames, and only those are decoded; frames nobody
// takes are not even checked when they end their packet, and are checked inside one (the
// walk needs their verdict).
TEST_F(MediaTest, ATileTakesFramesByItsRateAndOnlyThoseAreDecoded) {
    std::atomic<long> nowMs{3'600'000};
    dispatcher.Media().UseFrameClock([&] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    });
    auto tile = AddTile(tables, 1, 5, 160, 120, 5);
    int pictures = 0;
    for (int i = 0; i < 50; ++i) { // two seconds at 25 frames a second
        nowMs += 40;
        Dispatch({LiveFrame(5, Picture(), "t" + std::to_string(i))});
        LockGuard guard(tables.CamUsers.Lock());
        if (!tile->ReadyStream.empty())
            ++pictures;
        tile->ReadyStream.clear();
    }
    EXPECT_EQ(pictures, 11); // the first frame, then five a second
    PictureWork work = dispatcher.Media().Work();
    EXPECT_EQ(work.scaledDecodes, 11u);
    EXPECT_EQ(work.tilePictures, 11u);
    EXPECT_EQ(work.checks, 0u);
    EXPECT_EQ(work.decodes, 0u);

    // Inside a packet an untaken frame is checked, and a broken one still ends the walk.
    auto listener = tables.AddSoundUser(2, 2);
    listener->Waiting = true;
    nowMs += 1;
    Dispatch({LiveFrame(5, Picture(), "inside"), Sound(2, "s")});
    EXPECT_EQ(dispatcher.Media().Work().checks, 1u);
    EXPECT_EQ(listener->ReadyStream, Parts({Sound(2, "s")}));
    nowMs += 1;
    listener->ReadyStream.clear();
    listener->Waiting = true;
    Dispatch({LiveFrame(5, "broken", "inside"), Sound(2, "lost")});
    EXPECT_TRUE(listener->ReadyStream.empty());
    EXPECT_EQ(dispatcher.Media().Work().scaledDecodes, 11u);
}

TEST_F(MediaTest, JournalPartsGoToTheReaderOfTheSession) {
    auto reader = tables.AddProtocolUser(4, 1, 0);
    const Bytes a = Journal(4, "first"), b = Journal(4, "second");
    Dispatch({a, Journal(7, "for nobody"), b});
    EXPECT_EQ(reader->BacklogStream, Parts({a, b}));
    reader->Waiting = true;
    const Bytes c = Journal(4, "third");
    Dispatch({c});
    EXPECT_EQ(reader->ReadyStream, Parts({a, b, c}));
    EXPECT_TRUE(reader->Signal->IsSet());
}

TEST_F(MediaTest, JournalBacklogIsBoundedOldestFirstByPartsAndBytes) {
    auto reader = tables.AddProtocolUser(4, 1, 0);
    const std::size_t extra = 10;
    std::vector<Bytes> all;
    for (std::size_t i = 0; i < kJournalBacklogMaxParts + extra; ++i)
        all.push_back(Journal(4, "record " + std::to_string(i)));
    Dispatch(all);
    EXPECT_EQ(reader->BacklogStream, PartsOf(std::vector<Bytes>(all.begin() + extra, all.end())));
    EXPECT_EQ(reader->BacklogStream.PartCount(), kJournalBacklogMaxParts);

    // Large records: bounded by bytes, the newest kept whole and in order.
    const Bytes big(8u * 1024 * 1024, 'j');
    std::vector<Bytes> large;
    for (int i = 0; i < 6; ++i)
        large.push_back(Journal(4, std::to_string(i) + big));
    Dispatch(large);
    EXPECT_LE(reader->BacklogStream.size(), kJournalBacklogMaxBytes);
    EXPECT_EQ(reader->BacklogStream, PartsOf({large[3], large[4], large[5]}));

    // A waiting reader gets the backlog ahead of the new record, nothing lost in between.
    reader->Waiting = true;
    const Bytes last = Journal(4, "last");
    Dispatch({last});
    EXPECT_EQ(reader->ReadyStream, PartsOf({large[3], large[4], large[5], last}));
    EXPECT_TRUE(reader->BacklogStream.empty());
}

TEST_F(MediaTest, ArchiveBacklogIsBoundedOldestFirst) {
    auto session = tables.AddArchiveUser(7, 1, 3, 0);
    std::vector<Bytes> parts;
    for (int i = 0; i < 70; ++i) {
        parts.push_back(MultipartPart(ArchiveFrame(7, 1, "frame " + std::to_string(i))));
        Dispatch({ArchiveFrame(7, 1, "frame " + std::to_string(i))});
    }
    Bytes newest;
    for (std::size_t i = parts.size() - kArchiveBacklogMaxParts; i < parts.size(); ++i)
        newest += parts[i];
    EXPECT_EQ(session->BacklogStream, newest);
    EXPECT_EQ(session->BacklogCount, static_cast<std::int16_t>(kArchiveBacklogMaxParts));

    // The HTTP side takes the backlog; counting starts afresh.
    session->BacklogStream.clear();
    const Bytes one = ArchiveFrame(7, 1, "after");
    Dispatch({one});
    EXPECT_EQ(session->BacklogStream, Parts({one}));
    EXPECT_EQ(session->BacklogStream.PartCount(), 1u);

    // Large parts: bounded by bytes.
    const std::size_t big = 3u * 1024 * 1024;
    for (int i = 0; i < 15; ++i)
        Dispatch({ArchiveFrame(7, 1, std::string(big, static_cast<char>('a' + i)))});
    EXPECT_LE(session->BacklogStream.size(), kArchiveBacklogMaxBytes);
    EXPECT_EQ(session->BacklogStream.PartCount(), kArchiveBacklogMaxBytes / (big + 200));
    EXPECT_EQ(session->BacklogStream.Joined().back(), 'a' + 14); // the newest part is there
}

TEST_F(MediaTest, BusyTableLockCostsThatAnswerOnlyForThatTable) {
    auto viewer = Viewer(1, 5);
    auto listener = tables.AddSoundUser(2, 2);
    listener->Waiting = true;

    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    std::thread holder([&] {
        LockGuard table(tables.CamUsers.Lock());
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    const Bytes sound = Sound(2, "still delivered");
    Dispatch({LiveFrame(5, Picture(), "lost"), sound});
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();

    EXPECT_TRUE(viewer->ReadyStream.empty());
    EXPECT_TRUE(viewer->BacklogStream.empty());
    EXPECT_EQ(listener->ReadyStream, Parts({sound}));
}

} // namespace
} // namespace pellmar
