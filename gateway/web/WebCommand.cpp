/*
 * Shared pieces of the web commands: the opening of log lines, header lines converted to cp1251,
 * refusal pages, and the administrator check, which looks up the remote address in the connection
 * registry.
 */
#include "gateway/web/WebCommand.h"

#include "platform/Cp1251.h"

namespace pellmar {

namespace {
constexpr int kForbidden = 403;
} // namespace

std::string FromAddress(const http::Request& request) {
    return "С адреса " + request.remoteAddress;
}

void AddHeaderLine(http::Response& response, std::string_view lineUtf8) {
    // The text is converted first, so the blanking below works on the bytes actually sent. CR, LF
    // and NUL keep their single-byte values in cp1251.
    std::string line = ToCp1251(lineUtf8);
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    response.extraLines.push_back(std::move(line));
}

void RefusalPage(http::Response& response, int status, std::string_view textUtf8) {
    const std::string title =
        std::to_string(status) + " " + std::string(http::ReasonPhrase(status));
    response.status = status;
    response.contentType = "text/html; charset=windows-1251";
    // Only the text is escaped. The title is built from the status number alone.
    response.body = ToCp1251("<html><head><title>" + title + "</title></head><body><p>" +
                             http::HtmlEscape(textUtf8) + "</p></body></html>");
    response.contentLength = response.body.size();
}

bool AdministratorOnly(Gateway& gateway, const http::Request& request, http::Response& response) {
    if (gateway.connections.IsAdministratorAddress(request.remoteAddress))
        return true;
    response.status = kForbidden;
    return false;
}

} // namespace pellmar
