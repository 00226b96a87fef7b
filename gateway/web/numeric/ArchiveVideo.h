// Command 9, recorded video. A session (`ArchiveUser`) is named by its Id: a request without
// an `ID` header line starts a new one and learns its Id from the "ID:" header line; later
// requests name it to play from another moment, at another speed or action, or (`Action`
// 1000) to stop it. Every request but a stop sends its own command 9 and streams the
// session's pictures until its client goes; the session itself outlives the connection and
// is kept alive by `ArchiveUsersTimer` (Polling) until it is stopped.
//
// A request that names a session which does not exist (an unknown or unreadable `ID`) gets
// the header with its Id and then only "1" characters: it never serves another session.
// Called by RunNumericCommand on the connection's thread.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>

namespace pellmar {

// `Action` that stops the session.
inline constexpr std::uint32_t kStopAction = 1000;
// An `Action` above this marks the session as fast playback for good.
inline constexpr std::uint32_t kFastActionAbove = 20;
// `Speed` when the request carries none.
inline constexpr std::uint32_t kDefaultSpeed = 20;

// Returns (with nothing written) after a stop; otherwise only by the exception of a failed
// write to the client.
void RunArchiveVideo(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                     http::Response& response);

} // namespace pellmar
