// Finds where each answer record of a verified packet ends. Records follow each other
// without a separator, so every accepted command's layout is read just far enough to know
// its size: item counts, counted blocks (u32 byte count + bytes), opaque groups, and the
// picture of live and archive frames. Contents are not interpreted here; the dispatcher
// delivers each record found and decodes pictures itself.
//
// A walk stops at the first record whose command is not accepted or whose layout claims
// more bytes than are left (an item or pair count of 2^31 or more counts as malformed);
// the records before it are kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pellmar {

enum class RecordStop { None, UnknownCommand, Malformed };

struct AnswerRecord {
    std::size_t offset;            // start of the record (its Command) in the packet
    std::size_t size;              // bytes from Command to the record's end
    std::uint16_t command;         // Command
    std::int32_t requester;        // Requester as echoed by the server
    std::uint32_t key;             // CamNumber (3), Id (9, 22), MicNumber (20); else 0
    std::size_t pictureSizeOffset; // PictureSize field relative to the record start (3, 9); else 0
    std::uint32_t pictureSize;     // PictureSize (3, 9); else 0
    std::uint32_t frameKind;       // FrameKind (9); else 0
};

struct RecordRead {
    std::optional<AnswerRecord> record; // set when stop is None
    RecordStop stop;
    // The Command field whenever the record head was in place, also for a record that is not
    // accepted or malformed (the diagnostics echo names every command received).
    std::optional<std::uint16_t> command = std::nullopt;
};

// Largest item count (and pair count of command 23) a record may carry.
constexpr std::uint32_t kMaxItemCount = 0x7FFFFFFFu;

// Whether an answer with this command number is accepted: 0 to 4, 7, 9 to 12, 17 to 30.
bool IsAcceptedAnswer(std::uint16_t command);

// Reads the record at `offset` with `bytesLeft` record bytes remaining in the packet
// (command 0 takes all of them). A range outside the packet counts as malformed.
RecordRead ReadAnswerRecord(std::string_view packet, std::size_t offset, std::size_t bytesLeft);

// Walks the records of a verified packet: Length - 13 record bytes from offset 12. A Length
// below 13 holds no record; a Length beyond the bytes held is malformed. `stop` (when given)
// tells why the walk ended: None when every record byte was used.
std::vector<AnswerRecord> WalkAnswers(std::string_view verifiedPacket, RecordStop* stop = nullptr);

} // namespace pellmar
