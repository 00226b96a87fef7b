/*
 * Builds the answer records a simulated server sends. Each record is a 2-byte command and a 4-byte
 * requester followed by that command's fields, written as 4-byte values, counted blocks (a 4-byte
 * length and the bytes) and CP1251 texts. List answers come from fixed sample data, with as many
 * cameras and microphones as asked for and three items in every other list. A live frame record
 * leaves an 8-byte sent moment at zero for StampLiveFrame to fill when the frame is written out,
 * and ReadLiveFrameStamp reads it back; both find it by fixed offsets.
 */
#include "tools/veltor-sim/AnswerRecords.h"

#include "platform/Cp1251.h"

#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

namespace pellmar {
namespace {

constexpr int kListItems = 3; // items of the lists that are not cameras or microphones

// The head every answer starts with: the command, then the requester's 32-bit pattern, 6 bytes in
// all.
Bytes RecordHead(std::uint16_t command, std::int32_t requester) {
    Bytes record;
    PutU16(record, command);
    PutU32(record, static_cast<std::uint32_t>(requester));
    return record;
}

// Low 4 bytes first, then the high 4, the same order in which StampLiveFrame writes byte by byte
// and ReadLiveFrameStamp reads back.
void PutU64(Bytes& out, std::uint64_t v) {
    PutU32(out, static_cast<std::uint32_t>(v));
    PutU32(out, static_cast<std::uint32_t>(v >> 32));
}

// Texts come in as UTF-8 and go out as a counted CP1251 block.
void PutText(Bytes& out, const std::string& utf8) {
    PutCountedBlock(out, ToCp1251(utf8));
}

// `count` opaque bytes: the 4-byte values given, then zeros.
void PutOpaque(Bytes& out, std::size_t count, std::initializer_list<std::uint32_t> values) {
    std::size_t written = 0;
    for (std::uint32_t value : values) {
        // Values are written only while a whole 4 bytes still fit, so surplus values are dropped
        // and the rest is padded with zeros: count 24 with four values gives 16 bytes of values
        // and 8 zeros.
        if (written + 4 > count)
            break;
        PutU32(out, value);
        written += 4;
    }
    out.append(count - written, '\0');
}

std::string Numbered(const char* word, int n) {
    return std::string(word) + " " + std::to_string(n);
}

// Command 1: per camera, its name and its video input.
void PutCameras(Bytes& out, int cameras) {
    PutU32(out, static_cast<std::uint32_t>(cameras));
    for (int n = 1; n <= cameras; ++n) {
        PutText(out, Numbered("Камера", n));
        PutText(out, Numbered("Видеовход", n));
    }
}

// Command 2: per microphone, 24 bytes of format (number, rate, bits, channels) and two names.
void PutMicrophones(Bytes& out, int microphones) {
    PutU32(out, static_cast<std::uint32_t>(microphones));
    for (int n = 1; n <= microphones; ++n) {
        // The four values fill 16 of the 24 bytes; the last 8 are zeros.
        PutOpaque(out, 24, {static_cast<std::uint32_t>(n), 8000, 16, 1});
        PutText(out, Numbered("Микрофон", n));
        PutText(out, Numbered("Звуковой вход", n));
    }
}

// Commands 4, 10, 17, 19, 21: `opaque` bytes and two texts per item; command 17 adds nine.
void PutPlainList(Bytes& out, std::size_t opaque, const char* name, const char* detail,
                  int extraBlocks) {
    PutU32(out, kListItems);
    for (int n = 1; n <= kListItems; ++n) {
        // Each item's opaque part starts with its number and a 1, then zeros: 8 bytes of values,
        // padded to 24 for command 4 and to 20 for the other list commands.
        PutOpaque(out, opaque, {static_cast<std::uint32_t>(n), 1});
        PutText(out, Numbered(name, n));
        PutText(out, Numbered(detail, n));
        // Only command 17 passes extra blocks, giving each item nine numbered step texts after its
        // two texts.
        for (int step = 1; step <= extraBlocks; ++step)
            PutText(out, Numbered("Шаг", step));
    }
}

// Command 7: devices of the kinds 1 (sensor), 2 (relay, with its states) and 4 (module).
void PutDevices(Bytes& out) {
    // Three devices follow. Each starts with 16 opaque bytes holding its number and a 4-byte kind,
    // and the texts after it depend on the kind: two for the sensor, two then 4 zero bytes and
    // three state texts for the relay, three for the module.
    PutU32(out, 3);
    PutOpaque(out, 16, {1});
    PutU32(out, 1);
    PutText(out, "Датчик 1");
    PutText(out, "Датчик двери");

    PutOpaque(out, 16, {2});
    PutU32(out, 2);
    PutText(out, "Реле 2");
    PutText(out, "Сирена");
    PutOpaque(out, 4, {0});
    PutText(out, "Включено");
    PutText(out, "Выключено");
    PutText(out, "Авария");

    PutOpaque(out, 16, {3});
    PutU32(out, 4);
    PutText(out, "Модуль 3");
    PutText(out, "Контроллер ввода");
    PutText(out, "Версия 2.1");
}

// Lengths go out as 4 bytes, so a block over 4294967295 bytes is refused with length_error instead
// of having its count wrap.
void CheckBlockSize(std::string_view block) {
    if (block.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("counted block larger than its count can hold");
}

} // namespace

// Appends a 4-byte length and the block's bytes unchanged, without CP1251 conversion; texts are
// converted before they get here, as PutText does.
void PutCountedBlock(Bytes& out, std::string_view block) {
    CheckBlockSize(block);
    PutU32(out, static_cast<std::uint32_t>(block.size()));
    out.append(block);
}

// Must name the same commands as the cases of ListAnswer, which throws invalid_argument for any
// other.
bool IsListCommand(std::uint16_t command) {
    switch (command) {
    case 1:
    case 2:
    case 4:
    case 7:
    case 10:
    case 17:
    case 19:
    case 21:
        return true;
    default:
        return false;
    }
}

// The head comes first, then the list for the command; cameras and microphones set only the
// lengths of lists 1 and 2.
Bytes ListAnswer(std::uint16_t command, std::int32_t requester, int cameras, int microphones) {
    Bytes record = RecordHead(command, requester);
    switch (command) {
    case 1:
        PutCameras(record, cameras);
        break;
    case 2:
        PutMicrophones(record, microphones);
        break;
    case 4:
        PutPlainList(record, 24, "Зона", "Охраняемая зона", 0);
        break;
    case 7:
        PutDevices(record);
        break;
    case 10:
        PutPlainList(record, 20, "Событие", "Движение в кадре камеры", 0);
        break;
    case 17:
        PutPlainList(record, 20, "Сценарий", "Сценарий охраны", 9);
        break;
    case 19:
        PutPlainList(record, 20, "Оператор", "Смена", 0);
        break;
    case 21:
        PutPlainList(record, 20, "Архив", "Диск архива", 0);
        break;
    default:
        throw std::invalid_argument("ListAnswer: not a list command");
    }
    return record;
}

// The answer to the ping command: a version word and the uptime in seconds, 8 bytes after the
// head.
Bytes StatusAnswer(std::int32_t requester, std::uint32_t uptimeSeconds) {
    Bytes record = RecordHead(kSimPing, requester);
    PutU32(record, 0x00010000); // server version 1.0
    PutU32(record, uptimeSeconds);
    return record;
}

// The answer text is built and converted here, while the time text goes in as given, counted but
// not converted.
Bytes AnswerStreamRecord(std::int32_t requester, std::uint32_t number, std::uint32_t count,
                         std::string_view timeText) {
    Bytes record = RecordHead(kSimAnswerStream, requester);
    PutU32(record, number);
    PutU32(record, count);
    PutText(record, Numbered("Ответ на запрос", static_cast<int>(number)));
    PutCountedBlock(record, timeText);
    return record;
}

// Four 4-byte values follow the head: the count, the numbers of cameras and microphones, and the
// uptime.
Bytes StateNoticeRecord(std::int32_t requester, std::uint32_t count, int cameras, int microphones,
                        std::uint32_t uptimeSeconds) {
    Bytes record = RecordHead(kSimStateNotice, requester);
    PutU32(record, count);
    PutU32(record, static_cast<std::uint32_t>(cameras));
    PutU32(record, static_cast<std::uint32_t>(microphones));
    PutU32(record, uptimeSeconds);
    return record;
}

Bytes LiveFrameRecord(std::int32_t requester, std::uint32_t camNumber, std::uint32_t frameNumber,
                      std::uint32_t dayMilliseconds, std::string_view picture,
                      std::string_view timeText) {
    // The picture's size is checked before anything is built, so an oversize picture throws at
    // once and the later PictureSize cast cannot wrap.
    CheckBlockSize(picture);
    Bytes record = RecordHead(kSimLiveFrame, requester);
    record.reserve(picture.size() + 64);
    // The camera number follows the 6-byte head, which puts the sent moment at 10 bytes into the
    // record and the frame number at 18; the stamp offsets used by StampLiveFrame and
    // ReadLiveFrameStamp depend on this order.
    PutU32(record, camNumber);
    PutU64(record, 0); // the sent moment, stamped when the frame is written
    PutU32(record, frameNumber);
    PutU32(record, dayMilliseconds);
    PutText(record, Numbered("Камера", static_cast<int>(camNumber)));
    PutU32(record, static_cast<std::uint32_t>(picture.size())); // PictureSize
    record.append(picture);
    PutCountedBlock(record, timeText);
    return record;
}

// Monotonic clock time as nanoseconds: seconds times 1000000000 plus the nanosecond part, so 3 s
// and 500 ns give 3000000500.
std::uint64_t MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

bool StampLiveFrame(Bytes& record, std::uint64_t sentNanoseconds) {
    // A record too short to hold the stamp, or not a live frame, is left untouched and gives
    // false.
    if (record.size() < kLiveFrameStampEnd || GetU16(record, 0) != kSimLiveFrame)
        return false;
    // Writes the low byte first, matching PutU64: a moment of 0x0102 becomes 02 01 followed by six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        record[kLiveFrameSentOffset + i] = static_cast<char>((sentNanoseconds >> (8 * i)) & 0xFF);
    return true;
}

std::optional<LiveFrameStamp> ReadLiveFrameStamp(std::string_view record) {
    if (record.size() < kLiveFrameStampEnd || GetU16(record, 0) != kSimLiveFrame)
        return std::nullopt;
    // Rebuilds the 64-bit moment from its two halves, low half first, and pairs it with the frame
    // number.
    const std::uint64_t sent = GetU32(record, kLiveFrameSentOffset) |
                               std::uint64_t{GetU32(record, kLiveFrameSentOffset + 4)} << 32;
    return LiveFrameStamp{sent, GetU32(record, kLiveFrameNumberOffset)};
}

Bytes ArchiveFrameRecord(std::int32_t requester, std::uint32_t id, const ArchiveMoment& m,
                         std::uint32_t frameKind, std::uint32_t frameNumber,
                         std::string_view picture) {
    CheckBlockSize(picture);
    Bytes record = RecordHead(kSimArchiveFrame, requester);
    record.reserve(picture.size() + 64);
    // After the id come the nine moment fields, the frame kind, 8 bytes holding the frame number
    // then zeros, and the counted picture; unlike a live frame, there is no time text.
    PutU32(record, id);
    for (std::uint32_t field :
         {m.camNumber, m.year, m.month, m.day, m.hour, m.minute, m.second, m.millisecond, m.speed})
        PutU32(record, field); // the 36 opaque bytes
    PutU32(record, frameKind);
    PutOpaque(record, 8, {frameNumber});
    PutU32(record, static_cast<std::uint32_t>(picture.size())); // PictureSize
    record.append(picture);
    return record;
}

// The microphone number, then the samples as a counted block of raw bytes.
Bytes SoundRecord(std::int32_t requester, std::uint32_t micNumber, std::string_view samples) {
    Bytes record = RecordHead(kSimSound, requester);
    PutU32(record, micNumber);
    PutCountedBlock(record, samples);
    return record;
}

Bytes JournalRecord(std::int32_t requester, std::uint32_t id, const JournalStamp& s,
                    std::string_view textUtf8) {
    // The id, the seven stamp fields, then the event text converted from UTF-8 to CP1251 and
    // counted.
    Bytes record = RecordHead(kSimJournal, requester);
    PutU32(record, id);
    for (std::uint32_t field : {s.year, s.month, s.day, s.hour, s.minute, s.second, s.index})
        PutU32(record, field); // the 28 opaque bytes
    PutCountedBlock(record, ToCp1251(textUtf8));
    return record;
}

// A record under kSimUnknownCommand: the head and two fixed 4-byte values that fill its 8 opaque
// bytes exactly.
Bytes UnknownRecord(std::int32_t requester) {
    Bytes record = RecordHead(kSimUnknownCommand, requester);
    PutOpaque(record, 8, {0xDEADBEEF, 0x06060606});
    return record;
}

} // namespace pellmar
