// The commands the gateway passes to the Veltor server through the client registry:
//  - forwarded commands (1, 2, 4, 7, 10, 11, 17, 19, 21): one request without payload; the
//    answer the dispatcher puts into the registry entry's answer slot (a framed reply) is the
//    response body, or the body is empty when none comes within the answer wait. An address
//    logged in as "administrator" gets the header line "Admin:True" with an answer;
//  - control commands (5, 6, 8): `Number`, `Action` and the user's rights value for that
//    command, read from the user's account file; no answer is awaited.
// The client is known by its remote address. Called by RunNumericCommand on the connection's
// thread; the registry lock is never held across the wait or a write.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellmar {

// How long a forwarded command waits for its answer.
inline constexpr std::chrono::milliseconds kAnswerWait{3000};
// The header line that tells the applet it speaks to an administrator.
inline constexpr std::string_view kAdminLine = "Admin:True";

// The answer slot is taken by the entry of this connection's thread, else the first entry of
// the registry. With an empty registry nothing can be delivered: the request is sent all the
// same and the response is the empty one of a time-out, at once.
void RunForwardedCommand(Gateway& gateway, std::uint16_t command, std::int32_t threadId,
                         const std::string& address, http::Response& response,
                         std::chrono::milliseconds answerWait = kAnswerWait);

// Which of the three rights of an account file goes with a control command: 0, 1, 2 for
// commands 5, 6, 8; nothing for any other command.
std::optional<int> RightOfControlCommand(std::uint16_t command);

// The rights value of the user for the control command; 0 when the user name is no usable
// file name part (an address with no entry has the empty name) or the file cannot be read.
std::int32_t ControlRights(const Gateway& gateway, const std::string& userName,
                           std::uint16_t command);

// Sends nothing when `Number` or `Action` is unreadable (untrimmed, non-negative integers);
// the response is the header alone either way.
void RunControlCommand(Gateway& gateway, std::uint16_t command, std::int32_t threadId,
                       const std::string& address, const RequestParams& params,
                       http::Response& response);

} // namespace pellmar
