// What the web commands of the router share: the opening of their log lines, extra header
// lines in cp1251, and the rule that administrative commands and uploads are carried out
// only for an address logged in as "administrator". Called by the command units of
// gateway/web on connection threads.
#pragma once
#include "gateway/web/Gateway.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

#include <string>
#include <string_view>

namespace pellmar {

// "С адреса " and the client's address: the opening of every log line about a client action.
std::string FromAddress(const http::Request& request);

// Appends an extra header line given in UTF-8, converted to cp1251. CR, LF and NUL (which a
// hand-placed file name or account file could bring in) become blanks, so the line stays one.
void AddHeaderLine(http::Response& response, std::string_view lineUtf8);

// A refusal a person may read: the status and a short page with the text (UTF-8, sent as
// cp1251 with its charset named).
void RefusalPage(http::Response& response, int status, std::string_view textUtf8);

// True when the request's address is logged in as "administrator"; otherwise the answer
// becomes 403, header only, and the caller does nothing else (no log line, no change).
bool AdministratorOnly(Gateway& gateway, const http::Request& request, http::Response& response);

} // namespace pellmar
