/*
 * Registers the connection as a journal reader, asks the Veltor server once for one day's journal
 * and streams the answer parts. Before the header it reads the request's values, adds the
 * `ProtocolUser` record and parses the day. After the header carrying the session Id it marks the
 * record waiting, sends the request and hands the connection to `StreamingLoop`. A malformed
 * `Time` therefore throws `JournalTimeError` after the record exists but before any byte reaches
 * the client.
 */
#include "gateway/web/numeric/Journal.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/SessionId.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"
#include "platform/Cp1251.h"
#include "platform/ToInt.h"

#include <mutex>

namespace pellmar {
namespace {

// Positions in `Time` (0-based offset and length).
constexpr std::size_t kYearAt = 0, kYearLength = 4;
constexpr std::size_t kMonthAt = 5, kMonthLength = 2;
constexpr std::size_t kDayAt = 8, kDayLength = 2;

// Cuts `length` characters at `at`; substr stops at the text's end. For "2011.3", the month piece
// is just "3" and the day offset 8 lies past the end, so the day piece is empty.
std::uint32_t Position(std::string_view text, std::size_t at, std::size_t length,
                       const char* what) {
    const std::string_view piece = at < text.size() ? text.substr(at, length) : std::string_view();
    const auto value = TryToInt(piece);
    // A negative value such as "-1" is refused, as is an unconvertible one, so the cast below
    // never wraps.
    if (!value || *value < 0)
        throw JournalTimeError(std::string("Time holds no ") + what);
    return static_cast<std::uint32_t>(*value);
}

} // namespace

JournalDay ReadJournalDay(std::string_view timeCp1251) {
    if (timeCp1251.empty())
        return {};
    JournalDay d;
    d.year = Position(timeCp1251, kYearAt, kYearLength, "year");
    d.month = Position(timeCp1251, kMonthAt, kMonthLength, "month");
    d.day = Position(timeCp1251, kDayAt, kDayLength, "day");
    return d;
}

void RunJournal(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                http::Response& response) {
    // An `ID` from the client reuses that session Id; without one, a new Id is drawn against the
    // archive user table and the clock.
    const std::uint32_t id = [&] {
        if (auto named = params.NonNegative("ID", false))
            return *named;
        return static_cast<std::uint32_t>(NewSessionId(gateway.tables.ArchiveUsers, gateway.clock));
    }();
    const std::string time = ToCp1251(params.Trimmed("Time"));
    // A missing or unreadable `System` or `CommandCode` becomes 0 rather than ending the request.
    const std::uint32_t system = params.NonNegative("System", false).value_or(0);
    const std::uint32_t commandCode = params.NonNegative("CommandCode", false).value_or(0);

    auto& table = gateway.tables.ProtocolUsers;
    gateway.tables.AddProtocolUser(id, threadId, static_cast<std::int32_t>(system));
    // A malformed day ends the request here; the record goes with the connection.
    const JournalDay day = ReadJournalDay(time);
    const Bytes request = BuildJournalRequest(
        threadId, JournalRequest{id, day.year, day.month, day.day, commandCode, system});

    // The header goes out only after the request has been built, so a parse error can still become
    // an error status.
    PrepareStreamHeader(response);
    response.extraLines.push_back(SessionIdLine(id));
    response.WriteHeader();

    // The table entry is found again by thread Id, under the lock, each time it is needed.
    const auto ofThread = [threadId](const ProtocolUser& r) { return r.ThreadId == threadId; };
    {
        LockGuard guard(table.Lock());
        if (auto record = table.FindLocked(ofThread))
            record->Waiting = true;
    }
    gateway.link.SendPacket(request);
    // Parts already handed over are written first, then those held in the backlog.
    StreamingLoop(table, ofThread, HandOverTake::ReadyThenBacklog, WriterOf(response));
}

} // namespace pellmar
