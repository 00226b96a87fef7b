// Where recorded video is to be played from: the `Time` parameter of command 9, a local date
// and time in the short form of a Russian system, and the moment that stands in for it.
//
// Accepted form (after trimming): d.m.yyyy, one- or two-digit day and month and a four-digit
// year, optionally followed by one blank and h:mm or h:mm:ss on the 24-hour clock. The date
// must exist in the calendar. Anything else is unreadable; an unreadable or missing `Time`
// means the current time of day on the zero date, 30 December 1899 (the keep-alive requests
// of the recorded-video sessions always use that moment).
#pragma once
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

struct ArchiveMoment {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    friend bool operator==(const ArchiveMoment&, const ArchiveMoment&) = default;
};

// The zero date of the recorded-video requests.
inline constexpr std::uint32_t kZeroDateYear = 1899;
inline constexpr std::uint32_t kZeroDateMonth = 12;
inline constexpr std::uint32_t kZeroDateDay = 30;

// The text in the accepted form; nothing for anything else.
std::optional<ArchiveMoment> ReadArchiveTime(std::string_view text);

// The zero date with the time of day of `now`.
ArchiveMoment ZeroDateMoment(const LocalDateTime& now);

} // namespace pellmar
