// The start page, for a GET of "index.htm" or of the bare address: the applet page when the
// link to the Veltor server is up; otherwise, behind HTTP Basic authentication against the
// account files, a notice that the link is down, which for the administrator carries a form
// to point the link at another Veltor server address ("index.htm?ip=<address>"). Refused
// credentials count as failed logins (LoginThrottle); while the address is blocked its
// credentials are not checked, change nothing, and instead of the notice it gets 429.
// The router calls it on connection threads. Pages are cp1251.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/LoginThrottle.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace pellmar {

// How long the request waits after handing an address change to the main thread, so that
// the answer reflects the connection attempt.
inline constexpr std::chrono::milliseconds kAddressChangeWait{1500};
// The realm of the Basic authentication challenge.
inline constexpr std::string_view kStartPageRealm = "ZOK";
// Characters of the query taken as the address candidate.
inline constexpr std::size_t kAddressCandidateLength = 15;

// Waits the given time on the connection thread (tests pass one that only records).
using Pause = std::function<void(std::chrono::milliseconds)>;
void SleepPause(std::chrono::milliseconds duration);

// The two pages, UTF-8 (the answer converts them to cp1251). The site name goes in escaped
// for HTML, so a quote or "<" in it cannot break the page; ordinary names stay as they are.
std::string AppletPage(std::string_view siteName);
std::string NoLinkPage(std::string_view userName);

// The address candidate of a query: at most 15 characters after its first "=" (the first
// 15 when there is none), undecoded and untrimmed.
std::string AddressCandidate(std::string_view query);

void RunStartPage(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
                  http::Response& response, const Pause& pause = SleepPause);

} // namespace pellmar
