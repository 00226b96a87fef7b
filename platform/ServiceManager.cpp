// sd_notify and friends; JOURNAL_STREAM compared with fstat of standard error.
#include "platform/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pellmar {
namespace {

// A 128-bit id written in hexadecimal takes 4 bits per digit: 128 / 4 = 32 digits.
constexpr std::size_t kInvocationIdDigits = 32;

bool IsInvocationId(std::string_view id) {
    if (id.size() != kInvocationIdDigits)
        return false;
    // Either letter case is accepted; any other character, such as a dash, rejects the id.
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// An empty value counts as unset, so callers only have to test for null.
const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "device:inode", both decimal, as systemd writes it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseJournalStream(std::string_view text) {
    // Both parts must be non-empty: ":5", "5:" and a text without a colon all fail; a second colon
    // falls into the inode part and fails its digit check.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (const char c : digits) {
            // Another digit is refused once value exceeds (UINT64_MAX - 9) / 10, so value * 10 + 9
            // can never wrap around.
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    };
    const auto device = number(text.substr(0, colon));
    const auto inode = number(text.substr(colon + 1));
    if (!device || !inode)
        return std::nullopt;
    return std::make_pair(*device, *inode);
}

} // namespace

bool UnderServiceManager() {
    const char* id = Variable("INVOCATION_ID");
    // A NOTIFY_SOCKET alone is not enough: the invocation id must also be present and well formed.
    return id && IsInvocationId(id) && Variable("NOTIFY_SOCKET");
}

bool NotifyServiceManager(std::string_view line) {
    // The environment is kept: the programs the gateway starts look at it.
    const std::string text(line);
    // sd_notify returns a positive number when the message was sent, zero when NOTIFY_SOCKET is
    // unset and a negative error otherwise; only the first counts as told.
    return ::sd_notify(0, text.c_str()) > 0;
}

std::optional<std::chrono::microseconds> WatchdogInterval() {
    std::uint64_t usec = 0;
    // Zero or below means no watchdog for this process, or a failure; an interval of zero is
    // treated the same way.
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usec));
}

bool StandardErrorIsJournal() {
    const char* stream = Variable("JOURNAL_STREAM");
    if (!stream)
        return false;
    const auto expected = ParseJournalStream(stream);
    struct stat st {};
    if (!expected || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    // Both fields are widened to 64 bits so that they compare with the parsed numbers whatever the
    // width of st_dev and st_ino.
    return static_cast<std::uint64_t>(st.st_dev) == expected->first &&
           static_cast<std::uint64_t>(st.st_ino) == expected->second;
}

ServiceWatchdog::ServiceWatchdog(QObject* parent) : QObject(parent) {
    const auto interval = WatchdogInterval();
    if (!interval)
        return;
    // Half the interval, at least a millisecond: one late tick still arrives in time.
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2);
    timer_.setInterval(std::max(half, std::chrono::milliseconds(1)));
    // A precise timer keeps its millisecond accuracy, whereas a coarse one may fire a little late
    // and eat into the margin.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [] { NotifyServiceManager("WATCHDOG=1"); });
    timer_.start();
}

} // namespace pellmar
