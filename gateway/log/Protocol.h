// The gateway's event log ("protocol"): one file per local calendar day, yyyymmdd.rpt in the
// program directory, one line per event. Every subsystem writes through WriteProtocol, from
// the main thread and from request threads alike. The first line of a day also purges the
// log files older than the retention.
//
// Line layout (bytes in this order):
//   kind      2 characters, the kind in decimal with a leading zero ("00" event, "01" alarm)
//   blank     1 character, 0x20
//   body      "hh:mm:ss", a blank and the event text in cp1251, each byte XOR the log key
//   end       CR LF
// The kind, the blank and the line end are in the clear; scrambled bytes may be CR or LF.
//
// Under a service manager the owner may also copy every line, in clear text, to the journal
// (standard error): "<p>" with the line's syslog priority (4, a warning, for an alarm; 6, an
// information, otherwise), the text in UTF-8 and a line feed. The daily files stay as they are.
#pragma once
#include "platform/Clock.h"
#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

class Protocol {
public:
    // Kinds of event line.
    static constexpr unsigned kEvent = 0;
    static constexpr unsigned kAlarm = 1;
    // The largest kind the two-character field holds; larger kinds are stored as this.
    static constexpr unsigned kMaxKind = 99;

    // `dir` is the directory of the log files (the program directory); `key` the log key.
    // Logging starts enabled with a retention of 7 days until the owner sets both.
    Protocol(std::filesystem::path dir, const Clock& clock, std::uint8_t key);

    // Appends one line for the event; the text is UTF-8 and single-line (control characters
    // are written as blanks). Never throws: a line that cannot be written is lost. Callable
    // from any thread; each line reaches the file whole with one write.
    void WriteProtocol(unsigned kind, std::string_view textUtf8) noexcept;

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }
    void SetKeepDays(std::int32_t days) { keepDays_ = days; }
    std::int32_t KeepDays() const { return keepDays_; }
    // Copies every line written from now on to the descriptor fd (the journal's stream);
    // -1 ends the copy. A copy that cannot be written is lost like a line.
    void SetJournalCopy(int fd) { journalFd_ = fd; }

    // The log file of a date: "<year><mm><dd>.rpt", the year without leading zeros.
    static std::string FileNameOf(const LocalDateTime& date);

private:
    void Purge(const LocalDateTime& now) REQUIRES(writeMutex_);

    std::filesystem::path dir_;
    const Clock& clock_;
    std::uint8_t key_;
    std::atomic<bool> enabled_{true};
    std::atomic<std::int32_t> keepDays_{7};
    std::atomic<int> journalFd_{-1};
    // Serialises whole writes (existence test, purge, append) within the process: it guards
    // the files rather than a field.
    Mutex writeMutex_;
};

// The journal's form of an event line: "<p>" (4 for an alarm, 6 for any other kind), the text
// with control characters written as blanks, and a line feed.
std::string JournalLine(unsigned kind, std::string_view textUtf8);

// The date a log file's name gives: eight digits (year, month, day) followed by ".rpt" or
// by nothing. Anything else, including impossible dates, is not a log file name.
std::optional<std::chrono::year_month_day> ProtocolFileDate(std::string_view name);

// One line as stored (without its CR LF) turned back into the kind, the blank and the plain
// body in cp1251. Bytes past a malformed head are unscrambled all the same.
std::string UnscrambleLogLine(std::string_view line, std::uint8_t key);

// Splits the content of a log file into its lines (without CR LF). Since scrambled bytes may
// form CR LF themselves, a line ends only at a CR LF that is followed by the end of the file
// or by the head of another line (two digits, a blank and a scrambled "hh:mm:ss ").
std::vector<std::string_view> SplitLogLines(std::string_view content, std::uint8_t key);

} // namespace pellmar
