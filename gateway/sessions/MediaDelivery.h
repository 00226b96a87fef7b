// Delivery of the Veltor server's streaming answers to the session tables: live frames
// (command 3) to every viewer of the camera, recorded-video frames (9) to the session,
// live sound (20) to the first listener of the microphone, journal parts (22) to the reader
// of the session. Each answer becomes a multipart part handed over by the table's rule.
//
// Frames are decoded once; a mobile viewer gets the record rewritten with a picture of its
// Width x (Width / 4 * 3) at quality 50. Viewers asking the same width share one encoding
// (the bytes would be identical); a width without a small picture (below 4, or beyond
// kMaxViewerWidth) gets the record unchanged.
//
// Each delivery holds exactly one table lock and waits at most kTableLockWait for it; when
// the lock cannot be had, that answer reaches nobody in that table. Main thread only (the
// JPEG codec is not shared); the dispatcher owns one.
#pragma once
#include "gateway/wire/AnswerReader.h"
#include "gateway/media/JpegCodec.h"
#include "gateway/sessions/SessionTables.h"

#include <chrono>
#include <string_view>

namespace pellmar {

inline constexpr std::chrono::milliseconds kTableLockWait{5};

class MediaDelivery {
public:
    explicit MediaDelivery(SessionTables& tables) : tables_(tables) {}

    // `record` is an answer record of `packet` as ReadAnswerRecord read it. The frame
    // deliveries return false when a picture that must be a JPEG does not decode: the packet
    // is then malformed and its walk ends.
    bool DeliverLiveFrame(std::string_view packet, const AnswerRecord& record);
    bool DeliverArchiveFrame(std::string_view packet, const AnswerRecord& record);
    void DeliverLiveSound(std::string_view packet, const AnswerRecord& record);
    void DeliverJournalPart(std::string_view packet, const AnswerRecord& record);

private:
    SessionTables& tables_;
    JpegCodec codec_;
    Bitmap decoded_; // the current frame's picture, reused from frame to frame
};

} // namespace pellmar
