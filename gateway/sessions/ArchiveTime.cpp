/*
 * Parses the text form of an archive moment with two local helpers that advance one shared cursor:
 * Digits reads a bounded run of digits and Expect consumes one separator character.
 * ReadArchiveTime calls them in a fixed order (day, month, year, then an optional time) and stops
 * at the first mismatch. ZeroDateMoment builds the fallback moment from the clock's time of day.
 */
#include "gateway/sessions/ArchiveTime.h"

#include <chrono>

namespace pellmar {
namespace {

// Reads a run of `min`..`max` decimal digits at `pos`; advances `pos` past them.
std::optional<std::uint32_t> Digits(std::string_view text, std::size_t& pos, std::size_t min,
                                    std::size_t max) {
    std::size_t count = 0;
    std::uint32_t value = 0;
    // At most `max` digits are taken, and callers pass 2 or 4, so `value` stays at or below 9999.
    while (pos + count < text.size() && count < max && text[pos + count] >= '0' &&
           text[pos + count] <= '9') {
        value = value * 10 + static_cast<std::uint32_t>(text[pos + count] - '0');
        ++count;
    }
    // A digit just past the run means the run was too long, so "123.4.2020" fails here instead of
    // reading day 12 and then meeting "3". The cursor moves only on success.
    if (count < min ||
        (pos + count < text.size() && text[pos + count] >= '0' && text[pos + count] <= '9'))
        return std::nullopt;
    pos += count;
    return value;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

std::optional<ArchiveMoment> ReadArchiveTime(std::string_view text) {
    ArchiveMoment m;
    std::size_t pos = 0;
    const auto day = Digits(text, pos, 1, 2);
    if (!day || !Expect(text, pos, '.'))
        return std::nullopt;
    const auto month = Digits(text, pos, 1, 2);
    if (!month || !Expect(text, pos, '.'))
        return std::nullopt;
    const auto year = Digits(text, pos, 4, 4);
    if (!year)
        return std::nullopt;
    // Building the chrono date lets ok() reject days that do not exist: 29.2.2023 fails because
    // 2023 is no leap year, and month 13 fails as well.
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                           std::chrono::month(*month), std::chrono::day(*day)};
    // year_month_day accepts year 0, so a separate check rejects "0000".
    if (*year < 1 || !date.ok())
        return std::nullopt;
    m.year = *year;
    m.month = *month;
    m.day = *day;
    // A bare date is accepted, and the time fields keep their zero defaults.
    if (pos == text.size())
        return m;
    if (!Expect(text, pos, ' '))
        return std::nullopt;
    const auto hour = Digits(text, pos, 1, 2);
    if (!hour || *hour > 23 || !Expect(text, pos, ':'))
        return std::nullopt;
    // The minutes need exactly two digits, so "10:5" is unreadable while the hour may be "9".
    const auto minute = Digits(text, pos, 2, 2);
    if (!minute || *minute > 59)
        return std::nullopt;
    m.hour = *hour;
    m.minute = *minute;
    if (pos == text.size())
        return m;
    if (!Expect(text, pos, ':'))
        return std::nullopt;
    const auto second = Digits(text, pos, 2, 2);
    // The seconds must end the text, so any trailing character makes the whole text unreadable.
    if (!second || *second > 59 || pos != text.size())
        return std::nullopt;
    m.second = *second;
    return m;
}

ArchiveMoment ZeroDateMoment(const LocalDateTime& now) {
    return ArchiveMoment{kZeroDateYear,
                         kZeroDateMonth,
                         kZeroDateDay,
                         static_cast<std::uint32_t>(now.hour),
                         static_cast<std::uint32_t>(now.minute),
                         static_cast<std::uint32_t>(now.second)};
}

} // namespace pellmar
