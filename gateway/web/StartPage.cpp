/*
 * Answers the start page: it logs the request, hands an administrator's address change to the main
 * thread, then sends the applet page when the link is up, and otherwise the no-link notice, a
 * blocked-login refusal or a Basic challenge. Credentials are checked lazily and at most once per
 * request through a cached result, so one request counts as at most one failed login. Pages are
 * built in UTF-8 and converted to cp1251 when sent.
 */
#include "gateway/web/StartPage.h"

#include "gateway/accounts/Accounts.h"
#include "gateway/log/Protocol.h"
#include "gateway/web/Authorization.h"
#include "gateway/web/HtdocsFiles.h"
#include "gateway/web/WebCommand.h"
#include "gateway/wire/DottedQuad.h"
#include "platform/Cp1251.h"

#include <optional>
#include <thread>

namespace pellmar {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The length is taken after conversion because cp1251 stores each Cyrillic letter in one byte
// where UTF-8 needs two.
void SendPage(http::Response& response, std::string_view pageUtf8) {
    response.body = ToCp1251(pageUtf8);
    response.contentLength = response.body.size();
}

// Basic credentials that the account files accept; the user name is UTF-8 from here on.
struct PageCredentials {
    bool given = false;
    bool accepted = false;
    // Accepted stays false when blocked is set.
    bool blocked = false; // not checked: the address guessed too often
    std::string userName;
};

// Checks the credentials once per request; a refusal counts towards the address's block.
PageCredentials CheckCredentials(Gateway& gateway, LoginThrottle& logins,
                                 const http::Request& request) {
    PageCredentials credentials;
    // Without Basic credentials nothing is checked or counted and every flag stays false.
    if (!request.hasBasicCredentials)
        return credentials;
    credentials.given = true;
    credentials.userName = FromCp1251(request.authUserName);
    // While blocked, even a correct password is not checked and no further failure is counted.
    if (logins.Blocked(request.remoteAddress)) {
        credentials.blocked = true;
        return credentials;
    }
    credentials.accepted = CheckPageCredentials(gateway.programDir, credentials.userName,
                                                request.authPassword, gateway.accountKey);
    if (!credentials.accepted)
        logins.Failed(request.remoteAddress);
    return credentials;
}

} // namespace

void SleepPause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::string AppletPage(std::string_view siteName) {
    // Escaped once and used in both the title and the applet parameter.
    const std::string name = http::HtmlEscape(siteName);
    std::string page;
    page.append("<html><title>").append(name).append("</title>").append(kCrLf);
    page.append("<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">").append(kCrLf);
    page.append("<body>").append(kCrLf);
    page.append("<applet code=\"VeltorWeb.class\" archive=\"VeltorWeb.jar\" width=100% "
                "height=100%>")
        .append(kCrLf);
    page.append("<param name=\"Name\" value=\"").append(name).append("\">").append(kCrLf);
    page.append("</applet></body></html>");
    return page;
}

std::string NoLinkPage(std::string_view userName) {
    std::string page;
    page.append("<html><body>").append(kCrLf);
    page.append("<p>Отсутствует связь с сервером \"Вельтор\"</p>").append(kCrLf);
    page.append("<p>Повторите попытку позже</p>").append(kCrLf);
    // Only the administrator gets the form; its field submits as "ip=..." to index.htm, where the
    // query branch reads it.
    if (userName == kAdministratorName) {
        page.append("<p>В этом поле можно ввести (если требуется) адрес другого сервера "
                    "\"Вельтор\"</p>")
            .append(kCrLf);
        page.append("<form METHOD=GET action=index.htm>").append(kCrLf);
        page.append("<input type=text maxlength=15 size=17 name=ip>").append(kCrLf);
        page.append("<input type=submit value=OK>").append(kCrLf);
        page.append("</form>").append(kCrLf);
    }
    page.append("</body></html>");
    return page;
}

std::string AddressCandidate(std::string_view query) {
    const auto equals = query.find('=');
    const std::string_view rest =
        equals == std::string_view::npos ? query : query.substr(equals + 1);
    return std::string(rest.substr(0, kAddressCandidateLength));
}

void RunStartPage(Gateway& gateway, LoginThrottle& logins, const http::Request& request,
                  http::Response& response, const Pause& pause) {
    // The administrator's address form must not be clicked through a foreign page's frame.
    response.extraLines.emplace_back(kNoFramingLine);
    gateway.log.WriteProtocol(Protocol::kEvent,
                              FromAddress(request) + " поступил запрос на подключение.");

    std::optional<PageCredentials> credentials;
    // The check runs at its first use only; a request without a query while the link is up never
    // checks credentials or counts a failure.
    const auto checked = [&]() -> const PageCredentials& {
        if (!credentials)
            credentials = CheckCredentials(gateway, logins, request);
        return *credentials;
    };
    // Every non-empty query is logged as an address change, even one that is then ignored.
    if (!request.query.empty()) {
        gateway.log.WriteProtocol(Protocol::kEvent,
                                  FromAddress(request) +
                                      " поступила команда смены IP-адреса подключенного "
                                      "видеосервера \"Вельтор\".");
        const std::string candidate = AddressCandidate(request.query);
        // Refused credentials, another user or a malformed address ignore the change silently, and
        // the page below is sent as usual.
        if (checked().accepted && checked().userName == kAdministratorName &&
            IsDottedQuad(candidate)) {
            gateway.main.StartPageAddressChange(candidate);
            // An empty Pause skips the wait.
            if (pause)
                pause(kAddressChangeWait);
        }
    }

    // With the link up the applet page goes out whatever the credentials; a query may already have
    // counted a failure above.
    if (gateway.main.LinkUp()) {
        SendPage(response, AppletPage(gateway.main.ObjectNameText()));
        return;
    }
    if (checked().accepted) {
        SendPage(response, NoLinkPage(checked().userName));
        return;
    }
    if (checked().blocked) {
        RefuseBlockedLogin(gateway, logins, request, response);
        return;
    }
    // Refused credentials are logged as an alarm and then get the same challenge as a request
    // without any.
    if (checked().given)
        gateway.log.WriteProtocol(
            Protocol::kAlarm, FromAddress(request) + " поступили неверные данные авторизации!!!");
    response.authRealm = std::string(kStartPageRealm);
}

} // namespace pellmar
