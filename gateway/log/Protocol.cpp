#include "gateway/log/Protocol.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pellmar {
namespace {

constexpr std::string_view kExtension = ".rpt";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kHeadSize = 3;   // kind and blank, in the clear
constexpr std::size_t kDateDigits = 8; // yyyymmdd at the start of a log file name
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The event text as it is stored before scrambling: cp1251, one line.
std::string StoredText(std::string_view textUtf8) {
    std::string text = ToCp1251(textUtf8);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

std::string BuildLine(unsigned kind, const LocalDateTime& now, std::string_view textUtf8,
                      std::uint8_t key) {
    std::string body = TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" +
                       TwoDigits(now.second) + " " + StoredText(textUtf8);
    for (char& c : body)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key);
    return TwoDigits(static_cast<int>(std::min(kind, Protocol::kMaxKind))) + " " + body +
           std::string(kLineEnd);
}

void WriteWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes the whole line; the descriptor is in append mode, so one write puts it at the end.
void AppendLine(const std::filesystem::path& file, std::string_view line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    WriteWhole(fd, line);
    ::close(fd);
}

std::int64_t DayNumber(std::chrono::year_month_day date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// Whether `s` begins with the head of a stored line: two digits, a blank, a scrambled time.
// A shorter `s` (the end of a file cut inside a line) counts when it is the head's beginning.
bool IsLineHead(std::string_view s, std::uint8_t key) {
    constexpr std::string_view kPattern = "dd dd:dd:dd "; // d: a digit; the time scrambled
    for (std::size_t i = 0; i < kPattern.size() && i < s.size(); ++i) {
        const auto stored = static_cast<std::uint8_t>(s[i]);
        const char c = static_cast<char>(i < kHeadSize ? stored : stored ^ key);
        if (kPattern[i] == 'd' ? !IsDigit(c) : c != kPattern[i])
            return false;
    }
    return !s.empty();
}

} // namespace

Protocol::Protocol(std::filesystem::path dir, const Clock& clock, std::uint8_t key)
    : dir_(std::move(dir)), clock_(clock), key_(key) {}

std::string Protocol::FileNameOf(const LocalDateTime& date) {
    return std::to_string(date.year) + TwoDigits(date.month) + TwoDigits(date.day) +
           std::string(kExtension);
}

void Protocol::WriteProtocol(unsigned kind, std::string_view textUtf8) noexcept {
    if (!enabled_)
        return;
    try {
        // One reading of the clock names the file and stamps the line, so a line written at
        // midnight never lands in the other day's file.
        const LocalDateTime now = clock_.Now();
        const std::string line = BuildLine(kind, now, textUtf8, key_);
        const std::filesystem::path file = dir_ / FileNameOf(now);
        const int journal = journalFd_;
        const std::string copy = journal >= 0 ? JournalLine(kind, textUtf8) : std::string();
        MutexLock lock(writeMutex_);
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0 && errno == ENOENT)
            Purge(now);
        AppendLine(file, line);
        if (journal >= 0)
            WriteWhole(journal, copy);
    } catch (...) {
        // The line is lost; the caller goes on.
    }
}

void Protocol::Purge(const LocalDateTime& now) {
    using namespace std::chrono;
    const year_month_day today{year{now.year}, month{static_cast<unsigned>(now.month)},
                               day{static_cast<unsigned>(now.day)}};
    if (!today.ok())
        return;
    const std::int64_t nowSeconds =
        DayNumber(today) * kSecondsPerDay + now.hour * 3600 + now.minute * 60 + now.second;
    // A retention of 0 or less deletes every older file, never one dated after today.
    const std::int64_t keepSeconds = std::max<std::int64_t>(keepDays_, 0) * kSecondsPerDay;

    std::vector<std::filesystem::path> expired;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir_, error), end; !error && it != end;
         it.increment(error)) {
        const auto date = ProtocolFileDate(it->path().filename().native());
        std::error_code entryError; // an entry that cannot be examined is skipped
        if (!date || !it->is_regular_file(entryError))
            continue;
        if (nowSeconds - DayNumber(*date) * kSecondsPerDay > keepSeconds)
            expired.push_back(it->path());
    }
    for (const auto& file : expired)
        std::filesystem::remove(file, error); // a file that cannot go stays; the next one is tried
}

std::string JournalLine(unsigned kind, std::string_view textUtf8) {
    constexpr char kWarning = '4';
    constexpr char kInformation = '6';
    std::string line = {'<', kind == Protocol::kAlarm ? kWarning : kInformation, '>'};
    line.reserve(textUtf8.size() + 4);
    for (const char c : textUtf8)
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    line += '\n';
    return line;
}

std::optional<std::chrono::year_month_day> ProtocolFileDate(std::string_view name) {
    if (name.size() < kDateDigits)
        return std::nullopt;
    const std::string_view rest = name.substr(kDateDigits);
    if (!rest.empty() && rest != kExtension)
        return std::nullopt;
    int value[kDateDigits];
    for (std::size_t i = 0; i < kDateDigits; ++i) {
        if (!IsDigit(name[i]))
            return std::nullopt;
        value[i] = name[i] - '0';
    }
    using namespace std::chrono;
    const year_month_day date{year{value[0] * 1000 + value[1] * 100 + value[2] * 10 + value[3]},
                              month{static_cast<unsigned>(value[4] * 10 + value[5])},
                              day{static_cast<unsigned>(value[6] * 10 + value[7])}};
    if (!date.ok())
        return std::nullopt;
    return date;
}

std::string UnscrambleLogLine(std::string_view line, std::uint8_t key) {
    std::string plain(line);
    for (std::size_t i = kHeadSize; i < plain.size(); ++i)
        plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^ key);
    return plain;
}

std::vector<std::string_view> SplitLogLines(std::string_view content, std::uint8_t key) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t search = 0;
    while (start < content.size()) {
        const std::size_t end = content.find(kLineEnd, search);
        if (end == std::string_view::npos) {
            lines.push_back(content.substr(start)); // a last line without its end
            break;
        }
        const std::size_t next = end + kLineEnd.size();
        if (next == content.size() || IsLineHead(content.substr(next), key)) {
            lines.push_back(content.substr(start, end - start));
            start = search = next;
        } else {
            search = end + 1; // scrambled bytes that look like a line end
        }
    }
    return lines;
}

} // namespace pellmar
