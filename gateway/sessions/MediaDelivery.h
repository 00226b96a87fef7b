// Delivery of the Veltor server's streaming answers to the session tables: live frames
// (command 3) to every viewer of the camera, recorded-video frames (9) to the session,
// live sound (20) to the first listener of the microphone, journal parts (22) to the reader
// of the session. Each answer becomes a multipart part handed over by the table's rule.
//
// A frame is checked once (the cheapest decode that tells whether it is a whole JPEG) and
// fully decoded only when a mobile viewer needs a small picture: Width x (Width / 4 * 3) at
// quality 50. Viewers asking the same width share one encoding (the bytes would be
// identical); a width without a small picture (below 4, or beyond kMaxViewerWidth) gets the
// record unchanged. Every part is built once and shared by all viewers that get it.
//
// A frame takes the table lock twice, each time for a short scan: once to learn the widths
// of the camera's mobile viewers, then, with the small pictures made, to hand the parts over.
// Each wait for the lock is at most kTableLockWait; when the lock cannot be had, that answer
// reaches nobody in that table. Main thread only (the JPEG codec is not shared); the
// dispatcher owns one.
#pragma once
#include "gateway/wire/AnswerReader.h"
#include "gateway/media/JpegCodec.h"
#include "gateway/sessions/SessionTables.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pellmar {

inline constexpr std::chrono::milliseconds kTableLockWait{5};

// How long the delivery held a table's lock, for the benchmarks.
struct LockHoldTimes {
    std::uint64_t holds = 0;
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds longest{0};
    void Add(std::chrono::nanoseconds held);
};

class MediaDelivery {
public:
    explicit MediaDelivery(SessionTables& tables);
    ~MediaDelivery();

    // `record` is an answer record of `packet` as ReadAnswerRecord read it. The frame
    // deliveries return false when a picture that must be a JPEG does not decode: the packet
    // is then malformed and its walk ends.
    bool DeliverLiveFrame(std::string_view packet, const AnswerRecord& record);
    bool DeliverArchiveFrame(std::string_view packet, const AnswerRecord& record);
    void DeliverLiveSound(std::string_view packet, const AnswerRecord& record);
    void DeliverJournalPart(std::string_view packet, const AnswerRecord& record);

    // The holds of the live viewers' and recorded-video sessions' table locks so far.
    const LockHoldTimes& LiveLockHolds() const { return liveHolds_; }
    const LockHoldTimes& ArchiveLockHolds() const { return archiveHolds_; }

private:
    class FrameParts;
    void AddWidth(std::uint16_t width);

    SessionTables& tables_;
    JpegCodec codec_;
    Bitmap decoded_;                    // the current frame's picture, reused from frame to frame
    std::vector<std::uint16_t> widths_; // the current frame's mobile widths, reused likewise
    LockHoldTimes liveHolds_;
    LockHoldTimes archiveHolds_;
};

} // namespace pellmar
