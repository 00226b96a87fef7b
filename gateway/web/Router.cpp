#include "gateway/web/Router.h"

#include "gateway/log/Protocol.h"
#include "gateway/web/AdminCommands.h"
#include "gateway/web/Authorization.h"
#include "gateway/web/HtdocsFiles.h"
#include "gateway/web/RequestParams.h"
#include "gateway/web/UpdateUpload.h"
#include "gateway/web/WebCommand.h"
#include "gateway/web/numeric/CameraWall.h"

#include <string>

namespace pellmar {

namespace {

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;

// The camera wall: live video of several cameras, allowed to whoever may use command 3.
constexpr std::string_view kWallPath = "wall";
constexpr std::uint16_t kLiveVideo = 3;

// Refuses a numeric command (or the wall, as command `command`) from an address that has not
// logged in: 403, nothing sent to the Veltor server, one log line per address and minute.
bool CommandAllowed(Gateway& gateway, std::string_view path, std::uint16_t command,
                    const http::Request& request, http::Response& response, CommandAccess& access) {
    if (CommandAccess::Allowed(gateway.connections, request.remoteAddress, command))
        return true;
    response.status = kForbidden;
    if (access.ShouldLogRefusal(request.remoteAddress))
        gateway.log.WriteProtocol(Protocol::kAlarm, FromAddress(request) +
                                                        " без входа в систему запрошена команда " +
                                                        std::string(path) + "; запрос отклонён.");
    return false;
}

void RouteGet(Gateway& gateway, std::string_view path, const http::Connection& connection,
              const http::Request& request, const RequestParams& params, http::Response& response,
              const RouterOptions& options) {
    if (path.empty() || path == "index.htm")
        RunStartPage(gateway, request, response, options.pause);
    else if (path == "AuthorizationRequest")
        RunLogin(gateway, request, params, response);
    else if (IsNumericCommand(path)) {
        const auto command = static_cast<std::uint16_t>(std::stoi(std::string(path)));
        if (!CommandAllowed(gateway, path, command, request, response, *options.access))
            return;
        gateway.echo.Echo("Поступила команда " + std::string(path));
        RunNumericCommand(gateway, path, connection, request, params, response, options.numeric);
    } else if (path == kWallPath) {
        if (!CommandAllowed(gateway, path, kLiveVideo, request, response, *options.access))
            return;
        gateway.echo.Echo("Поступила команда " + std::string(path));
        RunCameraWall(gateway, connection.threadId, params, response);
    } else if (path == "disconnect")
        RunLogout(gateway, request, params, response);
    else if (path == "admin")
        RunAdmin(gateway, request, params, response);
    else if (path == "Restart")
        RunRestart(gateway, request, params, response);
    else if (path == "protocol")
        RunProtocol(gateway, request, params, response);
    else
        ServeHtdocsFile(gateway.programDir, path, response);
}

void RoutePost(Gateway& gateway, std::string_view path, const http::Request& request,
               const RequestParams& params, http::Response& response) {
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
    return slash == std::string_view::npos ? document : document.substr(slash + 1);
}

void ServerCommandGet(Gateway& gateway, const http::Connection& connection,
                      const http::Request& request, http::Response& response,
                      const RouterOptions& options) {
    gateway.disconnectLock.WaitOpen();
    const RequestParams params(request.headerLines);
    // The uploads read the request body as it came; it lives as long as the request.
    if (request.method == "GET" && !request.document.empty())
        RouteGet(gateway, RequestPath(request.document), connection, request, params, response,
                 options);
    else if (request.method == "POST")
        RoutePost(gateway, RequestPath(request.document), request, params, response);
}

void ServerDisconnectHandler(Gateway& gateway, const http::Connection& connection) {
    ServerDisconnect(gateway.tables, gateway.disconnectLock, connection.threadId);
}

http::Handler MakeHandler(Gateway& gateway, RouterOptions options) {
    return [&gateway, options = std::move(options)](const http::Connection& connection,
                                                    const http::Request& request,
                                                    http::Response& response) {
        ServerCommandGet(gateway, connection, request, response, options);
    };
}

http::BodyDeferral MakeBodyDeferral() {
    return [](const http::Request& request) { return request.method == "POST"; };
}

http::DisconnectHandler MakeDisconnectHandler(Gateway& gateway) {
    return [&gateway](const http::Connection& connection) {
        ServerDisconnectHandler(gateway, connection);
    };
}

} // namespace pellmar
