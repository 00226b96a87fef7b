// The simulated Veltor server as one gateway connection sees it: answers each request and
// keeps the streams the requests started (live video for 1.5 s after each command 3, sound
// after each command 20, recorded video while command 9 keeps a session alive, state notices
// once a second after command 18), producing the answer records that are due. Every request
// is logged. Pure logic without sockets: the connection thread feeds requests and the time
// and writes out the packets returned.
#pragma once
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Requests.h"
#include "tools/veltor-sim/BundleCollector.h"
#include "tools/veltor-sim/SimContext.h"
#include "tools/veltor-sim/SoundTone.h"
#include "tools/veltor-sim/TestPicture.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pellmar {

// Records of one packet each.
using PacketRecords = std::vector<Bytes>;

// Every this many recorded frames one is of kind 1 and carries bytes that are not a picture.
constexpr std::uint32_t kDataFrameEvery = 25;
// Journal parts answered for each command 22.
constexpr int kJournalParts = 5;
// An Action of command 9 that stops a session on the applet's side; never sent to the server.
constexpr std::uint32_t kStopAction = 1000;

class SimSession {
public:
    using Time = std::chrono::steady_clock::time_point;

    SimSession(SimContext& context, int connection);

    // Logs the request and returns the packets to send at once. While the server is silent
    // nothing is answered and no stream starts.
    PacketRecords Handle(const RequestView& request, Time now);

    // Logs a verified packet that is not a request of the request table.
    void HandleUnreadable(std::string_view packet, Time now);

    // The stream records due by `now`, one packet each; streams that ran out are ended.
    PacketRecords Due(Time now);

    // When the next stream record falls due; nothing when no stream runs.
    std::optional<Time> NextDue() const;

private:
    struct LiveStream {
        std::int32_t requester = 0;
        Time until;
        Time next;
    };
    struct ArchiveStream {
        std::int32_t requester = 0;
        std::uint32_t camNumber = 0;
        std::uint32_t speed = 0;
        std::uint32_t year = 0, month = 0, day = 0;
        std::int64_t dayMilliseconds = 0; // the moment shown, within its day
        std::uint32_t frames = 0;
        Time until;
        Time next;
    };
    struct SoundStream {
        std::int32_t requester = 0;
        Time until;
        Time next;
        ToneGenerator tone;
    };

    void Log(const RequestView& request, Time now, bool malformed);
    void StartLive(const RequestView& request, Time now);
    void StartArchive(const RequestView& request, Time now);
    void StartSound(const RequestView& request, Time now);
    PacketRecords Journal(const RequestView& request) const;
    void CollectChunk(const RequestView& request);

    Bytes LiveFrame(std::uint32_t camNumber, const LiveStream& stream);
    Bytes ArchiveFrame(std::uint32_t id, ArchiveStream& stream);
    std::string TimeText() const;
    std::uint32_t Uptime(Time now) const;
    // Advances `next` by one period, or to now when the stream has fallen far behind.
    void Advance(Time& next, std::chrono::nanoseconds period, Time now) const;

    SimContext& context_;
    int connection_;
    std::chrono::nanoseconds framePeriod_;
    TestPictureRenderer renderer_;
    JpegCodec codec_;
    BundleCollector bundle_;

    std::map<std::uint32_t, LiveStream> live_;              // by CamNumber
    std::map<std::uint32_t, std::uint32_t> liveFrameCount_; // by CamNumber, never reset
    std::map<std::uint32_t, ArchiveStream> archive_;        // by session Id
    std::map<std::uint32_t, SoundStream> sound_;            // by MicNumber
    bool stateSubscribed_ = false;
    std::int32_t stateRequester_ = 0;
    Time nextState_;
    std::uint32_t stateCount_ = 0;
    std::uint32_t answerCount_ = 0;
};

} // namespace pellmar
