// Writers of the answer records the simulated Veltor server sends: the list and status
// answers, the command 12 answer, state notices, live and recorded frames, sound blocks and
// journal parts, each laid out as the gateway's answer reader expects. Each function returns
// one record (Command, Requester, payload); the connection puts records into packets.
// Texts are UTF-8 here and leave as cp1251.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

// Command numbers of the answers the simulator writes.
constexpr std::uint16_t kSimLiveFrame = 3;
constexpr std::uint16_t kSimArchiveFrame = 9;
constexpr std::uint16_t kSimPing = 11;
constexpr std::uint16_t kSimAnswerStream = 12;
constexpr std::uint16_t kSimStateNotice = 18;
constexpr std::uint16_t kSimSound = 20;
constexpr std::uint16_t kSimJournal = 22;
constexpr std::uint16_t kSimUnknownCommand = 6; // never accepted in an answer

// Recorded-video frame kinds: kind 2 carries a JPEG picture, kind 1 other bytes.
constexpr std::uint32_t kSimPictureFrameKind = 2;
constexpr std::uint32_t kSimDataFrameKind = 1;

// A 4-byte byte count followed by the bytes.
void PutCountedBlock(Bytes& out, std::string_view block);

// Whether `command` is one of the list and status answers of ListAnswer.
bool IsListCommand(std::uint16_t command);

// The list answer of command 1, 2, 4, 7, 10, 17, 19 or 21: a few items whose counted blocks
// hold readable texts (cameras, microphones, zones, devices, events...). Command 1 lists
// `cameras` items, command 2 `microphones` items; command 7 has one item of each kind 1, 2, 4.
// Throws std::invalid_argument for other commands.
Bytes ListAnswer(std::uint16_t command, std::int32_t requester, int cameras, int microphones);

// Command 11 (also the watchdog ping): 8 opaque bytes, the server's version and uptime.
Bytes StatusAnswer(std::int32_t requester, std::uint32_t uptimeSeconds);

// Command 12: 8 opaque bytes (Number asked, answer count), 2 counted blocks of text.
Bytes AnswerStreamRecord(std::int32_t requester, std::uint32_t number, std::uint32_t count,
                         std::string_view timeText);

// Command 18: 16 opaque bytes: notice count, camera count, microphone count, uptime.
Bytes StateNoticeRecord(std::int32_t requester, std::uint32_t count, int cameras, int microphones,
                        std::uint32_t uptimeSeconds);

// Command 3: CamNumber, 16 opaque bytes (the moment the frame left, frame number, milliseconds
// of the day), counted block with the camera's name, PictureSize, the picture, counted block
// with the frame's date and time. The moment is 0 until StampLiveFrame sets it.
Bytes LiveFrameRecord(std::int32_t requester, std::uint32_t camNumber, std::uint32_t frameNumber,
                      std::uint32_t dayMilliseconds, std::string_view picture,
                      std::string_view timeText);

// The first opaque bytes of a live frame record, relative to the record's start. The gateway
// passes them on untouched (also in the small pictures' records), so a viewer can tell when
// its frame left the server and which frames it missed.
constexpr std::size_t kLiveFrameSentOffset = 10;   // u64 CLOCK_MONOTONIC ns when written
constexpr std::size_t kLiveFrameNumberOffset = 18; // u32 frame number of the camera, from 1
constexpr std::size_t kLiveFrameStampEnd = 22;

// CLOCK_MONOTONIC in nanoseconds: the clock of the sent moment, shared by every process on
// the machine.
std::uint64_t MonotonicNanoseconds();

// Sets the sent moment of a live frame record. Records of other commands, and records too
// short to hold the field, are left alone; returns whether the record was stamped.
bool StampLiveFrame(Bytes& record, std::uint64_t sentNanoseconds);

struct LiveFrameStamp {
    std::uint64_t sentNanoseconds;
    std::uint32_t frameNumber;
};

// The sent moment and frame number of a live frame record (as received by a viewer, whole or
// its beginning); nothing for other commands or a record too short to hold them.
std::optional<LiveFrameStamp> ReadLiveFrameStamp(std::string_view record);

// What the 36 opaque bytes of a recorded frame hold: the camera and the moment shown.
struct ArchiveMoment {
    std::uint32_t camNumber, year, month, day, hour, minute, second, millisecond, speed;
};

// Command 9: Id, 36 opaque bytes (the moment), FrameKind, 8 opaque bytes (frame number,
// 0), PictureSize, the picture or other data.
Bytes ArchiveFrameRecord(std::int32_t requester, std::uint32_t id, const ArchiveMoment& moment,
                         std::uint32_t frameKind, std::uint32_t frameNumber,
                         std::string_view picture);

// Command 20: MicNumber, counted block of 16-bit PCM samples.
Bytes SoundRecord(std::int32_t requester, std::uint32_t micNumber, std::string_view samples);

// What the 28 opaque bytes of a journal part hold.
struct JournalStamp {
    std::uint32_t year, month, day, hour, minute, second, index;
};

// Command 22: Id, 28 opaque bytes (the stamp), counted block with the event's text.
Bytes JournalRecord(std::int32_t requester, std::uint32_t id, const JournalStamp& stamp,
                    std::string_view textUtf8);

// A record of a command that no answer may carry (6), with 8 bytes of payload.
Bytes UnknownRecord(std::int32_t requester);

} // namespace pellmar
