// The start page over real HTTP: both pages byte for byte in cp1251, the Basic challenge,
// refused credentials, and the address change from the no-link page.
#include "web/GatewayFixture.h"

#include "gateway/web/StartPage.h"

using namespace pellmar;
using namespace pellmar::test;

namespace {

// Expected log text for each start-page request, whatever its credentials; the tests always
// compare it as kind 0, formatted through GatewayFixture::LogLine.
const std::string kConnectLine = "С адреса 127.0.0.1 поступил запрос на подключение.";
// Logged as kind 0 for every query that carries an address, before the address or the credentials
// are checked, so refused queries write it too.
const std::string kChangeLine = "С адреса 127.0.0.1 поступила команда смены IP-адреса "
                                "подключенного видеосервера \"Вельтор\".";
// Logged as kind 1 right after the connect line whenever credentials are refused while the link is
// down.
const std::string kRefusedLine = "С адреса 127.0.0.1 поступили неверные данные авторизации!!!";

// Body for accepted credentials of a user other than the administrator while the link is down;
// converted to cp1251 with CRLF line ends so the comparison is byte for byte.
const std::string kNoLinkPage = ToCp1251("<html><body>\r\n"
                                         "<p>Отсутствует связь с сервером \"Вельтор\"</p>\r\n"
                                         "<p>Повторите попытку позже</p>\r\n"
                                         "</body></html>");
// The administrator's page adds a form that sends the field ip by GET to index.htm, the query the
// address-change test drives; maxlength=15 is exactly the length of 255.255.255.255.
const std::string kNoLinkAdminPage = ToCp1251(
    "<html><body>\r\n"
    "<p>Отсутствует связь с сервером \"Вельтор\"</p>\r\n"
    "<p>Повторите попытку позже</p>\r\n"
    "<p>В этом поле можно ввести (если требуется) адрес другого сервера \"Вельтор\"</p>\r\n"
    "<form METHOD=GET action=index.htm>\r\n"
    "<input type=text maxlength=15 size=17 name=ip>\r\n"
    "<input type=submit value=OK>\r\n"
    "</form>\r\n"
    "</body></html>");

class StartPageTest : public ::testing::Test {
protected:
    // Two comma-separated accounts whose first two fields are the name and password the tests log
    // in with; administrator/admin and bob/secret differ only in the fourth field.
    void SetUp() override {
        fx.AddAccount("administrator,admin,1,1,1");
        fx.AddAccount("bob,secret,1,0,1");
    }
    // Builds the expected log through the fixture's own line format, so these tests check kinds,
    // texts and order but not the formatting.
    std::vector<std::string> Log(const std::vector<std::pair<unsigned, std::string>>& lines) {
        std::vector<std::string> out;
        for (const auto& [kind, text] : lines)
            out.push_back(GatewayFixture::LogLine(kind, text));
        return out;
    }
    GatewayFixture fx;
};

} // namespace

TEST_F(StartPageTest, AppletPageWhileTheLinkIsUp) {
    // The object name held by the fake main thread is what fills the title and the applet's Name
    // parameter.
    fx.main.Set(fx.main.objectName, std::string("Склад №2"));
    const std::string page = ToCp1251(
        "<html><title>Склад №2</title>\r\n"
        "<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\r\n"
        "<body>\r\n"
        "<applet code=\"VeltorWeb.class\" archive=\"VeltorWeb.jar\" width=100% height=100%>\r\n"
        "<param name=\"Name\" value=\"Склад №2\">\r\n"
        "</applet></body></html>");
    // Anyone gets it: without credentials, with refused ones, with accepted ones.
    for (const std::vector<std::string>& lines : {std::vector<std::string>{},
                                                  {BasicAuthLine("bob", "wrong")},
                                                  {BasicAuthLine("bob", "secret")}}) {
        // The second argument holds extra request header lines; the empty list sends no
        // Authorization line at all.
        const auto answer = fx.Get("/index.htm", lines);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, page);
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(page.size()));
        EXPECT_EQ(answer.Field("Content-Type"), "text/html");
    }
    // Three requests give three connect lines and no refused line, even for the wrong password:
    // while the link is up, credentials are never checked.
    EXPECT_EQ(fx.LogLines(), Log({{0, kConnectLine}, {0, kConnectLine}, {0, kConnectLine}}));

    // A site name with markup characters cannot break the page.
    fx.main.Set(fx.main.objectName, std::string("A \"B\" <C>"));
    // Quotes and angle brackets become entities, so A "B" <C> is written as A &quot;B&quot;
    // &lt;C&gt; inside the attribute.
    EXPECT_NE(AppletPage("A \"B\" <C>").find("value=\"A &quot;B&quot; &lt;C&gt;\">"),
              std::string::npos);
    // The root path serves the same page as /index.htm, with the title escaped the same way.
    EXPECT_NE(fx.Get("/").body.find("<title>A &quot;B&quot; &lt;C&gt;</title>"), std::string::npos);
}

TEST_F(StartPageTest, LinkDownAsksForCredentials) {
    // With the link down, the page requires Basic credentials.
    fx.main.Set(fx.main.linkUp, false);
    auto answer = fx.Get("/");
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.Field("WWW-Authenticate"), "Basic realm=\"ZOK\"");
    // The request without credentials logs only the connect line; the refused line appears only
    // for credentials that were actually sent.
    EXPECT_EQ(fx.LogLines(), Log({{0, kConnectLine}}));

    // Refused: the same challenge again and an alarm line; a user without an account too.
    for (const auto& line : {BasicAuthLine("bob", "Secret"), BasicAuthLine("nobody", ""),
                             BasicAuthLine("../mnt", "admin")}) {
        // A wrong-case password, an unknown user and a path-like name are each just refused
        // credentials.
        answer = fx.Get("/index.htm", {line});
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.Field("WWW-Authenticate"), "Basic realm=\"ZOK\"");
    }
    // Each refused request logs its connect line first, then the kind-1 refused line.
    EXPECT_EQ(fx.LogLines(), Log({{0, kConnectLine},
                                  {0, kConnectLine},
                                  {1, kRefusedLine},
                                  {0, kConnectLine},
                                  {1, kRefusedLine},
                                  {0, kConnectLine},
                                  {1, kRefusedLine}}));
}

TEST_F(StartPageTest, NoLinkPagesForAcceptedCredentials) {
    fx.main.Set(fx.main.linkUp, false);
    // bob's accepted credentials give the page without the address form.
    auto answer = fx.Get("/", {BasicAuthLine("bob", "secret")});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kNoLinkPage);
    EXPECT_EQ(answer.Field("Content-Length"), std::to_string(kNoLinkPage.size()));

    answer = fx.Get("/", {BasicAuthLine("administrator", "admin")});
    // Only the administrator's page carries the address form.
    EXPECT_EQ(answer.body, kNoLinkAdminPage);

    // An empty password is accepted when the account has one.
    fx.AddAccount("administrator,,1,1,1");
    EXPECT_EQ(fx.Get("/", {BasicAuthLine("administrator", "")}).body, kNoLinkAdminPage);
    // Names compare with case: Administrator with the same empty password is refused.
    EXPECT_EQ(fx.Get("/", {BasicAuthLine("Administrator", "")}).status, 401);
    // Page requests without a query never reach the main thread.
    EXPECT_TRUE(fx.main.Calls().empty());
}

TEST_F(StartPageTest, AddressChangeOnlyForTheAdministratorWithAValidAddress) {
    fx.main.Set(fx.main.linkUp, false);
    const auto admin = BasicAuthLine("administrator", "admin");
    struct Case {
        std::string query;
        std::string credentials;
    };
    // Refused: an octet over 255, three octets, letters, an empty value, a trailing %20, an
    // overlong tail, and then a valid address with missing, non-administrator or wrong
    // credentials.
    const std::vector<Case> refused = {
        {"ip=300.1.1.1", admin},
        {"ip=1.2.3", admin},
        {"ip=a.b.c.d", admin},
        {"ip=", admin},
        {"ip=10.0.0.7%20", admin},
        {"ip=10.0.0.7xxxxxxxxxxx", admin},
        {"ip=10.0.0.7", ""},
        {"ip=10.0.0.7", BasicAuthLine("bob", "secret")},
        {"ip=10.0.0.7", BasicAuthLine("administrator", "wrong")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.query + " " + c.credentials);
        std::vector<std::string> lines;
        // An empty credentials entry means the request carries no Authorization line.
        if (!c.credentials.empty())
            lines.push_back(c.credentials);
        // The answers are not checked here, only the effects that follow them.
        fx.Get("/index.htm?" + c.query, lines);
    }
    // No refused query reached the main thread or started the wait.
    EXPECT_TRUE(fx.main.Calls().empty());
    EXPECT_TRUE(fx.Pauses().empty());
    // Both lines are written for every query, whatever follows.
    const auto log = fx.LogLines();
    // One change line per refused query shows that logging happens before validation.
    EXPECT_EQ(std::count(log.begin(), log.end(), GatewayFixture::LogLine(0, kChangeLine)),
              static_cast<long>(refused.size()));

    // The administrator with a valid address: handed to the main thread, then the wait.
    const auto answer = fx.Get("/index.htm?ip=10.0.0.7", {admin});
    // Only the valid address from the administrator is handed on, as one call carrying the
    // address.
    EXPECT_EQ(fx.main.Calls(), std::vector<std::string>{"StartPageAddressChange 10.0.0.7"});
    // The wait after the hand-over appears as one 1500 ms entry, the value of kAddressChangeWait.
    EXPECT_EQ(fx.Pauses(), std::vector<std::chrono::milliseconds>{1500ms});
    EXPECT_EQ(answer.body, kNoLinkAdminPage); // the fake link stays down
    EXPECT_EQ(fx.LogLines().back(), GatewayFixture::LogLine(0, kChangeLine));

    // When the link came up meanwhile, the applet page follows the change.
    fx.main.Set(fx.main.linkUp, true);
    // The query is also honoured on the root path; after the wait the page is chosen by the link
    // state, here up.
    EXPECT_NE(fx.Get("/?ip=10.0.0.8", {admin}).body.find("<applet"), std::string::npos);
    EXPECT_EQ(fx.main.Calls().back(), "StartPageAddressChange 10.0.0.8");
}

TEST(StartPageParts, AddressCandidateAndDefaultPause) {
    // The text after the first '=' is taken, or the whole string if there is none.
    EXPECT_EQ(AddressCandidate("ip=10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(AddressCandidate("10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(AddressCandidate("ip=123.123.123.1234"), "123.123.123.123");
    EXPECT_EQ(AddressCandidate("123.123.123.1234567"), "123.123.123.123");
    EXPECT_EQ(AddressCandidate("a=b=c"), "b=c");
    // Nothing is trimmed, so a leading blank stays and the address is refused later.
    EXPECT_EQ(AddressCandidate("ip= 1.2.3.4"), " 1.2.3.4");
    EXPECT_EQ(AddressCandidate(""), "");
    EXPECT_EQ(kAddressChangeWait, 1500ms);
}
