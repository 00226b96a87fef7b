// Command 22, event journal reading: registers the connection as a journal reader
// (`ProtocolUser`) under a session Id (the `ID` parameter, or a new one), asks the Veltor
// server once for the journal of one day, reports the Id in the "ID:" header line and streams
// the journal parts the dispatcher hands over until the client goes. Parts that arrive while
// the client is busy wait in the backlog and go out at the next idle wait, ahead of the next
// handed-over part, or right behind the part that was handed over before them. Called by
// RunNumericCommand on the connection's thread.
//
// The day comes from `Time` by position only: characters 1-4 are the year, 6-7 the month and
// 9-10 the day (counted in the request's single-byte text), each a non-negative integer;
// whatever stands between them is not looked at ("2011.03.07" and "2011-03-07" are the same
// day). A missing or empty `Time` asks for day 0 of month 0 of year 0.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace pellmar {

struct JournalDay {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    friend bool operator==(const JournalDay&, const JournalDay&) = default;
};

// A `Time` that is not empty but whose year, month or day position holds no non-negative
// integer. It ends the request before its header is written (status 500).
class JournalTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The day of a trimmed `Time` in the request's single-byte text; all zero when it is empty.
JournalDay ReadJournalDay(std::string_view timeCp1251);

// Returns only by an exception: JournalTimeError before the header, or the failed write to
// the client.
[[noreturn]] void RunJournal(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                             http::Response& response);

} // namespace pellmar
