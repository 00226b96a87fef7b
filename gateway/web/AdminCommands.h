// The administrator's GET commands: "admin" (the user accounts and the Veltor server
// address), "Restart" (the gateway restarted through the restart helper "Tamblo.exe") and
// "protocol" (the gateway's own event log files and log settings). Each is carried out only
// for an address logged in as "administrator" (otherwise 403, header only, nothing done and
// nothing logged) and logs one line naming the client's address. The router calls them on
// connection threads; answers are extra header lines, "Read" also a body.
//
// "admin": `Users` " Enum" lists the users as header lines ("1:administrator,<read form>",
// then one line per "ket3" file in directory order, then "Users:<count>"); `Users` " Update"
// replaces the ordinary users' account files with the records `1` .. `Number`; `VeltorIP`
// " Show" answers "VeltorIP:<address>"; `VeltorIP` " Set" points the link at `IP`. Values are
// compared untrimmed: exactly one blank follows the colon. Both parameters may come together;
// the users are handled first.
//
// A user list update checks every record first: when any record is malformed (or cannot be
// written) nothing is deleted and nothing is written, so the accounts are never left half
// replaced. Otherwise the ordinary users' files are deleted and the new ones put in place.
//
// "protocol" (`Protocol`, trimmed): "List" answers "ProtocolCount:<n>" and, with n > 0,
// "ProtocolNames:<name>;<name>;..."; "Read" sends the log file `ProtocolName` (a plain
// "*.rpt" name of a regular file in the program directory, else a missing file: 500);
// "Config" with `Action` "Get" answers "ProtocolEnabled:True|False" and "RepHistoryTime:<days>",
// with "Set" takes `ProtocolEnabled` and `RepHistoryTime` and keeps them in "config.ini".
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

#include <string_view>

namespace pellmar {

inline constexpr std::string_view kRestartHelperFile = "Tamblo.exe";
inline constexpr std::string_view kLogFileSuffix = ".rpt";

void RunAdmin(Gateway& gateway, const http::Request& request, const RequestParams& params,
              http::Response& response);
// Writes no answer: the default one goes out (unless the helper ends the gateway first).
void RunRestart(Gateway& gateway, const http::Request& request, const RequestParams& params,
                http::Response& response);
void RunProtocol(Gateway& gateway, const http::Request& request, const RequestParams& params,
                 http::Response& response);

} // namespace pellmar
