// The administrator's uploads, POST requests whose body is the file:
//   "update"       `Update` " Server": a new gateway executable, kept as "Pellmar.exe~" only
//                  when its file version is newer than that of "Pellmar.exe"; " Client": the
//                  applet archive "htdocs/VeltorWeb.jar"; " Complete": the answer, then the
//                  main thread's restart mode hands over to the updater "Quendal.exe".
//   "updateVeltor" `FileName`: one file collected in "VeltorUpdate" of the program directory;
//                  `Update` " Complete": the collected files bundled, deleted, the directory
//                  removed, the bundle sent to the Veltor server in chunk packets.
//   "sendFile"     `FileName`: "Quendal.exe" and "VeltorWeb.jar" replaced at once, any other
//                  name stored as name + "~" for the updater.
// Only for an address logged in as "administrator" (else 403, header only, nothing written or
// logged). A `FileName` that is no plain file name gets 400, header only, nothing written.
// Files are replaced whole (temporary file and rename); "Pellmar.exe~" and "Quendal.exe" are
// executable. Paths are built from the program directory; the working directory is never
// changed. The router calls these on connection threads.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/FileVersion.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

#include <optional>
#include <string_view>

namespace pellmar {

inline constexpr std::string_view kGatewayFile = "Pellmar.exe";
inline constexpr std::string_view kWaitingGatewayFile = "Pellmar.exe~";
inline constexpr std::string_view kUpdaterFile = "Quendal.exe";
inline constexpr std::string_view kAppletFile = "VeltorWeb.jar";
inline constexpr std::string_view kVeltorUpdateDir = "VeltorUpdate";
inline constexpr std::string_view kWaitingSuffix = "~";

// Whether a received gateway is newer than the running one: the most significant version
// half decides first, then the least significant one, both unsigned. A running gateway
// without version information counts as version 0.0.0.0.
bool IsNewerVersion(const FileVersionInfo& received, const std::optional<FileVersionInfo>& running);

void RunUpdate(Gateway& gateway, const http::Request& request, const RequestParams& params,
               http::Response& response);
void RunUpdateVeltor(Gateway& gateway, const http::Request& request, const RequestParams& params,
                     http::Response& response);
void RunSendFile(Gateway& gateway, const http::Request& request, const RequestParams& params,
                 http::Response& response);

} // namespace pellmar
