// The numeric commands of the web service: live video (3), recorded video (9), live sound
// (20), event journal (22), the forwarded commands (1, 2, 4, 7, 10, 11, 17, 19, 21), the
// control commands (5, 6, 8) and the answer and state streams (12, 18). The request router
// hands every GET whose path is one of these numbers (compared as text) to RunNumericCommand,
// after it has echoed the command to the diagnostics window.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

#include <chrono>
#include <string_view>

namespace pellmar {

// True for exactly "1" .. "12" and "17" .. "22" as they stand ("03" is not a command).
bool IsNumericCommand(std::string_view path);

// Runs the command on the connection's thread; streaming commands return only when a write
// to the client fails (by throwing http::WriteError).
void RunNumericCommand(Gateway& gateway, std::string_view path, const http::Connection& connection,
                       const http::Request& request, const RequestParams& params,
                       http::Response& response);

// What the gateway fixes and tests shorten.
struct NumericCommandOptions {
    // How long a forwarded command waits for the Veltor server's answer.
    std::chrono::milliseconds answerWait{3000};
};

void RunNumericCommand(Gateway& gateway, std::string_view path, const http::Connection& connection,
                       const http::Request& request, const RequestParams& params,
                       http::Response& response, const NumericCommandOptions& options);

} // namespace pellmar
