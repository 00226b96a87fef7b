// The applet's login ("AuthorizationRequest") and logout ("disconnect"). A login whose user
// name and password checksum the account files accept puts (address, user name) into the
// client registry; a logout removes that pair. The router calls both on connection threads.
//
// Login parameters: `Login` (trimmed) the user name; `Pass` (trimmed) the StreamCRC32 of the
// password as a decimal integer from 0 to 4294967295. The answer is always status 200 with
// the body "1" and extra header lines saying the outcome:
//   accepted "administrator"   Authorized:true, isAdmin:true
//   accepted, any other user   Authorized:true
//   refused by the accounts    Authorized:false, Reason:NoSuchUser
//   `Pass` missing or no such integer   Authorized:false
// A user name that cannot name an account file is refused like an unknown user.
//
// Refused passwords count towards the address's block (LoginThrottle); while it lasts every
// login from the address gets 429 with "Authorized:false" and its account is not looked at.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/LoginThrottle.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"

namespace pellmar {

void RunLogin(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
              const RequestParams& params, http::Response& response);

// Writes no answer: the default one goes out.
void RunLogout(Gateway& gateway, const http::Request& request, const RequestParams& params,
               http::Response& response);

// The answer to a login of any kind from a blocked address: 429, "Authorized:false",
// "Retry-After", a short page; one log line per address and minute.
void RefuseBlockedLogin(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
                        http::Response& response);

} // namespace pellmar
