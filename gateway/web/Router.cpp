/*
 * Routes each request of the web service. ServerCommandGet first refuses a Host that is not the
 * gateway's (421) and a command coming from another site's page (403). It then waits for the
 * disconnect gate, builds the parameter list and dispatches: a GET goes to the command its path
 * names or else to the htdocs file service, and a POST goes to an upload command. Numeric commands
 * and the camera wall must also pass CommandAccess. The Make functions wrap all of this for the
 * HTTP server.
 */
#include "gateway/web/Router.h"

#include "gateway/log/Protocol.h"
#include "gateway/web/AdminCommands.h"
#include "gateway/web/Authorization.h"
#include "gateway/web/HtdocsFiles.h"
#include "gateway/web/RequestParams.h"
#include "gateway/web/UpdateUpload.h"
#include "gateway/web/WebCommand.h"
#include "gateway/web/numeric/CameraWall.h"
#include "platform/http/RequestHead.h"

#include <string>

namespace pellmar {

namespace {

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kMisdirected = 421;
// Caps the request text copied into a log line at 100 bytes.
constexpr std::size_t kLoggedTextLength = 100;

// Everything a GET command is given.
struct GetContext {
    Gateway& gateway;
    std::string_view path;
    const http::Connection& connection;
    const http::Request& request;
    const RequestParams& params;
    http::Response& response;
    const RouterOptions& options;
};
using GetCommand = void (*)(const GetContext&);

// A text from the request for a log line: printable ASCII only, and not too long.
std::string Loggable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kLoggedTextLength))
        out += c > ' ' && c < 0x7F ? c : '?';
    return out;
}

// The camera wall: live video of several cameras, allowed to whoever may use command 3.
constexpr std::string_view kWallPath = "wall";
constexpr std::uint16_t kLiveVideo = 3;

// Refuses a numeric command (or the wall, as command `command`) from an address that has not
// logged in: 403, nothing sent to the Veltor server, one log line per address and minute.
bool CommandAllowed(Gateway& gateway, std::string_view path, std::uint16_t command,
                    const http::Request& request, http::Response& response, CommandAccess& access) {
    // Checked before anything else the command does, so a refusal leaves only the 403 status and
    // at most one log line.
    if (CommandAccess::Allowed(gateway.connections, request.remoteAddress, command))
        return true;
    response.status = kForbidden;
    if (access.ShouldLogRefusal(request.remoteAddress))
        gateway.log.WriteProtocol(Protocol::kAlarm, FromAddress(request) +
                                                        " без входа в систему запрошена команда " +
                                                        std::string(path) + "; запрос отклонён.");
    return false;
}

void StartPageCommand(const GetContext& c) {
    RunStartPage(c.gateway, *c.options.logins, c.request, c.response, c.options.pause);
}
void LoginCommand(const GetContext& c) {
    RunLogin(c.gateway, *c.options.logins, c.request, c.params, c.response);
}
void NumericCommand(const GetContext& c) {
    // Reached only for paths IsNumericCommand accepted; the cast keeps the low 16 bits for the
    // access check.
    const auto command = static_cast<std::uint16_t>(std::stoi(std::string(c.path)));
    if (!CommandAllowed(c.gateway, c.path, command, c.request, c.response, *c.options.access))
        return;
    c.gateway.echo.Echo("Поступила команда " + std::string(c.path));
    RunNumericCommand(c.gateway, c.path, c.connection, c.request, c.params, c.response,
                      c.options.numeric);
}
void WallCommand(const GetContext& c) {
    // The check uses command 3, while a refusal is logged under the path "wall".
    if (!CommandAllowed(c.gateway, c.path, kLiveVideo, c.request, c.response, *c.options.access))
        return;
    c.gateway.echo.Echo("Поступила команда " + std::string(c.path));
    RunCameraWall(c.gateway, c.connection.threadId, c.params, c.response);
}
void LogoutCommand(const GetContext& c) {
    RunLogout(c.gateway, c.request, c.params, c.response);
}
void AdminCommand(const GetContext& c) {
    RunAdmin(c.gateway, c.request, c.params, c.response);
}
void RestartCommand(const GetContext& c) {
    RunRestart(c.gateway, c.request, c.params, c.response);
}
void ProtocolCommand(const GetContext& c) {
    RunProtocol(c.gateway, c.request, c.params, c.response);
}

bool IsStartPage(std::string_view path) {
    // Both "/" and "/index.htm" reach here, because RequestPath drops everything up to the first
    // slash.
    return path.empty() || path == "index.htm";
}

// The command a GET path names; none for every other path, which is a file below htdocs.
GetCommand GetCommandOf(std::string_view path) {
    // Commands are tested before files, so a file in htdocs named like a command, such as "admin",
    // is never served.
    if (IsStartPage(path))
        return StartPageCommand;
    if (path == "AuthorizationRequest")
        return LoginCommand;
    if (IsNumericCommand(path))
        return NumericCommand;
    if (path == kWallPath)
        return WallCommand;
    if (path == "disconnect")
        return LogoutCommand;
    if (path == "admin")
        return AdminCommand;
    if (path == "Restart")
        return RestartCommand;
    if (path == "protocol")
        return ProtocolCommand;
    return nullptr;
}

// Requests that change and reveal nothing, which a page of another site may make: files
// below htdocs and the start page without a query. Everything else is a command.
bool ChangesNothing(const http::Request& request) {
    // Only GET and HEAD can count as changing nothing; POST and every other method always face the
    // site check.
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    const std::string_view path = RequestPath(request.document);
    // A start page with a query counts as a command: "/?x=1" must pass the site check, while "/"
    // and "/web/app.js" need not.
    return GetCommandOf(path) == nullptr || (IsStartPage(path) && request.query.empty());
}

// A request for a Host that is not the gateway's: 421 with a page that names the setting.
bool HostAccepted(Gateway& gateway, const http::Request& request, http::Response& response,
                  SiteCheck& site) {
    if (site.IsOwnHost(request))
        return true;
    if (site.ShouldLogHostRefusal(request.remoteAddress)) {
        // Only the first Host value is logged; a request without one logs an empty name.
        const auto host = http::HeaderValues(request.headerLines, "Host");
        gateway.log.WriteProtocol(
            Protocol::kAlarm, FromAddress(request) + " поступил запрос к чужому имени сервера " +
                                  Loggable(host.empty() ? "" : host.front()) +
                                  "; запрос отклонён (имена шлюза: настройка HostNames).");
    }
    // The 421 page is written whether or not the refusal was logged.
    RefusalPage(response, kMisdirected,
                "Это имя сервера шлюзу не известно. Имена, по которым к шлюзу обращаются, "
                "перечисляются в настройке HostNames файла config.ini.");
    return false;
}

// A command sent by a page of another site: 403.
bool SiteAccepted(Gateway& gateway, const http::Request& request, http::Response& response,
                  SiteCheck& site) {
    // Requests that change nothing pass without asking where they came from, so foreign pages can
    // still load files and the bare start page.
    if (ChangesNothing(request) || !SiteCheck::FromAnotherSite(request))
        return true;
    if (site.ShouldLogSiteRefusal(request.remoteAddress))
        gateway.log.WriteProtocol(Protocol::kAlarm, FromAddress(request) +
                                                        " поступил запрос со страницы другого "
                                                        "сайта (" +
                                                        Loggable(request.document) +
                                                        "); запрос отклонён.");
    RefusalPage(response, kForbidden, "Запрос со страницы другого сайта отклонён.");
    return false;
}

void RoutePost(Gateway& gateway, std::string_view path, const http::Request& request,
               const RequestParams& params, http::Response& response) {
    // Any other POST path gets 400, and its deferred body is never read.
    if (path == "update")
        RunUpdate(gateway, request, params, response);
    else if (path == "updateVeltor")
        RunUpdateVeltor(gateway, request, params, response);
    else if (path == "sendFile")
        RunSendFile(gateway, request, params, response);
    else
        response.status = kBadRequest;
}

} // namespace

std::string_view RequestPath(std::string_view document) {
    const auto slash = document.find('/');
    // Only the first slash is dropped: "/admin" gives "admin", "/web/a.js" gives "web/a.js", and a
    // document without a slash is taken whole.
    return slash == std::string_view::npos ? document : document.substr(slash + 1);
}

void ServerCommandGet(Gateway& gateway, const http::Connection& connection,
                      const http::Request& request, http::Response& response,
                      const RouterOptions& options) {
    if (!HostAccepted(gateway, request, response, *options.site) ||
        !SiteAccepted(gateway, request, response, *options.site))
        return;
    // Waits while the shared disconnect gate is closed; requests refused above return before
    // reaching it and never wait.
    gateway.disconnectLock.WaitOpen();
    const RequestParams params(request.headerLines);
    const std::string_view path = RequestPath(request.document);
    // A GET with an empty document, a HEAD and any other method fall through both branches and
    // leave the response as the handler received it.
    if (request.method == "GET" && !request.document.empty()) {
        if (const GetCommand command = GetCommandOf(path))
            command({gateway, path, connection, request, params, response, options});
        else
            ServeHtdocsFile(gateway.programDir, path, response);
    } else if (request.method == "POST") {
        // The uploads read the request body themselves, after their access check.
        RoutePost(gateway, path, request, params, response);
    }
}

void ServerDisconnectHandler(Gateway& gateway, const http::Connection& connection) {
    // Hands over the closing connection's thread id together with the same gate that
    // ServerCommandGet waits on.
    ServerDisconnect(gateway.tables, gateway.disconnectLock, connection.threadId);
}

http::Handler MakeHandler(Gateway& gateway, RouterOptions options) {
    // The gateway is captured by reference and must outlive the handler; the options are moved in
    // once and given to each call by const reference.
    return [&gateway, options = std::move(options)](const http::Connection& connection,
                                                    const http::Request& request,
                                                    http::Response& response) {
        ServerCommandGet(gateway, connection, request, response, options);
    };
}

http::BodyRule MakeBodyRule() {
    return [](const http::Request& request) {
        // Only a POST keeps its body for the upload commands to read; every other method's body is
        // discarded.
        return request.method == "POST" ? http::BodyUse::Defer : http::BodyUse::Discard;
    };
}

http::DisconnectHandler MakeDisconnectHandler(Gateway& gateway) {
    return [&gateway](const http::Connection& connection) {
        ServerDisconnectHandler(gateway, connection);
    };
}

} // namespace pellmar
