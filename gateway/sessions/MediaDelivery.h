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
// Camera wall tiles (WallTile.h) take a frame by their schedule; a frame a tile takes is
// decoded at the scale its tile size needs (JPEGResize.h), and one picture per tile size is
// made and shared by every tile of that size. A scaled decode gives the frame's verdict as a
// check would, so a frame that is decoded for anyone is not checked as well. A frame that no
// viewer or tile takes and that ends its packet is not looked at: its verdict would change
// nothing (only the walk of a packet depends on it).
//
// A frame takes the table lock twice, each time for a short scan: once to learn which of the
// camera's viewers and tiles take it and what they need, then, with the pictures made, to hand
// the parts over. Each wait for the lock is at most kTableLockWait; when the lock cannot be
// had, that answer reaches nobody in that table.
//
// Live frames may be passed to the frame lanes (FrameLanes.h), which check and hand them
// over on threads of their own; everything else runs on the caller's thread, the main thread
// (its JPEG codec is not shared). The dispatcher owns one.
#pragma once
#include "gateway/sessions/FrameLanes.h"
#include "gateway/sessions/PartStream.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/wire/AnswerReader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace pellmar {

inline constexpr std::chrono::milliseconds kTableLockWait{5};

// Told how long a hand-over held a table's lock (benchmarks measure the lock with it). Called
// on the thread that held it, the main thread or a frame lane.
using LockHoldObserver = std::function<void(std::chrono::nanoseconds held)>;

// When a live frame came, for the tiles' schedules (tests give a clock of their own).
using FrameClock = std::function<std::chrono::steady_clock::time_point()>;

// The picture work done so far, for tests and benchmarks.
struct PictureWork {
    std::uint64_t checks = 0;        // JpegCodec::Check
    std::uint64_t decodes = 0;       // full decodes for mobile viewers and recorded video
    std::uint64_t scaledDecodes = 0; // decodes for wall tiles, one per frame and scale
    std::uint64_t tilePictures = 0;  // tile pictures made (rescaled and encoded, or as sent)
};

class MediaDelivery {
public:
    explicit MediaDelivery(SessionTables& tables,
                           std::size_t frameLanes = FrameLanes::DefaultCount());
    ~MediaDelivery();

    // `record` is an answer record of `packet` as ReadAnswerRecord read it. The frame
    // deliveries return false when a picture that must be a JPEG does not decode: the packet
    // is then malformed and its walk ends.
    //
    // A live frame delivered here is delivered on the caller's thread, after the frames of its
    // camera that were passed to the lanes before it.
    bool DeliverLiveFrame(std::string_view packet, const AnswerRecord& record);
    // Passes a live frame to its camera's lane and returns at once: for the last record of a
    // packet, whose verdict ends no walk. A frame that does not decode reaches nobody there.
    // The record is copied into its part first; `packet` may go when this returns.
    void PassLiveFrame(std::string_view packet, const AnswerRecord& record);
    // Returns once every live frame passed so far has been delivered or dropped.
    void WaitLiveFrames();
    bool DeliverArchiveFrame(std::string_view packet, const AnswerRecord& record);
    void DeliverLiveSound(std::string_view packet, const AnswerRecord& record);
    void DeliverJournalPart(std::string_view packet, const AnswerRecord& record);

    // Reports every hold of the live viewers' table lock to `observer`, which must be safe to
    // call from several threads at once. Set before the first frame.
    void ObserveLiveLockHolds(LockHoldObserver observer);
    // The clock the tiles' schedules read; steady_clock by default. Set before the first
    // frame; called from several threads.
    void UseFrameClock(FrameClock clock);

    PictureWork Work() const;

private:
    class FrameParts;
    struct WorkCounters {
        std::atomic<std::uint64_t> checks = 0, decodes = 0, scaledDecodes = 0, tilePictures = 0;
    };
    // Delivers a live frame with these tools; `asReceived` is the record's part when it was
    // already made. Without `verdictNeeded` (the frame ends its packet) a frame nobody takes
    // is not looked at and counts as whole.
    bool DeliverLive(FrameTools& tools, std::string_view record, const AnswerRecord& read,
                     SharedPart asReceived, bool verdictNeeded);

    SessionTables& tables_;
    FrameTools tools_; // the caller's: recorded video, and live frames delivered at once
    LockHoldObserver liveHoldObserver_;
    FrameClock clock_;
    WorkCounters work_;
    std::atomic<std::uint64_t> frameCount_ = 0; // live frames looked up, for TakenFrame
    FrameLanes lanes_;                          // last: its threads end before the rest goes
};

} // namespace pellmar
