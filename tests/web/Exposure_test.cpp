// What rides on a logged-in address is closed, over real HTTP: a foreign Host (a re-pointed
// DNS name) gets 421 before anything happens; a command a browser marks as sent by another
// site gets 403, files and the plain start page do not; a request from the trusted proxy must
// name its client, IPv6 included; no command reads a GET body; guessing passwords is slowed
// per address while other addresses log in as usual.
#include "support/Waiting.h"
#include "web/GatewayFixture.h"

#include "gateway/web/AddressLogLimit.h"
#include "gateway/web/LoginThrottle.h"
#include "gateway/web/SiteCheck.h"

#include <unistd.h>

using namespace pellmar;
using namespace pellmar::test;

namespace {

constexpr const char* kProxy = "127.0.0.5";

std::string Port(const GatewayFixture& fx) {
    return std::to_string(fx.Port());
}

// A request of our own bytes: "GET <target> HTTP/1.1", the lines as given, the body.
std::string Raw(std::string_view target, const std::vector<std::string>& lines,
                std::string_view body = {}, std::string_view method = "GET") {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& line : lines)
        request += line + "\r\n";
    return request + "\r\n" + std::string(body);
}

std::size_t CountContaining(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The header lines of a login.
std::vector<std::string> LoginLines(std::string_view user, std::string_view password,
                                    std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"Login: " + std::string(user),
                               "Pass: " + std::to_string(PasswordChecksum(password))});
    return more;
}

} // namespace

TEST(Exposure, AForeignHostIsRefusedBeforeAnythingHappens) {
    GatewayFixture fx({}, "gw.example.org, Other.Example.");
    fx.LoginAdministrator();
    fx.dir.WriteFile("htdocs/probe.txt", "served");
    const std::string port = Port(fx);
    const auto machine = MachineHostNames();
    struct Case {
        std::string host; // the Host line's value; "(none)": no Host line
        int status;
    };
    std::vector<Case> cases = {
        {"127.0.0.1:" + port, 200},
        {"127.0.0.1", 200},
        {"[::1]:" + port, 200},
        {"[::1]", 200},
        {"localhost:" + port, 200},
        {"LocalHost", 200},
        {"gw.example.org", 200},
        {"GW.Example.Org.:8443", 200},
        {"other.example", 200},
        {"(none)", 200},
        {"", 200},
        // Rebinding: a name of someone else's that resolves to the gateway.
        {"evil.example:" + port, 421},
        {"evil.example", 421},
        {"gw.example.org.evil.example", 421},
        {"localhost.evil.example", 421},
        {"127.0.0.1.evil.example", 421},
        {"127.1", 421},
        // No host[:port] at all.
        {"a b", 421},
        {"[::1", 421},
        {"::1", 421},
        {"127.0.0.1:99999", 421},
        {"127.0.0.1:80x", 421},
    };
    if (!machine.empty())
        cases.push_back({machine.front() + ":" + port, 200});
    const std::string adminLine = "1:administrator,admin,1,1,1";
    std::size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        std::vector<std::string> lines{"Users: Enum"};
        if (c.host != "(none)")
            lines.push_back("Host: " + c.host);
        const auto admin = fx.Exchange(Raw("/admin", lines));
        EXPECT_EQ(admin.status, c.status);
        const auto file = fx.Exchange(Raw("/probe.txt", lines));
        EXPECT_EQ(file.status, c.status);
        if (c.status == 200) {
            ++served;
            EXPECT_EQ(admin.ExtraLines().at(0), adminLine);
            EXPECT_EQ(file.body, "served");
        } else {
            // A short page that names the setting; the account lines never leave.
            EXPECT_TRUE(admin.ExtraLines().empty());
            EXPECT_NE(admin.body.find("HostNames"), std::string::npos);
            EXPECT_EQ(admin.Field("Content-Type"), "text/html; charset=windows-1251");
            EXPECT_NE(file.body, "served");
        }
    }
    // Nothing the refused requests asked for was done, and the refusals were logged once.
    const auto log = fx.LogLines();
    EXPECT_EQ(CountContaining(log, "команда просмотра списка пользователей"), served);
    EXPECT_EQ(CountContaining(log, "к чужому имени сервера"), 1u);
    EXPECT_EQ(CountContaining(log, "01 09:05:03 С адреса 127.0.0.1 поступил запрос к чужому имени "
                                   "сервера evil.example:" +
                                       port + "; запрос отклонён"),
              1u);
}

TEST(Exposure, CommandsMarkedAsFromAnotherSiteAreRefusedFilesAndThePlainStartPageAreNot) {
    GatewayFixture fx;
    fx.LoginAdministrator();
    fx.dir.WriteFile("htdocs/probe.txt", "served");
    const std::string port = Port(fx);
    const std::string credentials = BasicAuthLine("administrator", "admin");
    const struct {
        std::vector<std::string> marks;
        bool foreign;
    } cases[] = {
        // The web client and the applet: no marks, or the gateway's own origin.
        {{}, false},
        {{"Sec-Fetch-Site: same-origin"}, false},
        {{"Sec-Fetch-Site: none"}, false},
        {{"Origin: http://127.0.0.1:" + port}, false},
        {{"Origin: HTTP://127.0.0.1:" + port, "Sec-Fetch-Site: same-origin"}, false},
        // Pages of other sites.
        {{"Sec-Fetch-Site: cross-site"}, true},
        {{"Sec-Fetch-Site: same-site"}, true},
        {{"Origin: http://127.0.0.1:" + port, "Sec-Fetch-Site: cross-site"}, true},
        {{"Origin: http://evil.example"}, true},
        {{"Origin: null"}, true},
        {{"Origin: https://127.0.0.1:" + port}, true},
        {{"Origin: http://127.0.0.1:1"}, true},
        {{"Origin: http://localhost:" + port}, true},
        {{"Origin: http://127.0.0.1:" + port + "/web/"}, true},
        {{"Origin: http://127.0.0.1:" + port, "Origin: http://127.0.0.1:" + port}, true},
    };
    // As a browser sends them: Host with the port.
    const auto get = [&](std::string_view target, std::vector<std::string> lines) {
        lines.push_back("Host: 127.0.0.1:" + port);
        return fx.Exchange(Raw(target, lines));
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& mark : c.marks)
            trace += mark + "; ";
        SCOPED_TRACE(trace);
        const int commandStatus = c.foreign ? 403 : 200;
        const auto calls = fx.main.Calls().size();
        // Restart: its only mark here is the tray icon it removes.
        EXPECT_EQ(get("/Restart", c.marks).status, commandStatus);
        // The no-link page's address change, with the administrator's remembered credentials.
        std::vector<std::string> withCredentials = c.marks;
        withCredentials.push_back(credentials);
        EXPECT_EQ(get("/index.htm?ip=10.0.0.7", withCredentials).status, commandStatus);
        EXPECT_EQ(fx.main.Calls().size(), calls + (c.foreign ? 0 : 2));
        // Files and the plain start page are for anyone.
        EXPECT_EQ(get("/probe.txt", c.marks).status, 200);
        EXPECT_EQ(get("/", withCredentials).status, 200);
    }
    const auto log = fx.LogLines();
    EXPECT_EQ(CountContaining(log, "со страницы другого сайта"), 1u);
    EXPECT_EQ(CountContaining(log, "01 09:05:03 С адреса 127.0.0.1 поступил запрос со страницы "
                                   "другого сайта (/Restart); запрос отклонён."),
              1u);
}

// Every command is covered by rule: whatever the router runs that is not a file.
TEST(Exposure, EveryCommandRefusesAnotherSite) {
    GatewayFixture fx;
    fx.LoginAdministrator();
    fx.LoginUser("bob");
    const auto logBefore = fx.LogLines();
    std::vector<std::string> gets = {"/?ip=10.0.0.7",
                                     "/index.htm?ip=10.0.0.7",
                                     "/AuthorizationRequest",
                                     "/disconnect",
                                     "/admin",
                                     "/Restart",
                                     "/protocol"};
    for (const char* n : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "17", "18",
                          "19", "20", "21", "22"})
        gets.push_back(std::string("/") + n);
    const std::vector<std::string> marks = {"Sec-Fetch-Site: cross-site", "Login: bob", "Number: 1",
                                            "Users: Enum", "Protocol: List"};
    for (const auto& target : gets) {
        SCOPED_TRACE(target);
        const auto answer = fx.Get(target, marks);
        EXPECT_EQ(answer.status, 403);
        EXPECT_NE(answer.body.find(ToCp1251("другого сайта")), std::string::npos);
    }
    for (const char* path : {"/update", "/updateVeltor", "/sendFile", "/elsewhere"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fx.Post(path, {"Origin: http://evil.example", "FileName: x.bin"}, "bytes").status,
                  403);
    }
    EXPECT_TRUE(fx.link.Packets().empty());
    EXPECT_TRUE(fx.main.Calls().empty());
    EXPECT_FALSE(std::filesystem::exists(fx.dir / "x.bin~"));
    EXPECT_EQ(fx.connections.UserNamesAt(kAdminAddress),
              (std::vector<std::string>{"administrator", "bob"}));
    const auto log = fx.LogLines();
    ASSERT_EQ(log.size(), logBefore.size() + 1);
    EXPECT_NE(log.back().find("со страницы другого сайта"), std::string::npos);
}

TEST(Exposure, TheProxyMustNameItsClientIpv6Included) {
    GatewayFixture fx(kProxy);
    fx.AddAccount("administrator,admin,1,1,1");
    const auto viaProxy = [&](const std::vector<std::string>& lines) {
        return fx.Get("/admin", lines, kProxy);
    };
    const auto login = fx.Get("/AuthorizationRequest",
                              {"X-Real-IP: 2001:DB8::1", "Login: administrator",
                               "Pass: " + std::to_string(PasswordChecksum("admin"))},
                              kProxy);
    EXPECT_EQ(login.ExtraLines().at(0), "Authorized:true");
    EXPECT_EQ(fx.connections.UserNamesAt("2001:db8::1"), std::vector<std::string>{"administrator"});
    EXPECT_TRUE(fx.connections.UserNamesAt(kProxy).empty());
    const struct {
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        {{"X-Real-IP: 2001:db8::1", "Users: Enum"}, 200},
        {{"X-Real-IP: 2001:db8:0:0::1", "Users: Enum"}, 200}, // the same client
        {{"X-Real-IP: 2001:db8::2", "Users: Enum"}, 403},
        {{"X-Real-IP: 10.0.0.9", "Users: Enum"}, 403},
        // Never the proxy's own address in place of a client it does not name.
        {{"Users: Enum"}, 400},
        {{"X-Real-IP: unknown", "Users: Enum"}, 400},
        {{"X-Real-IP: 2001:db8::1%eth0", "Users: Enum"}, 400},
        {{"X-Real-IP: 2001:db8::1", "X-Real-IP: 2001:db8::1", "Users: Enum"}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const auto answer = viaProxy(c.lines);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.ExtraLines().empty(), c.status != 200);
    }
    // A client of the gateway itself is itself, whatever it claims.
    EXPECT_EQ(fx.Get("/admin", {"X-Real-IP: 2001:db8::1", "Users: Enum"}, "127.0.0.3").status, 403);
    const auto log = fx.LogLines();
    EXPECT_EQ(CountContaining(log, "С адреса 2001:db8::1 в систему вошел пользователь"), 1u);
    EXPECT_EQ(CountContaining(log, "С адреса 2001:db8::1 поступила команда просмотра"), 2u);
    EXPECT_EQ(CountContaining(log, kProxy), 0u);
}

TEST(Exposure, NoCommandReadsAGetBody) {
    GatewayFixture fx;
    fx.AddAccount("bob,secret,1,1,1");
    const std::string big(64 * 1024 + 1, 'b');
    const struct {
        std::string what;
        std::string framing;
        std::string body;
        int status;
    } cases[] = {
        {"small by length", "Content-Length: 5", "hello", 200},
        {"small chunked", "Transfer-Encoding: chunked", "5\r\nhello\r\n0\r\n\r\n", 200},
        {"large by length", "Content-Length: " + std::to_string(big.size()), big, 413},
        {"large announced, never sent", "Content-Length: 67108864", "", 413},
        {"large chunked", "Transfer-Encoding: chunked", "10001\r\n" + big + "\r\n0\r\n\r\n", 413},
    };
    std::size_t logins = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = fx.Exchange(
            Raw("/AuthorizationRequest", LoginLines("bob", "secret", {c.framing}), c.body));
        EXPECT_EQ(answer.status, c.status);
        logins += c.status == 200;
        EXPECT_EQ(CountContaining(fx.LogLines(), "под именем bob"), logins);
    }

    // Stalled: the login waits for its body; nothing happens until it has come.
    const int fd = ConnectLocal(fx.Port(), "127.0.0.3");
    SendAll(fd, Raw("/AuthorizationRequest", LoginLines("bob", "secret", {"Content-Length: 10"}),
                    "abc"));
    std::string answer;
    EXPECT_FALSE(ReadSome(fd, answer, 500ms));
    EXPECT_TRUE(fx.connections.UserNamesAt("127.0.0.3").empty());
    SendAll(fd, "defghij");
    answer = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_TRUE(HasHeaderLine(answer, "Authorized:true"));
    EXPECT_EQ(fx.connections.UserNamesAt("127.0.0.3"), std::vector<std::string>{"bob"});
}

TEST(Exposure, GuessingIsSlowedPerAddressWhileOthersLogIn) {
    GatewayFixture fx;
    fx.AddAccount("bob,secret,1,1,1");
    fx.AddAccount("administrator,admin,1,1,1");
    constexpr const char* kGuesser = "127.0.0.3";
    const auto login = [&](const char* from, std::string_view user, std::string_view password) {
        return fx.Get("/AuthorizationRequest", LoginLines(user, password), from);
    };
    // Nine wrong guesses, a right login of the guesser's own account, one more wrong guess:
    // a success does not wipe the count.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(login(kGuesser, "administrator", "guess" + std::to_string(i)).ExtraLines(),
                  (std::vector<std::string>{"Authorized:false", "Reason:NoSuchUser"}));
    EXPECT_EQ(login(kGuesser, "bob", "secret").ExtraLines().at(0), "Authorized:true");
    EXPECT_EQ(login(kGuesser, "administrator", "guess9").status, 200);
    // From now on every login of that address is refused, the right password included.
    for (const auto& password : {"admin", "guess10", "admin"}) {
        const auto refused = login(kGuesser, "administrator", password);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.ExtraLines(), (std::vector<std::string>{"Authorized:false"}));
        EXPECT_EQ(refused.Field("Retry-After"), "60");
        EXPECT_NE(refused.body.find(ToCp1251("через минуту")), std::string::npos);
    }
    // So are the start page's credentials (the link is down).
    fx.main.Set(fx.main.linkUp, false);
    EXPECT_EQ(fx.Get("/", {BasicAuthLine("administrator", "admin")}, kGuesser).status, 429);
    // A login without a password tries none and counts for nothing (a foreign page's <img>
    // could send it).
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(fx.Get("/AuthorizationRequest", {"Login: administrator"}, "127.0.0.4").status,
                  200);
    EXPECT_EQ(login("127.0.0.4", "bob", "secret").ExtraLines().at(0), "Authorized:true");
    // Another address logs in as usual meanwhile.
    EXPECT_EQ(login(kOtherAddress, "administrator", "admin").ExtraLines(),
              (std::vector<std::string>{"Authorized:true", "isAdmin:true"}));
    EXPECT_EQ(fx.connections.UserNamesAt(kGuesser), std::vector<std::string>{"bob"});
    EXPECT_EQ(fx.connections.UserNamesAt(kOtherAddress), std::vector<std::string>{"administrator"});

    const auto log = fx.LogLines();
    EXPECT_EQ(CountContaining(log, "С адреса 127.0.0.3 поступили неверные данные авторизации"),
              10u);
    EXPECT_EQ(CountContaining(log, "С адреса 127.0.0.3 слишком много неверных попыток входа"), 1u);
    EXPECT_EQ(CountContaining(log, "С адреса 127.0.0.2 в систему вошел пользователь"), 1u);
}

TEST(Exposure, TheStartPageAndFilesCannotBeFramed) {
    GatewayFixture fx;
    fx.dir.WriteFile("htdocs/probe.txt", "served");
    const auto file = fx.Get("/probe.txt");
    EXPECT_EQ(file.Field("X-Frame-Options"), "DENY");
    EXPECT_EQ(file.Field("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'; "
              "base-uri 'self'; form-action 'self'; object-src 'none'");
    for (bool up : {false, true}) {
        fx.main.Set(fx.main.linkUp, up);
        EXPECT_EQ(fx.Get("/").Field("X-Frame-Options"), "DENY");
    }
}

TEST(LoginThrottle, TenFailuresWithinAMinuteBlockTheAddressForAMinute) {
    LoginThrottle throttle;
    const auto t0 = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
    // Failures spread over more than a minute never add up to ten.
    for (int i = 0; i < 20; ++i)
        throttle.Failed("10.0.0.1", t0 + std::chrono::seconds(7 * i));
    EXPECT_FALSE(throttle.Blocked("10.0.0.1", t0 + 140s));

    for (int i = 0; i < 9; ++i)
        throttle.Failed("10.0.0.2", t0 + std::chrono::seconds(i));
    EXPECT_FALSE(throttle.Blocked("10.0.0.2", t0 + 9s));
    throttle.Failed("10.0.0.2", t0 + 9s);
    EXPECT_TRUE(throttle.Blocked("10.0.0.2", t0 + 9s));
    EXPECT_TRUE(throttle.Blocked("10.0.0.2", t0 + 68s));
    EXPECT_FALSE(throttle.Blocked("10.0.0.2", t0 + 69s));
    EXPECT_FALSE(throttle.Blocked("10.0.0.3", t0 + 9s));
    // After the block the count starts afresh.
    throttle.Failed("10.0.0.2", t0 + 70s);
    EXPECT_FALSE(throttle.Blocked("10.0.0.2", t0 + 70s));

    // An IPv6 client is counted by its /64: fresh addresses of one network do not help.
    for (int i = 1; i <= 10; ++i)
        throttle.Failed("2001:db8:1:2::" + std::to_string(i), t0);
    EXPECT_TRUE(throttle.Blocked("2001:db8:1:2:ffff::1", t0));
    EXPECT_FALSE(throttle.Blocked("2001:db8:1:3::1", t0));
    EXPECT_EQ(LoginThrottle::KeyOf("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginThrottle::KeyOf("10.0.0.1"), "10.0.0.1");
}

// A flood of refusals from many addresses (an IPv6 network has plenty) neither fills the log
// nor the memory: beyond the addresses it remembers a new one goes unlogged until the old
// ones are quiet again.
TEST(AddressLogLimit, ManyAddressesAtOnceAreBounded) {
    AddressLogLimit limit;
    const auto t0 = AddressLogLimit::Clock::time_point{} + std::chrono::hours(1);
    std::size_t logged = 0;
    for (int i = 0; i < 5000; ++i)
        logged += limit.ShouldLog("2001:db8::" + std::to_string(i), t0);
    EXPECT_EQ(logged, 4096u);
    EXPECT_FALSE(limit.ShouldLog("2001:db8::1", t0 + 30s)); // remembered
    EXPECT_FALSE(limit.ShouldLog("2001:db8::ffff", t0 + 30s));
    // A minute later the old ones are forgotten and new ones are heard again.
    EXPECT_TRUE(limit.ShouldLog("2001:db8::ffff", t0 + 60s));
    EXPECT_TRUE(limit.ShouldLog("2001:db8::1", t0 + 61s));
    EXPECT_FALSE(limit.ShouldLog("2001:db8::1", t0 + 62s));
}

TEST(SiteCheck, HostValuesAndOriginsBehindTheProxy) {
    const struct {
        const char* value;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port = {};
    } hosts[] = {
        {"Gw.Example", "gw.example"},
        {"gw.example:8443", "gw.example", 8443},
        {"gw.example:", "gw.example"},
        {"10.0.0.7:80", "10.0.0.7", 80},
        {"[2001:DB8::1]:443", "2001:db8::1", 443},
        {"", std::nullopt},
        {"gw example", std::nullopt},
        {"user@gw.example", std::nullopt},
        {"[2001:db8::1", std::nullopt},
        {"2001:db8::1", std::nullopt},
        {"gw.example:65536", std::nullopt},
        {"gw.example:+1", std::nullopt},
    };
    for (const auto& c : hosts) {
        SCOPED_TRACE(c.value);
        const auto parsed = ParseHostValue(c.value);
        ASSERT_EQ(parsed.has_value(), c.host.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->host, *c.host);
            EXPECT_EQ(parsed->port, c.port);
        }
    }

    // Behind the TLS proxy the scheme is what the proxy says; when it says nothing, the
    // Origin's own scheme is taken and only host and port must match.
    const struct {
        const char* scheme;
        const char* host;
        const char* origin;
        bool foreign;
    } origins[] = {
        {"https", "gw.example", "https://gw.example", false},
        {"https", "gw.example:443", "https://GW.example", false},
        {"https", "gw.example:8443", "https://gw.example:8443", false},
        {"https", "gw.example", "http://gw.example", true},
        {"https", "gw.example:8443", "https://gw.example", true},
        {"", "gw.example", "https://gw.example", false},
        {"", "gw.example", "http://gw.example", false},
        {"", "gw.example:8443", "https://gw.example", true},
        {"http", "[::1]:8080", "http://[0:0::1]:8080", false},
        {"http", "gw.example", "ftp://gw.example", true},
    };
    for (const auto& c : origins) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.host + " " + c.origin);
        http::Request request;
        request.scheme = c.scheme;
        request.headerLines = {std::string("Host: ") + c.host, std::string("Origin: ") + c.origin};
        EXPECT_EQ(SiteCheck::FromAnotherSite(request), c.foreign);
    }
}
