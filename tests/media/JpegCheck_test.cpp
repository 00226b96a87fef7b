// JpegCodec::Check against JpegCodec::Decode: over good pictures of every kind a camera sends
// and over the ways they arrive broken (cut short, bytes changed, segments lost, not JPEG at
// all, impossible sizes), Check's verdict must be Decode's, case for case.
#include "gateway/media/JpegCodec.h"
#include "gateway/media/ScanCheck.h"
#include "media/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <turbojpeg.h>
#include <vector>

using namespace pellmar;

namespace {

struct Case {
    std::string name;
    Bytes jpeg;
};

// Encodes with the TurboJPEG options JpegCodec::Encode does not offer.
Bytes EncodeWith(const Bitmap& picture, int subsampling, int quality, int flags = 0) {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, picture.pixels.data(), picture.width,
                               static_cast<int>(picture.Stride()), picture.height, TJPF_BGR,
                               &buffer, &size, subsampling, quality, flags);
    Bytes jpeg = rc == 0 ? Bytes(reinterpret_cast<const char*>(buffer), size) : Bytes();
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

// A four-colour-channel picture (the encoder writes it as YCCK).
Bytes EncodeCmyk(const Bitmap& picture) {
    std::vector<unsigned char> cmyk;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.Row(y) + x * 3;
            cmyk.insert(cmyk.end(), {static_cast<unsigned char>(255 - p[2]),
                                     static_cast<unsigned char>(255 - p[1]),
                                     static_cast<unsigned char>(255 - p[0]), 0});
        }
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, cmyk.data(), picture.width, picture.width * 4,
                               picture.height, TJPF_CMYK, &buffer, &size, TJSAMP_420, 85, 0);
    Bytes jpeg = rc == 0 ? Bytes(reinterpret_cast<const char*>(buffer), size) : Bytes();
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

// Sensor noise over the whole range: the entropy-coded data is most of the file.
Bitmap Noise(int width, int height) {
    Bitmap picture;
    picture.Resize(width, height);
    std::mt19937 random(7);
    for (auto& byte : picture.pixels)
        byte = static_cast<std::uint8_t>(random());
    return picture;
}

struct Segment {
    unsigned marker;
    std::size_t offset; // of the FF byte
    std::size_t length; // marker and payload
};

// The segments up to and including the first SOS; the entropy-coded data follows the last.
std::vector<Segment> HeadSegments(const Bytes& jpeg) {
    std::vector<Segment> segments{{0xD8, 0, 2}};
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const unsigned marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 |
                                        static_cast<unsigned char>(jpeg[at + 3]));
        segments.push_back({marker, at, length});
        at += length;
        if (marker == 0xDA)
            break;
    }
    return segments;
}

std::size_t HeadLength(const Bytes& jpeg) {
    const Segment last = HeadSegments(jpeg).back();
    return last.offset + last.length;
}

void PutSize(Bytes& jpeg, int width, int height) {
    for (const Segment& s : HeadSegments(jpeg))
        if (s.marker == 0xC0 || s.marker == 0xC1 || s.marker == 0xC2) {
            jpeg[s.offset + 5] = static_cast<char>(height >> 8);
            jpeg[s.offset + 6] = static_cast<char>(height & 0xFF);
            jpeg[s.offset + 7] = static_cast<char>(width >> 8);
            jpeg[s.offset + 8] = static_cast<char>(width & 0xFF);
        }
}

// A 4:2:0 picture with a restart marker after every MCU row. Each strip of one MCU row is
// encoded on its own with the same tables: its entropy-coded data starts from zero DC
// predictions and ends padded to a byte, which is what a restart interval is. The strips'
// data joined by RSTn markers behind the first strip's head (height patched, DRI added) make
// the whole picture.
Bytes WithRestartMarkers(const Bitmap& picture) {
    constexpr int kStrip = 16;
    JpegCodec codec;
    Bytes head;
    Bytes scans;
    for (int top = 0, n = 0; top < picture.height; top += kStrip, ++n) {
        Bitmap strip;
        strip.Resize(picture.width, kStrip);
        for (int y = 0; y < kStrip; ++y)
            std::copy_n(picture.Row(std::min(top + y, picture.height - 1)), picture.Stride(),
                        strip.Row(y));
        const Bytes jpeg = codec.Encode(strip, 80);
        const std::size_t headLength = HeadLength(jpeg);
        if (head.empty())
            head = jpeg.substr(0, headLength);
        else if (jpeg.substr(0, headLength) != head)
            return Bytes(); // tables differ: the strips cannot share one head
        else
            scans += Bytes{'\xFF', static_cast<char>(0xD0 + (n - 1) % 8)};
        scans += jpeg.substr(headLength, jpeg.size() - 2 - headLength);
    }
    PutSize(head, picture.width, (picture.height + kStrip - 1) / kStrip * kStrip);
    const int mcusPerRow = (picture.width + 15) / 16;
    const Bytes dri{'\xFF', '\xDD', '\x00', '\x04', '\x00', static_cast<char>(mcusPerRow)};
    head.insert(HeadSegments(head).back().offset, dri);
    return head + scans + "\xFF\xD9";
}

struct Picture {
    std::string kind;
    Bytes jpeg;
};

// Small pictures of every kind, so that thousands of broken copies decode in a few seconds.
const std::vector<Picture>& GoodPictures() {
    static const std::vector<Picture> pictures = [] {
        JpegCodec codec;
        const Bitmap scene = CameraLikePicture(96, 64, 3);
        return std::vector<Picture>{
            {"baseline 4:2:0", codec.Encode(scene, 80)},
            {"4:4:4", EncodeWith(scene, TJSAMP_444, 90)},
            {"grey", EncodeWith(scene, TJSAMP_GRAY, 75)},
            {"4:2:2 partial blocks", EncodeWith(CameraLikePicture(77, 45, 5), TJSAMP_422, 85)},
            {"progressive", EncodeWith(scene, TJSAMP_420, 80, TJFLAG_PROGRESSIVE)},
            {"restart markers", WithRestartMarkers(scene)},
            {"busy", EncodeWith(Noise(64, 48), TJSAMP_420, 98)},
            {"CMYK", EncodeCmyk(scene)},
        };
    }();
    return pictures;
}

// Runs Check, Decode and the scaled decodes (1/2, 1/4, 1/8) on every case with one codec, in
// turn, as the dispatcher's codec sees frame after frame; a new codec's Decode gives the
// verdict the case earns on its own, which all of them must give. The scan check, which lets Check
// skip the decoder, may call a case whole only when Decode takes it, unless the case breaks the
// codec's size limits, which Check applies before the scan check and the scan check does not know.
// Reports the counts and returns the number of cases Decode refused.
std::size_t ExpectSameVerdicts(const char* group, const std::vector<Case>& cases,
                               bool withinSizeLimits = true) {
    JpegCodec codec;
    std::size_t refused = 0, differing = 0, wholeByScan = 0;
    for (const Case& c : cases) {
        const bool checked = codec.Check(c.jpeg);
        Bitmap bitmap;
        const bool decoded = codec.Decode(c.jpeg, bitmap);
        const bool alone = JpegCodec().Decode(c.jpeg, bitmap);
        const bool whole = CheckPictureScan(c.jpeg) == ScanVerdict::Whole;
        // A wall tile's scaled decode stands in for the check of the frame it is made from.
        int scaledDiffers = 0;
        for (const int denominator : {2, 4, 8})
            if (codec.DecodeScaled(c.jpeg, denominator, bitmap) != alone)
                scaledDiffers = denominator;
        refused += alone ? 0 : 1;
        wholeByScan += whole ? 1 : 0;
        if ((checked != alone || decoded != alone || scaledDiffers ||
             (whole && !alone && withinSizeLimits)) &&
            ++differing <= 20)
            ADD_FAILURE() << group << ": " << c.name << ": Check says " << checked
                          << ", Decode says " << decoded << ", on its own " << alone
                          << ", the scan check says " << (whole ? "whole" : "unsure")
                          << (scaledDiffers ? ", differs at 1/" + std::to_string(scaledDiffers)
                                            : std::string());
    }
    EXPECT_EQ(differing, 0u) << group;
    std::printf("[ verdicts ] %s: %zu cases, %zu refused by Decode, %zu whole by the scan check\n",
                group, cases.size(), refused, wholeByScan);
    ::testing::Test::RecordProperty("cases", static_cast<int>(cases.size()));
    ::testing::Test::RecordProperty("refused", static_cast<int>(refused));
    return refused;
}

TEST(JpegCheck, GoodPicturesOfEveryKind) {
    std::vector<Case> cases;
    for (const Picture& p : GoodPictures()) {
        ASSERT_FALSE(p.jpeg.empty()) << p.kind;
        cases.push_back({p.kind, p.jpeg});
        // Bytes after the end of the picture are not looked at.
        cases.push_back({p.kind + " + trailing bytes", p.jpeg + "\x00\x01garbage"});
    }
    // The pictures arrive in changing sizes: the scratch bitmap follows.
    cases.push_back({"large baseline", JpegCodec().Encode(CameraLikePicture(1280, 720), 80)});
    cases.push_back({"tiny", EncodeWith(CameraLikePicture(1, 1), TJSAMP_444, 80)});
    cases.push_back({"grey 16384 wide", EncodeWith(CameraLikePicture(16384, 8), TJSAMP_GRAY, 50)});
    cases.push_back(cases.front());
    // Decode converts to BGR, which a four-channel picture cannot be: only those are refused.
    EXPECT_EQ(ExpectSameVerdicts("good pictures", cases), 2u);
}

// The scan check carries every sequential picture a camera sends, so that Check rarely needs
// the decoder; progressive and four-channel pictures are left to it.
TEST(JpegCheck, TheScanCheckFindsSequentialPicturesWhole) {
    for (const Picture& p : GoodPictures()) {
        const bool leftToDecoder = p.kind == "progressive" || p.kind == "CMYK";
        EXPECT_EQ(CheckPictureScan(p.jpeg),
                  leftToDecoder ? ScanVerdict::Unsure : ScanVerdict::Whole)
            << p.kind;
    }
    EXPECT_EQ(CheckPictureScan(JpegCodec().Encode(CameraLikePicture(1920, 1080), 80)),
              ScanVerdict::Whole);
}

// Endings the decoder may take or refuse by how far it had read ahead are never the scan
// check's to judge; Check still gives Decode's verdict on each.
TEST(JpegCheck, TheScanCheckLeavesUnusualEndingsToTheDecoder) {
    const Bytes good = GoodPictures().front().jpeg;
    const Bytes body = good.substr(0, good.size() - 2); // without EOI
    const Bytes restarts = WithRestartMarkers(CameraLikePicture(96, 64, 3));
    ASSERT_FALSE(restarts.empty());
    const std::size_t rst = restarts.find("\xFF\xD0");
    ASSERT_NE(rst, Bytes::npos);
    Bytes renumbered = restarts;
    renumbered[rst + 1] = '\xD1';
    Bytes extraBeforeRestart = restarts;
    extraBeforeRestart.insert(rst, "\x55");
    const std::vector<Case> cases = {
        {"a data byte before EOI", body + "\x55\xFF\xD9"},
        {"a data byte FF before EOI", body + "\xFF\x00\xFF\xD9"},
        {"fill bytes before EOI", body + "\xFF\xFF\xFF\xD9"},
        {"another marker instead of EOI", body + "\xFF\xFE\x00\x02\xFF\xD9"},
        {"EOI missing", body},
        {"restart marker out of turn", renumbered},
        {"a data byte before a restart marker", extraBeforeRestart},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPictureScan(c.jpeg), ScanVerdict::Unsure) << c.name;
    ExpectSameVerdicts("unusual endings", cases);
}

TEST(JpegCheck, PicturesCutShort) {
    std::vector<Case> cases;
    for (const Picture& p : GoodPictures()) {
        const std::size_t size = p.jpeg.size(), head = HeadLength(p.jpeg);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at <= head; at += 5)
            cuts.push_back(at); // in the head, through every table
        for (int i = 1; i <= 60; ++i)
            cuts.push_back(head + (size - head) * i / 61); // through the entropy-coded data
        for (std::size_t end : {1, 2, 3, 4, 7})
            cuts.push_back(size - end); // at the end: EOI lost
        for (std::size_t at : cuts)
            cases.push_back({p.kind + " cut at " + std::to_string(at), p.jpeg.substr(0, at)});
    }
    // A picture cut anywhere before its end is never whole.
    EXPECT_EQ(ExpectSameVerdicts("cut short", cases), cases.size());
}

TEST(JpegCheck, PicturesWithAByteChanged) {
    std::vector<Case> cases;
    const auto change = [&](const Picture& p, std::size_t at, int how) {
        Bytes jpeg = p.jpeg;
        const auto byte = static_cast<unsigned char>(jpeg[at]);
        const unsigned char changed = how == 0   ? byte ^ 0xFF
                                      : how == 1 ? byte ^ 0x01
                                      : how == 2 ? byte ^ 0x80
                                                 : 0xFF;
        if (changed == byte)
            return;
        jpeg[at] = static_cast<char>(changed);
        cases.push_back(
            {p.kind + " byte " + std::to_string(at) + " way " + std::to_string(how), jpeg});
    };
    for (const Picture& p : GoodPictures()) {
        const std::size_t size = p.jpeg.size(), head = HeadLength(p.jpeg);
        // Every byte of the head: markers, lengths, sizes, sampling, tables.
        for (std::size_t at = 0; at < head; ++at)
            for (int how : {0, 1})
                change(p, at, how);
        // Spread over the entropy-coded data, and the last bytes.
        for (int i = 0; i < 80; ++i)
            for (int how : {0, 1, 2, 3})
                change(p, head + (size - head - 2) * i / 80, how);
        for (std::size_t end = 1; end <= 4; ++end)
            for (int how : {0, 1, 2, 3})
                change(p, size - end, how);
    }
    const std::size_t refused = ExpectSameVerdicts("one byte changed", cases);
    // Both verdicts occur: many changes leave a decodable picture (a table value, a
    // coefficient), many do not.
    EXPECT_GT(refused, cases.size() / 10);
    EXPECT_LT(refused, cases.size() * 9 / 10);
}

TEST(JpegCheck, PicturesMissingASegment) {
    std::vector<Case> cases;
    for (const Picture& p : GoodPictures()) {
        const auto cut = [&](const std::string& what, std::size_t at, std::size_t length) {
            Bytes jpeg = p.jpeg;
            jpeg.erase(at, length);
            cases.push_back({p.kind + " without " + what, jpeg});
        };
        int tables = 0;
        for (const Segment& s : HeadSegments(p.jpeg)) {
            const std::string name = s.marker == 0xD8                       ? "SOI"
                                     : s.marker == 0xC4                     ? "DHT"
                                     : s.marker == 0xDB                     ? "DQT"
                                     : s.marker == 0xDA                     ? "SOS"
                                     : s.marker == 0xDD                     ? "DRI"
                                     : s.marker >= 0xE0 && s.marker <= 0xEF ? "APP"
                                                                            : "SOF";
            cut(name + " #" + std::to_string(tables++), s.offset, s.length);
        }
        cut("EOI", p.jpeg.size() - 2, 2);
        // Later scans of a progressive picture, and the restart markers.
        for (std::size_t at = HeadLength(p.jpeg); at + 1 < p.jpeg.size(); ++at) {
            const auto marker = static_cast<unsigned char>(p.jpeg[at + 1]);
            if (static_cast<unsigned char>(p.jpeg[at]) != 0xFF)
                continue;
            if (marker >= 0xD0 && marker <= 0xD7)
                cut("RST at " + std::to_string(at), at, 2);
            else if (marker == 0xDA || marker == 0xC4)
                cut("a later segment at " + std::to_string(at), at,
                    2 + (static_cast<unsigned char>(p.jpeg[at + 2]) << 8 |
                         static_cast<unsigned char>(p.jpeg[at + 3])));
        }
    }
    ExpectSameVerdicts("segment missing", cases);
}

TEST(JpegCheck, BytesThatAreNoJpeg) {
    const Bytes good = GoodPictures().front().jpeg;
    std::mt19937 random(11);
    Bytes noise(4000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::vector<Case> cases = {
        {"empty", Bytes()},
        {"text", Bytes("HTTP/1.0 200 OK\r\n\r\nnot a picture")},
        {"zeros", Bytes(2000, '\0')},
        {"0xFF bytes", Bytes(2000, '\xFF')},
        {"noise", noise},
        {"noise after SOI", "\xFF\xD8" + noise},
        {"SOI alone", Bytes("\xFF\xD8", 2)},
        {"SOI EOI", Bytes("\xFF\xD8\xFF\xD9", 4)},
        {"PNG signature", Bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)},
        {"picture behind a prefix", "garbage" + good},
        {"head only", good.substr(0, HeadLength(good)) + "\xFF\xD9"},
        {"two heads", good.substr(0, HeadLength(good)) + good},
    };
    EXPECT_EQ(ExpectSameVerdicts("not JPEG", cases), cases.size());
}

TEST(JpegCheck, PicturesOfImpossibleSize) {
    struct Size {
        int width, height;
    };
    // Beyond the limits, zero, and within the limits but larger than the data.
    const Size sizes[] = {{0, 64},       {96, 0},        {16385, 64},  {96, 16385}, {65535, 65535},
                          {16384, 3052}, {16384, 16384}, {2000, 1500}, {97, 64},    {96, 65}};
    std::vector<Case> cases;
    for (const Picture& p : GoodPictures())
        for (const Size& s : sizes) {
            Bytes jpeg = p.jpeg;
            PutSize(jpeg, s.width, s.height);
            cases.push_back(
                {p.kind + " as " + std::to_string(s.width) + "x" + std::to_string(s.height), jpeg});
        }
    // A real picture one pixel wider than Decode takes.
    cases.push_back({"grey 16385 wide", EncodeWith(CameraLikePicture(16385, 8), TJSAMP_GRAY, 50)});
    EXPECT_EQ(ExpectSameVerdicts("impossible size", cases, false), cases.size());
}

} // namespace
