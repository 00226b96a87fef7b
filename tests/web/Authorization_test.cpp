// Login and logout over real HTTP: the exact answer lines, the registry entries and the log
// lines of every outcome.
#include "web/GatewayFixture.h"

using namespace pellmar;
using namespace pellmar::test;

namespace {

// Each test gets a fresh GatewayFixture with three accounts registered in SetUp; the account
// strings are passed as given, and the fields after name and password are not read by this class.
class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx.AddAccount("administrator,admin,1,1,1");
        fx.AddAccount("bob,secret,1,0,1");
        fx.AddAccount("eve,,0,0,0"); // empty password
    }
    // Sends the two header lines a login carries, Login and Pass, to /AuthorizationRequest. The
    // password text goes as written, so tests can send malformed values, and from picks the client
    // address, kAdminAddress by default.
    HttpAnswer Login(std::string_view user, std::string_view pass,
                     const char* from = kAdminAddress) {
        return fx.Get("/AuthorizationRequest",
                      {"Login: " + std::string(user), "Pass: " + std::string(pass)}, from);
    }
    // Formats a numeric checksum in decimal and sends it from the default address, so a checksum
    // of 0 goes out as "Pass: 0".
    HttpAnswer Login(std::string_view user, std::uint32_t checksum) {
        return Login(user, std::to_string(checksum));
    }
    // Flattens the registry snapshot to (address, user name) pairs in snapshot order, so one
    // EXPECT_EQ can compare the whole registry, its order included.
    std::vector<std::pair<std::string, std::string>> Entries() {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& e : fx.connections.Snapshot())
            pairs.emplace_back(e->Address, e->UserName);
        return pairs;
    }
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    GatewayFixture fx;
};

} // namespace

TEST_F(AuthorizationTest, AdministratorLoginAnswersExactly) {
    const auto answer = Login("administrator", PasswordChecksum("admin"));
    // Compared byte for byte: the extra lines Authorized and isAdmin follow Content-Length, and
    // the body is the single character 1, matching Content-Length 1.
    EXPECT_EQ(answer.raw, "HTTP/1.1 200 OK\r\n"
                          "Connection: close\r\n"
                          "Content-Type: text/html\r\n"
                          "Content-Length: 1\r\n"
                          "Authorized:true\r\n"
                          "isAdmin:true\r\n"
                          "\r\n"
                          "1");
    EXPECT_EQ(Entries(), (Pairs{{"127.0.0.1", "administrator"}}));
    // A successful login is logged with a first argument of 0; refused data in
    // RefusedLoginsAddNothing is logged with 1.
    EXPECT_EQ(fx.LogLines(),
              std::vector<std::string>{GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 в систему вошел пользователь под именем administrator.")});
}

TEST_F(AuthorizationTest, OrdinaryUsersAndTheCapitalAdministrator) {
    auto answer = Login("bob", PasswordChecksum("secret"));
    // An ordinary user's answer carries Authorized:true alone, with no isAdmin line.
    EXPECT_EQ(answer.ExtraLines(), std::vector<std::string>{"Authorized:true"});
    EXPECT_EQ(answer.body, "1");

    // "Administrator" is an ordinary name with a file of its own, never the administrator.
    answer = Login("Administrator", PasswordChecksum("admin"));
    EXPECT_EQ(answer.ExtraLines(),
              (std::vector<std::string>{"Authorized:false", "Reason:NoSuchUser"}));
    // An account added after SetUp is enough for the next login to succeed, so accounts are looked
    // up when the login arrives.
    fx.AddAccount("Administrator,admin,0,0,0");
    answer = Login("Administrator", PasswordChecksum("admin"));
    EXPECT_EQ(answer.ExtraLines(), std::vector<std::string>{"Authorized:true"});
    // The registry grants this address no administrator status, even though this account's
    // password matches the administrator's.
    EXPECT_FALSE(fx.connections.IsAdministratorAddress("127.0.0.1"));

    // An empty password is the checksum of nothing: 0, in any integer form.
    EXPECT_EQ(Login("eve", "0").ExtraLines(), std::vector<std::string>{"Authorized:true"});
    // 0x0 and a 0 with leading spaces are accepted too; in RefusedLoginsAddNothing, a trailing
    // letter or an empty value is unreadable.
    EXPECT_EQ(Login("eve", "0x0").ExtraLines(), std::vector<std::string>{"Authorized:true"});
    EXPECT_EQ(Login("eve", "  0").ExtraLines(), std::vector<std::string>{"Authorized:true"});
    // eve's three logins leave one entry, so a repeated login of the same pair from the same
    // address adds nothing.
    EXPECT_EQ(Entries(),
              (Pairs{{"127.0.0.1", "bob"}, {"127.0.0.1", "Administrator"}, {"127.0.0.1", "eve"}}));
}

TEST_F(AuthorizationTest, RefusedLoginsAddNothing) {
    struct Case {
        const char* user;
        std::optional<std::string> pass; // nullopt: no Pass line
        std::vector<std::string> lines;
    };
    // A Pass value that is not a number from 0 to 4294967295 gets only Authorized:false. A
    // readable number that matches no account, such as 4294967295 or the checksum of "Secret",
    // also gets Reason:NoSuchUser, the same as an unknown name.
    const std::vector<std::string> unreadable{"Authorized:false"};
    const std::vector<std::string> noSuchUser{"Authorized:false", "Reason:NoSuchUser"};
    const std::string right = std::to_string(PasswordChecksum("secret"));
    const std::vector<Case> cases = {
        {"bob", "-1", unreadable},
        {"bob", "4294967296", unreadable},
        {"bob", "letters", unreadable},
        {"bob", right + "x", unreadable},
        {"bob", "", unreadable},
        {"bob", std::nullopt, unreadable},
        {"bob", "4294967295", noSuchUser},
        {"bob", std::to_string(PasswordChecksum("Secret")), noSuchUser},
        {"nobody", right, noSuchUser},
        {"", right, noSuchUser},
        // Names that could reach another file are unknown users.
        {"../ket3bob", right, noSuchUser},
        {"bob.pdt/../bob", right, noSuchUser},
        {"..", right, noSuchUser},
        {"b\\ob", right, noSuchUser},
    };
    std::size_t logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.pass.value_or("(none)"));
        std::vector<std::string> lines{"Login: " + std::string(c.user)};
        if (c.pass)
            lines.push_back("Pass: " + *c.pass);
        // Each from an address of its own: ten failures from one address would block it.
        const std::string from = "127.0.1." + std::to_string(logged + 1);
        const auto answer = fx.Get("/AuthorizationRequest", lines, from.c_str());
        // A refusal still answers 200 with body 1; only the extra lines tell the outcome.
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.ExtraLines(), c.lines);
        EXPECT_EQ(answer.body, "1");
        const auto log = fx.LogLines();
        ASSERT_EQ(log.size(), ++logged);
        EXPECT_EQ(log.back(), GatewayFixture::LogLine(1, "С адреса " + from +
                                                             " поступили неверные данные "
                                                             "авторизации!!!"));
    }
    // No refused case, path-like names included, left anything in the registry.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(AuthorizationTest, RepeatedLoginsAndLogouts) {
    const std::string accepted = "С адреса 127.0.0.1 в систему вошел пользователь под именем bob.";
    // The first login's answer is ignored. The next check shows that a repeated login is accepted
    // again and logged again.
    Login("bob", PasswordChecksum("secret"));
    EXPECT_EQ(Login("bob", PasswordChecksum("secret")).ExtraLines(),
              std::vector<std::string>{"Authorized:true"});
    Login("eve", 0u);
    Login("bob", std::to_string(PasswordChecksum("secret")).c_str(), kOtherAddress);
    EXPECT_EQ(Entries(), (Pairs{{"127.0.0.1", "bob"}, {"127.0.0.1", "eve"}, {"127.0.0.2", "bob"}}));

    // Logout removes only its pair; the default answer goes out.
    const auto logout = fx.Get("/disconnect", {"Login:  bob "});
    EXPECT_EQ(logout.status, 200);
    EXPECT_TRUE(logout.ExtraLines().empty());
    EXPECT_EQ(logout.body, "");
    EXPECT_EQ(Entries(), (Pairs{{"127.0.0.1", "eve"}, {"127.0.0.2", "bob"}}));
    // A pair that is not registered: only the request's line.
    fx.Get("/disconnect", {"Login: bob"});
    // Repeating the logout for a pair that is gone leaves both remaining entries.
    EXPECT_EQ(Entries().size(), 2u);

    // Each /disconnect logs this command line. Only a logout that removed a pair adds the
    // end-of-session line naming the user, so the expected log has the command line twice but that
    // line once.
    const std::string logoutLine = "С адреса 127.0.0.1 поступила команда завершения сеанса.";
    EXPECT_EQ(fx.LogLines(),
              (std::vector<std::string>{
                  GatewayFixture::LogLine(0, accepted),
                  GatewayFixture::LogLine(0, accepted),
                  GatewayFixture::LogLine(
                      0, "С адреса 127.0.0.1 в систему вошел пользователь под именем eve."),
                  GatewayFixture::LogLine(
                      0, "С адреса 127.0.0.2 в систему вошел пользователь под именем bob."),
                  GatewayFixture::LogLine(0, logoutLine),
                  GatewayFixture::LogLine(0, "Пользователь с адресом 127.0.0.1, вошедший под "
                                             "именем bob, завершил сеанс и вышел из системы."),
                  GatewayFixture::LogLine(0, logoutLine),
              }));
}

TEST_F(AuthorizationTest, CyrillicUserNamesTravelAsCp1251) {
    fx.AddAccount("Иван,пароль,1,1,1");
    // The name travels CP1251-encoded in the Login line, while the registry entry and the log keep
    // it in the form AddAccount was given.
    const auto answer = Login(ToCp1251("Иван"), std::to_string(PasswordChecksum("пароль")).c_str());
    EXPECT_EQ(answer.ExtraLines(), std::vector<std::string>{"Authorized:true"});
    EXPECT_EQ(Entries(), (Pairs{{"127.0.0.1", "Иван"}}));
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 в систему вошел пользователь под именем Иван."));
}
