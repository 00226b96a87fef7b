// The dispatcher's side of live video, in process: one camera frame delivered to its viewers
// as the link's packets come, again and again, with every viewer waiting (as a stream that
// keeps up). Prints per case the main thread's time per frame and how long the live viewers'
// table lock was held per hold (two holds a frame: the look-up of mobile widths and the
// hand-over), median and longest. The small pictures of mobile viewers are made between the
// two holds, so the lock figures stay small however many there are.
//   delivery_bench [picture.jpg] [frames]   (default: the busy 1080p picture, 200 frames)
#include "bench/common/BusyPicture.h"
#include "gateway/sessions/MediaDelivery.h"
#include "gateway/wire/AnswerReader.h"
#include "gateway/wire/Packet.h"
#include "support/Records.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace pellmar;
using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    int plain;
    int mobile;
    std::uint16_t width;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The holds the delivery reports, added up (from the main thread and the frame lanes).
struct HoldTotals {
    std::atomic<std::uint64_t> holds{0};
    std::atomic<std::int64_t> totalNs{0};
    std::atomic<std::int64_t> longestNs{0};

    void Add(std::chrono::nanoseconds held) {
        ++holds;
        totalNs += held.count();
        std::int64_t longest = longestNs.load();
        while (held.count() > longest && !longestNs.compare_exchange_weak(longest, held.count())) {
        }
    }
};

void Run(const Case& c, const Bytes& packet, int frames) {
    SessionTables tables;
    MediaDelivery media(tables);
    HoldTotals held;
    media.ObserveLiveLockHolds([&held](std::chrono::nanoseconds d) { held.Add(d); });
    std::vector<std::shared_ptr<CamUser>> viewers;
    for (int i = 0; i < c.plain + c.mobile; ++i) {
        auto user = std::make_shared<CamUser>();
        user->ThreadId = i + 1;
        user->CamNumber = 1;
        user->Mobile = i >= c.plain;
        user->Width = user->Mobile ? c.width : 0;
        user->Waiting = true;
        viewers.push_back(tables.CamUsers.Add(user));
    }
    const std::uint32_t length = GetU32(packet, kLengthOffset);
    const RecordRead read = ReadAnswerRecord(packet, kPacketHeadSize, length - kMinPacketLength);
    if (!read.record)
        throw std::runtime_error("the frame packet does not read");
    std::vector<double> perFrame;
    std::vector<double> holds;
    for (int f = 0; f < frames; ++f) {
        const std::uint64_t holdsBefore = held.holds;
        const std::int64_t nsBefore = held.totalNs;
        const auto start = Clock::now();
        if (!media.DeliverLiveFrame(packet, *read.record))
            throw std::runtime_error("the frame was refused");
        perFrame.push_back(Ms(Clock::now() - start));
        if (held.holds > holdsBefore)
            holds.push_back(static_cast<double>(held.totalNs - nsBefore) / 1e6 /
                            static_cast<double>(held.holds - holdsBefore));
        // Each stream takes its part and waits again.
        LockGuard guard(tables.CamUsers.Lock());
        for (auto& v : viewers) {
            v->ReadyStream.clear();
            v->Waiting = true;
            v->Signal->Reset();
        }
    }
    std::printf("%-28s main thread %.3f ms/frame (median)   lock held per hold: median %.4f ms, "
                "longest %.4f ms\n",
                c.name, Median(perFrame), Median(holds), static_cast<double>(held.longestNs) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Bytes picture = argc > 1 ? bench::ReadPictureFile(argv[1]) : bench::BusyPicture();
        const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
        const Bytes record = test::RecordWriter(3, 0)
                                 .U32(1)
                                 .Opaque(16)
                                 .Block("Cam1")
                                 .U32(static_cast<std::uint32_t>(picture.size()))
                                 .Raw(picture)
                                 .Block("12:00:00");
        const Bytes packet = test::SealedAnswer({record});
        std::printf("picture %zu bytes, %d frames per case\n", picture.size(), frames);
        const Case cases[] = {
            {"10 viewers", 10, 0, 0},
            {"100 viewers", 100, 0, 0},
            {"10 mobile at width 640", 0, 10, 640},
            {"100 viewers + 10 mobile", 100, 10, 640},
        };
        for (const auto& c : cases)
            Run(c, packet, frames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "delivery_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
