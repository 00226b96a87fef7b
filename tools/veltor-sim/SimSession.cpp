/*
 * Plays the Veltor server for one connection: Handle answers each verified request at once or
 * records what it asks for, and Due later produces the stream records whose time has come. Live
 * video, recorded video and sound streams live in maps keyed by camera, session id and microphone,
 * each with its own requester, next-record time and end time that repeated requests push forward.
 * Due fills records and drops ended streams, and NextDue tells the caller when to call Due again.
 * The shared silent switch makes Handle answer nothing and Due drop every stream; all counts go to
 * the shared stats.
 */
#include "tools/veltor-sim/SimSession.h"

#include "gateway/wire/Packet.h"
#include "platform/Cp1251.h"
#include "tools/veltor-sim/AnswerRecords.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace pellmar {
namespace {

constexpr std::uint32_t kKeepAliveAction = 100;     // the gateway's keep-alive
constexpr std::uint32_t kFastKeepAliveAction = 200; // the keep-alive of a fast session
constexpr std::int64_t kDayMilliseconds = 86'400'000;
// A stream that has fallen further behind than this skips ahead instead of bursting.
constexpr auto kMaxLag = std::chrono::milliseconds(200);

// Pads to at least two digits: 5 gives "05" and 123 stays "123".
std::string TwoDigits(std::int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

// Gives day.month.year, so day 7, month 3 and year 2024 become "07.03.2024".
std::string DateText(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    return TwoDigits(day) + "." + TwoDigits(month) + "." + std::to_string(year);
}

// Milliseconds since midnight as hours, minutes and seconds: 45296000 gives "12:34:56"; the
// millisecond part is dropped.
std::string ClockText(std::int64_t dayMilliseconds) {
    const std::int64_t seconds = dayMilliseconds / 1000;
    return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
           TwoDigits(seconds % 60);
}

// Keeps the last six digits, zero-padded: frame 1234567 gives "#234567".
std::string FrameText(std::uint32_t frame) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06u", frame % 1000000);
    return text;
}

// The day after the given one, when it is a real calendar day; otherwise the same fields.
void NextDay(std::uint32_t& year, std::uint32_t& month, std::uint32_t& day) {
    // The fields go through std::chrono so month lengths and leap years are handled: 28.02.2023
    // becomes 01.03.2023 and 29.02.2024 becomes 01.03.2024.
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(month), std::chrono::day(day)};
    // An impossible date such as month 13 and any year above 9999 leave the fields as they are.
    if (!date.ok() || year > 9999)
        return;
    const std::chrono::year_month_day next{std::chrono::sys_days(date) + std::chrono::days(1)};
    year = static_cast<std::uint32_t>(static_cast<int>(next.year()));
    month = static_cast<unsigned>(next.month());
    day = static_cast<unsigned>(next.day());
}

// Cyrillic text of the journal parts, one per part; Journal indexes it by part number.
const char* const kJournalTexts[kJournalParts] = {
    "Камера 1: обнаружено движение", "Камера 2: потеря видеосигнала",
    "Вход оператора в систему",      "Микрофон 1: превышен уровень звука",
    "Архив: начата запись",
};

} // namespace

// framePeriod_ is the frame interval in nanoseconds: 25 fps gives 40000000 ns, the period Due uses
// to pace live and recorded frames.
SimSession::SimSession(SimContext& context, int connection)
    : context_(context), connection_(connection),
      framePeriod_(std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / context.options.fps))),
      renderer_(context.options.width, context.options.height) {}

// Every request, malformed ones included, becomes one log line and one count under its command;
// named fields are decoded only for requests that could be read.
void SimSession::Log(const RequestView& request, Time now, bool malformed) {
    LoggedRequest entry;
    entry.connection = connection_;
    entry.time =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - context_.started).count();
    entry.command = request.command;
    entry.requester = request.requester;
    entry.malformed = malformed;
    entry.payloadSize = request.payload.size();
    if (!malformed)
        entry.fields = RequestFields(request);
    context_.log.Add(entry);
    context_.stats.Update([&](SimCounters& c) { ++c.requests[request.command]; });
}

// Logs a packet that could not be read as a request; a packet shorter than head plus check byte is
// logged as command 0, requester 0 with an empty payload.
void SimSession::HandleUnreadable(std::string_view packet, Time now) {
    // A verified packet holds at least its head and check byte; read what record head is there.
    RequestView view{0, 0, {}};
    if (packet.size() >= kPayloadOffset + kCheckByteSize) {
        view.command = GetU16(packet, kCommandOffset);
        view.requester = static_cast<std::int32_t>(GetU32(packet, kRequesterOffset));
        view.payload =
            packet.substr(kPayloadOffset, packet.size() - kPayloadOffset - kCheckByteSize);
    }
    Log(view, now, true);
}

PacketRecords SimSession::Handle(const RequestView& request, Time now) {
    // Logging comes before the silent check, so requests are still recorded while the server sends
    // nothing.
    Log(request, now, false);
    if (context_.silent.load())
        return {};
    const SimOptions& o = context_.options;
    const std::uint16_t command = request.command;
    if (IsListCommand(command))
        return {ListAnswer(command, request.requester, o.cameras, o.microphones)};
    switch (command) {
    case kPingCommand:
        return {StatusAnswer(request.requester, Uptime(now))};
    // answerCount_ counts per session, so the first answer stream record carries 1, the next 2.
    case kAnswerStreamCommand:
        return {AnswerStreamRecord(request.requester, GetU32(request.payload, 0), ++answerCount_,
                                   TimeText())};
    // The first subscription makes a notice due at once; later ones only redirect notices to the
    // new requester and keep the schedule.
    case kStateStreamCommand:
        stateRequester_ = request.requester;
        if (!stateSubscribed_) {
            stateSubscribed_ = true;
            nextState_ = now;
        }
        return {};
    case kLiveVideoCommand:
        StartLive(request, now);
        return {};
    case kArchiveCommand:
        StartArchive(request, now);
        return {};
    case kLiveSoundCommand:
        StartSound(request, now);
        return {};
    case kJournalCommand:
        return Journal(request);
    case kFirstChunkCommand:
    case kMiddleChunkCommand:
    case kLastChunkCommand:
        CollectChunk(request);
        return {};
    default:
        return {}; // control commands 5, 6, 8 expect no answer
    }
}

// A camera number outside 1 to cameras is ignored. A new stream starts now; a repeat only updates
// the requester and pushes the end to now plus liveHold, so frames keep their pacing.
void SimSession::StartLive(const RequestView& request, Time now) {
    const std::uint32_t camNumber = GetU32(request.payload, 0);
    if (camNumber < 1 || camNumber > static_cast<std::uint32_t>(context_.options.cameras))
        return;
    auto [entry, added] = live_.try_emplace(camNumber);
    LiveStream& stream = entry->second;
    if (added)
        stream.next = now;
    stream.requester = request.requester;
    stream.until = now + context_.options.liveHold;
}

// Same rules as StartLive for microphones; a new stream gets a ToneGenerator made from its
// microphone number, and the requester and end set below overwrite the values given at creation.
void SimSession::StartSound(const RequestView& request, Time now) {
    const std::uint32_t micNumber = GetU32(request.payload, 0);
    if (micNumber < 1 || micNumber > static_cast<std::uint32_t>(context_.options.microphones))
        return;
    auto entry = sound_.find(micNumber);
    if (entry == sound_.end())
        entry = sound_
                    .emplace(micNumber,
                             SoundStream{0, now, now, ToneGenerator(static_cast<int>(micNumber))})
                    .first;
    entry->second.requester = request.requester;
    entry->second.until = now + context_.options.liveHold;
}

void SimSession::StartArchive(const RequestView& request, Time now) {
    const NamedFields fields = RequestFields(request);
    // A field missing from the request reads as 0.
    auto field = [&](std::string_view name) -> std::uint32_t {
        for (const auto& [key, value] : fields)
            if (key == name)
                return static_cast<std::uint32_t>(value);
        return 0;
    };
    const std::uint32_t action = field("action");
    const std::uint32_t camNumber = field("camNumber");
    // The stop action is the applet's business; a server that receives it ignores it.
    if (action == kStopAction || camNumber < 1 ||
        camNumber > static_cast<std::uint32_t>(context_.options.cameras))
        return;
    // Sessions are keyed by the request's id, so two ids on one camera play side by side; a
    // request without an id uses session 0.
    auto [entry, added] = archive_.try_emplace(field("id"));
    ArchiveStream& stream = entry->second;
    stream.requester = request.requester;
    stream.until = now + context_.options.archiveHold;
    // A keep-alive to an existing session only extends it by archiveHold; any other action, or a
    // first request, also resets camera, speed, date and time.
    const bool keepAlive = action == kKeepAliveAction || action == kFastKeepAliveAction;
    if (added || !keepAlive) {
        // A new session, or a new position, speed or action: play from the moment asked.
        stream.camNumber = camNumber;
        stream.speed = field("speed");
        stream.year = field("year");
        stream.month = field("month");
        stream.day = field("day");
        // The requested time in milliseconds since midnight, wrapped into one day: hour 25 gives
        // 90000000 % 86400000 = 3600000, which is 01:00:00.
        stream.dayMilliseconds = (static_cast<std::int64_t>(field("hour")) * 3600 +
                                  field("minute") * 60LL + field("second")) *
                                 1000 % kDayMilliseconds;
    }
    // Only a new session starts its frames now; a repositioned one keeps its pacing.
    if (added)
        stream.next = now;
}

PacketRecords SimSession::Journal(const RequestView& request) const {
    const NamedFields fields = RequestFields(request);
    auto field = [&](std::string_view name) -> std::uint32_t {
        for (const auto& [key, value] : fields)
            if (key == name)
                return static_cast<std::uint32_t>(value);
        return 0;
    };
    // All parts of one day in one packet, as a server answers a whole page at once.
    Bytes records;
    // Part i is stamped 8+2i hours, 7i minutes and 11i mod 60 seconds into the requested day, so
    // the last part (i = 4) reads 16:28:44.
    for (int i = 0; i < kJournalParts; ++i) {
        const JournalStamp stamp{field("year"),
                                 field("month"),
                                 field("day"),
                                 static_cast<std::uint32_t>(8 + 2 * i),
                                 static_cast<std::uint32_t>(7 * i),
                                 static_cast<std::uint32_t>(11 * i % 60),
                                 static_cast<std::uint32_t>(i + 1)};
        records += JournalRecord(request.requester, field("id"), stamp, kJournalTexts[i]);
    }
    context_.stats.Update([](SimCounters& c) { c.journalParts += kJournalParts; });
    return {records};
}

void SimSession::CollectChunk(const RequestView& request) {
    // bundle_.Add returns the bundles this chunk completed, possibly none; each is logged, counted
    // and reported on stderr with its error, if any, and its files with their sizes.
    for (ReceivedBundle& bundle : bundle_.Add(request)) {
        bundle.connection = connection_;
        context_.log.Add(bundle);
        context_.stats.Update([](SimCounters& c) { ++c.bundles; });
        std::string line =
            "veltor-sim: update bundle from connection " + std::to_string(connection_);
        if (!bundle.error.empty())
            line += " not usable: " + bundle.error;
        for (std::size_t i = 0; i < bundle.files.size(); ++i)
            line += (i ? ", " : ": ") + bundle.files[i].name + " (" +
                    std::to_string(bundle.files[i].size) + " bytes)";
        std::cerr << line << std::endl;
    }
}

std::string SimSession::TimeText() const {
    const LocalDateTime t = context_.clock.Now();
    return DateText(t.year, t.month, t.day) + " " +
           ClockText((t.hour * 3600LL + t.minute * 60 + t.second) * 1000);
}

// Whole seconds since the simulator started, truncated and narrowed to 32 bits.
std::uint32_t SimSession::Uptime(Time now) const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - context_.started).count());
}

// Steps the schedule by one period, but a stream more than kMaxLag behind jumps to now: with 40 ms
// frames, next at 1000 ms and now at 1500 ms, next becomes 1500 and Due sends one more frame
// instead of thirteen.
void SimSession::Advance(Time& next, std::chrono::nanoseconds period, Time now) const {
    next += period;
    if (next + kMaxLag < now)
        next = now;
}

Bytes SimSession::LiveFrame(std::uint32_t camNumber, const LiveStream& stream) {
    // Frame numbers count per camera across all of that camera's streams in this session, starting
    // from 1.
    const std::uint32_t frame = ++liveFrameCount_[camNumber];
    const LocalDateTime t = context_.clock.Now();
    const std::int64_t dayMs = (t.hour * 3600LL + t.minute * 60 + t.second) * 1000;
    // A supplied live picture is sent unchanged in every frame; otherwise each frame renders the
    // camera name, frame number and current clock and encodes it at the configured quality.
    if (!context_.livePicture.empty())
        return LiveFrameRecord(stream.requester, camNumber, frame,
                               static_cast<std::uint32_t>(dayMs), context_.livePicture, TimeText());
    const Bitmap& picture =
        renderer_.Render(static_cast<int>(camNumber), frame,
                         {"CAM " + std::to_string(camNumber), FrameText(frame), ClockText(dayMs)});
    const Bytes jpeg = codec_.Encode(picture, context_.options.quality);
    return LiveFrameRecord(stream.requester, camNumber, frame, static_cast<std::uint32_t>(dayMs),
                           jpeg, TimeText());
}

// Plays one step of a recorded session: builds the record for the current recorded moment, then
// moves that moment forward by one frame.
Bytes SimSession::ArchiveFrame(std::uint32_t id, ArchiveStream& s) {
    const std::uint32_t frame = ++s.frames;
    const ArchiveMoment moment{s.camNumber,
                               s.year,
                               s.month,
                               s.day,
                               static_cast<std::uint32_t>(s.dayMilliseconds / 3'600'000),
                               static_cast<std::uint32_t>(s.dayMilliseconds / 60'000 % 60),
                               static_cast<std::uint32_t>(s.dayMilliseconds / 1000 % 60),
                               static_cast<std::uint32_t>(s.dayMilliseconds % 1000),
                               s.speed};
    Bytes record;
    // Every kDataFrameEvery-th frame is a data frame with CP1251 text instead of a picture.
    if (frame % kDataFrameEvery == 0) {
        const std::string data = ToCp1251("Служебная запись кадра " + std::to_string(frame));
        record = ArchiveFrameRecord(s.requester, id, moment, kSimDataFrameKind, frame, data);
    } else {
        const Bitmap& picture =
            renderer_.Render(static_cast<int>(s.camNumber), frame,
                             {"REC CAM " + std::to_string(s.camNumber), FrameText(frame),
                              DateText(s.year, s.month, s.day), ClockText(s.dayMilliseconds)});
        record = ArchiveFrameRecord(s.requester, id, moment, kSimPictureFrameKind, frame,
                                    codec_.Encode(picture, context_.options.quality));
    }
    // The recorded clock moves by 1000 / fps ms, truncated: 25 fps gives 40 ms and 30 fps gives 33
    // ms per frame.
    s.dayMilliseconds += static_cast<std::int64_t>(1000 / context_.options.fps);
    // Passing midnight wraps the clock and moves the date to the next day through NextDay.
    if (s.dayMilliseconds >= kDayMilliseconds) {
        s.dayMilliseconds -= kDayMilliseconds;
        NextDay(s.year, s.month, s.day);
    }
    return record;
}

PacketRecords SimSession::Due(Time now) {
    PacketRecords packets;
    // While silent all streams are dropped, so clients must ask again afterwards; the state
    // schedule is only pushed ahead so notices resume one interval later and not as a burst.
    if (context_.silent.load()) {
        // A server gone silent drops its streams; subscribers keep their place.
        live_.clear();
        archive_.clear();
        sound_.clear();
        if (stateSubscribed_ && nextState_ <= now)
            nextState_ = now + context_.options.stateInterval;
        return packets;
    }
    std::uint64_t live = 0, archive = 0, sound = 0, states = 0;

    // Each stream sends every record due by now but none at or past its end, and a stream whose
    // end has come is erased after its last record.
    for (auto it = live_.begin(); it != live_.end();) {
        LiveStream& s = it->second;
        while (s.next <= now && s.next < s.until) {
            packets.push_back(LiveFrame(it->first, s));
            ++live;
            Advance(s.next, framePeriod_, now);
        }
        it = s.until <= now ? live_.erase(it) : std::next(it);
    }
    for (auto it = archive_.begin(); it != archive_.end();) {
        ArchiveStream& s = it->second;
        while (s.next <= now && s.next < s.until) {
            packets.push_back(ArchiveFrame(it->first, s));
            ++archive;
            Advance(s.next, framePeriod_, now);
        }
        it = s.until <= now ? archive_.erase(it) : std::next(it);
    }
    const auto block = context_.options.soundBlock;
    // Samples per block at kSoundRate: a 100 ms block carries a tenth of kSoundRate samples.
    const int samples = static_cast<int>(kSoundRate * block.count() / 1000);
    for (auto it = sound_.begin(); it != sound_.end();) {
        SoundStream& s = it->second;
        while (s.next <= now && s.next < s.until) {
            packets.push_back(SoundRecord(s.requester, it->first, s.tone.Next(samples)));
            ++sound;
            Advance(s.next, block, now);
        }
        it = s.until <= now ? sound_.erase(it) : std::next(it);
    }
    // At most one state notice per call; Advance then moves its time by one interval, or to now
    // when it lags.
    if (stateSubscribed_ && nextState_ <= now) {
        const SimOptions& o = context_.options;
        packets.push_back(StateNoticeRecord(stateRequester_, ++stateCount_, o.cameras,
                                            o.microphones, Uptime(now)));
        ++states;
        Advance(nextState_, o.stateInterval, now);
    }
    // Stats are taken under their lock only when something was sent.
    if (!packets.empty())
        context_.stats.Update([&](SimCounters& c) {
            c.liveFrames += live;
            c.archiveFrames += archive;
            c.soundBlocks += sound;
            c.stateNotices += states;
        });
    return packets;
}

// Earliest time at which Due has work: a stream's next record or its end, whichever comes first,
// so an ended stream is erased on time. Empty when there are no streams and no state subscription.
std::optional<SimSession::Time> SimSession::NextDue() const {
    std::optional<Time> next;
    auto consider = [&](Time t) {
        if (!next || t < *next)
            next = t;
    };
    for (const auto& [cam, s] : live_)
        consider(std::min(s.next, s.until));
    for (const auto& [id, s] : archive_)
        consider(std::min(s.next, s.until));
    for (const auto& [mic, s] : sound_)
        consider(std::min(s.next, s.until));
    if (stateSubscribed_)
        consider(nextState_);
    return next;
}

} // namespace pellmar
