/*
 * Handles the login and logout commands. RunLogin first asks the throttle whether the address is
 * blocked. If it is not, RunLogin reads the trimmed user name and the password checksum, checks
 * them against the account files and reports the outcome in header lines; on success it registers
 * the address and name in the client registry. Only a checksum the accounts refuse is counted with
 * LoginThrottle::Failed. RunLogout logs the logout and removes the pair.
 */
#include "gateway/web/Authorization.h"

#include "gateway/accounts/Accounts.h"
#include "gateway/log/Protocol.h"
#include "gateway/web/WebCommand.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace pellmar {

namespace {

constexpr std::string_view kLoginBody = "1";
constexpr int kTooManyRequests = 429;
// Kept as int64 so that it compares directly with the 64-bit reading: 4294967295 passes and
// 4294967296 is refused.
constexpr std::int64_t kMaxChecksum = std::numeric_limits<std::uint32_t>::max();

// The password checksum of `Pass`, when it is an integer from 0 to 4294967295.
std::optional<std::uint32_t> PasswordChecksum(const RequestParams& params) {
    // Read as 64-bit because checksums above 2147483647 would not fit the 32-bit reading; true
    // asks for the trimmed value, so the blank after the colon does not stop the conversion.
    const auto value = params.Integer64("Pass", true);
    if (!value || *value < 0 || *value > kMaxChecksum)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::string RefusedLine(const http::Request& request) {
    return FromAddress(request) + " поступили неверные данные авторизации!!!";
}

} // namespace

void RefuseBlockedLogin(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
                        http::Response& response) {
    if (logins.ShouldLogRefusal(request.remoteAddress))
        gateway.log.WriteProtocol(Protocol::kAlarm,
                                  FromAddress(request) +
                                      " слишком много неверных попыток входа; вход с этого "
                                      "адреса закрыт на минуту.");
    RefusalPage(response, kTooManyRequests,
                "Слишком много неверных попыток входа с этого адреса. Повторите через минуту.");
    AddHeaderLine(response, "Authorized:false");
    // Retry-After gives kBlock in seconds, 60 with the shown constant.
    AddHeaderLine(response, "Retry-After: " + std::to_string(LoginThrottle::kBlock.count()));
}

void RunLogin(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
              const RequestParams& params, http::Response& response) {
    // Checked before anything is read, so a blocked address never reaches the account files, even
    // with the right password.
    if (logins.Blocked(request.remoteAddress)) {
        RefuseBlockedLogin(gateway, logins, request, response);
        return;
    }
    const std::string userName = params.Trimmed("Login");
    const auto checksum = PasswordChecksum(params);
    if (!checksum) {
        // Not counted: no password was tried, and a foreign page's <img> of this path, which
        // carries no Pass, must not be able to block an operator's address.
        gateway.log.WriteProtocol(Protocol::kAlarm, RefusedLine(request));
        AddHeaderLine(response, "Authorized:false");
    } else if (CheckLogin(gateway.programDir, userName, *checksum, gateway.accountKey) == 0) {
        gateway.log.WriteProtocol(Protocol::kEvent,
                                  FromAddress(request) +
                                      " в систему вошел пользователь под именем " + userName + ".");
        AddHeaderLine(response, "Authorized:true");
        if (userName == kAdministratorName)
            AddHeaderLine(response, "isAdmin:true");
        // This registration is what later lets CommandAccess open the numeric commands to this
        // address.
        gateway.connections.AddConnection(request.remoteAddress, userName);
    } else {
        // Only this branch feeds the throttle; the tenth refusal within a minute starts the block.
        logins.Failed(request.remoteAddress);
        gateway.log.WriteProtocol(Protocol::kAlarm, RefusedLine(request));
        AddHeaderLine(response, "Authorized:false");
        AddHeaderLine(response, "Reason:NoSuchUser");
    }
    // Every outcome except the blocked one carries the body "1"; the result is told only by the
    // header lines.
    response.body = std::string(kLoginBody);
    response.contentLength = response.body.size();
}

void RunLogout(Gateway& gateway, const http::Request& request, const RequestParams& params,
               http::Response& response) {
    const std::string userName = params.Trimmed("Login");
    gateway.log.WriteProtocol(Protocol::kEvent,
                              FromAddress(request) + " поступила команда завершения сеанса.");
    // The logout is logged before the removal, whether or not the pair was registered.
    gateway.connections.RemoveConnection(request.remoteAddress, userName);
}

} // namespace pellmar
