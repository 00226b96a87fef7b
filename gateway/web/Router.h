// The request router: every request of the web service comes here on its connection's
// thread. First the request must be meant for the gateway (SiteCheck): a Host that is not
// the gateway's gets 421, and a command that a browser marks as sent by a page of another
// site gets 403 (every path but the files below htdocs and the start page without a query
// is a command, whatever its name). Then it waits at the gate `DisconnectLock`, builds the
// parameter list from the header lines and hands the request to the command its method and
// path name:
//   GET  "index.htm" or ""          start page
//        "AuthorizationRequest"     login;  "disconnect": logout
//        "1".."12", "17".."22"      numeric commands (echoed to the diagnostics window), only
//                                   for an address that has logged in (CommandAccess), else 403
//        "wall"                     the camera wall, echoed and allowed as command 3
//        "admin", "Restart", "protocol"   administrative commands
//        anything else              a file below "htdocs"
//   POST "update", "updateVeltor", "sendFile"   uploads; anything else: 400, header only.
//        Their bodies are read only by the upload once it has checked the sender
//        (MakeBodyRule), straight into the file they replace. No GET or HEAD reads a body.
//   HEAD                            the default answer (200, header only)
// Paths compare exactly, capitals included; "03" is a file, not command 3.
// ServerDisconnectHandler is the clean-up after every ended connection. The main state gives
// MakeHandler and MakeDisconnectHandler to its HttpServer.
#pragma once
#include "gateway/web/CommandAccess.h"
#include "gateway/web/Gateway.h"
#include "gateway/web/LoginThrottle.h"
#include "gateway/web/SiteCheck.h"
#include "gateway/web/StartPage.h"
#include "gateway/web/numeric/Commands.h"
#include "platform/http/HttpServer.h"

#include <memory>
#include <string_view>

namespace pellmar {

struct RouterOptions {
    // The start page's wait after an address change (tests record it instead of sleeping).
    Pause pause = SleepPause;
    // What the numeric commands are given (tests shorten the forwarded commands' wait).
    NumericCommandOptions numeric;
    // Who may use the numeric commands; shared by the copies of these options, like the two
    // below.
    std::shared_ptr<CommandAccess> access = std::make_shared<CommandAccess>();
    // The gateway's host names (the HostNames setting) and the refusals' log limits.
    std::shared_ptr<SiteCheck> site = std::make_shared<SiteCheck>();
    // Failed logins per address.
    std::shared_ptr<LoginThrottle> logins = std::make_shared<LoginThrottle>();
};

// The path of a document: everything after its first "/" (further "/" included).
std::string_view RequestPath(std::string_view document);

void ServerCommandGet(Gateway& gateway, const http::Connection& connection,
                      const http::Request& request, http::Response& response,
                      const RouterOptions& options = {});

// `ServerDisconnect` for the ended connection's thread.
void ServerDisconnectHandler(Gateway& gateway, const http::Connection& connection);

http::Handler MakeHandler(Gateway& gateway, RouterOptions options = {});
// What the web service does with bodies: every POST's is left unread for its command; no GET
// or HEAD uses one (a small one is dropped, a larger one refused with 413).
http::BodyRule MakeBodyRule();
http::DisconnectHandler MakeDisconnectHandler(Gateway& gateway);

} // namespace pellmar
