// The two endless multipart streams over the client registry:
//  - command 12, the answer stream: the Veltor server's command 12 answers addressed to this
//    client, which the dispatcher puts into the registry entry's answer slot;
//  - command 18, the state stream: the state notices the Veltor server broadcasts, which the
//    dispatcher hands to every entry's state slot (or its backlog of up to 50 notices).
// The client's entry is the first one of its remote address, else the first entry of the
// registry. A stream binds to that entry; once the entry has left the registry (logout, the
// stop command) or when there was none, it touches no entry and writes "1" every 5 ms until
// the client goes. Called by RunNumericCommand on the connection's thread.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellmar {

// The user name under which command 18's `AutoStateRequest` header line registers the address.
inline constexpr std::string_view kAutoStateUser = "AutoStateRequest";

// Command 12. Returns only by the exception of a failed write to the client.
[[noreturn]] void RunAnswerStream(Gateway& gateway, std::int32_t threadId,
                                  const std::string& address, const RequestParams& params,
                                  http::Response& response);

// Command 18. A `Login` header line registers nobody: only `AutoStateRequest` adds an entry
// (address, "AutoStateRequest"). Returns only by the exception of a failed write.
[[noreturn]] void RunStateStream(Gateway& gateway, std::int32_t threadId,
                                 const std::string& address, const RequestParams& params,
                                 http::Response& response);

} // namespace pellmar
