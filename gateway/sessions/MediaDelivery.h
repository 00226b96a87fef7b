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
// reaches nobody in that table.
//
// Live frames may be passed to the frame lanes (FrameLanes.h), which check and hand them
// over on threads of their own; everything else runs on the caller's thread, the main thread
// (its JPEG codec is not shared). The dispatcher owns one.
#pragma once
#include "gateway/wire/AnswerReader.h"
#include "gateway/sessions/FrameLanes.h"
#include "gateway/sessions/PartStream.h"
#include "gateway/sessions/SessionTables.h"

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

private:
    class FrameParts;
    // Delivers a live frame with these tools; `asReceived` is the record's part when it was
    // already made.
    bool DeliverLive(FrameTools& tools, std::string_view record, const AnswerRecord& read,
                     SharedPart asReceived);

    SessionTables& tables_;
    FrameTools tools_; // the caller's: recorded video, and live frames delivered at once
    LockHoldObserver liveHoldObserver_;
    FrameLanes lanes_; // last: its threads end before the rest goes
};

} // namespace pellmar
