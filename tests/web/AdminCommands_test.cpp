// The administrator's commands over real HTTP: users, the Veltor server address, restart and
// the event log, each from the administrator's address and from another one.
#include "web/GatewayFixture.h"

#include "platform/IniFile.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

using namespace pellmar;
using namespace pellmar::test;

namespace {

namespace fs = std::filesystem;

// Every test begins after the administrator has logged in. Requests from the fixture's default
// address come from that administrator; requests sent with kOtherAddress come from a different
// address.
class AdminCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { fx.LoginAdministrator(); }

    // Names of the program directory's entries that begin with `prefix`, in listing order.
    std::vector<std::string> Listed(std::string_view prefix) {
        std::vector<std::string> names;
        // Directory iteration order is unspecified, so tests that expect the server's listing
        // order build their expectation from this same listing.
        for (const auto& entry : fs::directory_iterator(fx.dir.Path())) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 matches only at the start, making this a prefix test.
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> SortedListed(std::string_view prefix) {
        auto names = Listed(prefix);
        // Sorted for comparisons that must not depend on directory order.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Read(std::string_view name) { return TempDir::ReadFile(fx.dir / name); }
    std::string ReportTime() {
        // "(none)" marks a missing key, so tests can tell a removed ReportTime from a written one.
        return IniFile(fx.dir / "config.ini").ReadString("Common", "ReportTime", "(none)");
    }

    GatewayFixture fx;
};

const std::string kAdminText = "admin,1,1,1"; // the read form of the fixture's mnt.pdt

} // namespace

TEST_F(AdminCommandsTest, AnotherAddressIsForbiddenAndChangesNothing) {
    // bob logs in from the other address, so that address belongs to a logged-in user who is not
    // the administrator.
    fx.AddAccount("bob,secret,1,0,1");
    fx.Get("/AuthorizationRequest",
           {"Login: bob", "Pass: " + std::to_string(PasswordChecksum("secret"))}, kOtherAddress);
    // A helper that leaves a "restarted" file, so a restart that ran in spite of the 403 would
    // leave a trace.
    fx.dir.WriteFile("Tamblo.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/restarted\"\n");
    fs::permissions(fx.dir / "Tamblo.exe", fs::perms::owner_all);
    // State taken before the requests; each kind is compared again afterwards.
    const auto logBefore = fx.LogLines();
    const auto accountsBefore = SortedListed("ket3");

    const std::vector<std::vector<std::string>> requests = {
        {"/admin", "Users: Enum", "VeltorIP: Show"},
        {"/admin", "Users: Update", "Number: 0"},
        {"/admin", "VeltorIP: Set", "IP: 10.0.0.9"},
        {"/Restart"},
        {"/protocol", "Protocol: List"},
        {"/protocol", "Protocol: Read", "ProtocolName: " + Protocol::FileNameOf(fx.kNow)},
        {"/protocol", "Protocol: Config", "Action: Set", "ProtocolEnabled: False",
         "RepHistoryTime: 1"},
    };
    for (const auto& request : requests) {
        // Labels a failure with the path and the first parameter, e.g. "/admin Users: Enum".
        SCOPED_TRACE(request[0] + (request.size() > 1 ? " " + request[1] : ""));
        // The parameters are every element after the path.
        const auto answer = fx.Get(request[0], {request.begin() + 1, request.end()}, kOtherAddress);
        EXPECT_EQ(answer.status, 403);
        EXPECT_TRUE(answer.ExtraLines().empty());
        EXPECT_EQ(answer.body, "");
    }
    // No command from the other address may leave a log line, account file, main-window call, log
    // setting, config value or restart behind.
    EXPECT_EQ(fx.LogLines(), logBefore);
    EXPECT_EQ(SortedListed("ket3"), accountsBefore);
    EXPECT_TRUE(fx.main.Calls().empty());
    EXPECT_TRUE(fx.log.Enabled());
    EXPECT_EQ(ReportTime(), "(none)");
    EXPECT_FALSE(fs::exists(fx.dir / "restarted"));

    // After logging out the administrator's own address is refused as well.
    fx.Get("/disconnect", {"Login: administrator"});
    // Logging out the administrator also withdraws the default address's rights.
    EXPECT_EQ(fx.Get("/admin", {"Users: Enum"}).status, 403);
}

TEST_F(AdminCommandsTest, UsersEnumListsTheAdministratorThenTheAccountFiles) {
    auto answer = fx.Get("/admin", {"Users: Enum"});
    EXPECT_EQ(answer.status, 200);
    // Numbering starts at 1 with the administrator, and the count line follows the records.
    EXPECT_EQ(answer.ExtraLines(),
              (std::vector<std::string>{"1:administrator," + kAdminText, "Users:1"}));
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступила команда просмотра списка пользователей."));

    fx.AddAccount("bob,secret,1,0,1");
    fx.AddAccount("Ева,пароль,0,2,255");
    // Named like an account but a directory, so it is left out of the count: Users:3 means the
    // administrator plus the two files.
    fs::create_directory(fx.dir / "ket3dir"); // a directory is no account
    std::vector<std::string> expected{"1:administrator," + kAdminText};
    int k = 1;
    // The expected lines follow the directory's own order, numbered from 2 onward as the account
    // files turn up.
    for (const auto& name : Listed("ket3")) {
        if (name == "ket3bob.pdt")
            expected.push_back(std::to_string(++k) + ":bob,secret,1,0,1");
        else if (name == "ket3Ева.pdt")
            expected.push_back(ToCp1251(std::to_string(++k) + ":Ева,пароль,0,2,255"));
    }
    expected.push_back("Users:3");
    answer = fx.Get("/admin", {"Users: Enum"});
    EXPECT_EQ(answer.ExtraLines(), expected);

    // Without the administrator's file its line says so (in cp1251 on the wire).
    fs::remove(fx.dir / "mnt.pdt");
    answer = fx.Get("/admin", {"Users: Enum"});
    EXPECT_EQ(answer.ExtraLines().at(0), ToCp1251("1:administrator,Пароль не установлен"));
}

TEST_F(AdminCommandsTest, ParametersMatchOnlyWithOneBlankAndUsersComeFirst) {
    const auto before = fx.LogLines().size();
    // Each variant differs from "Users: Enum" or "VeltorIP: Show" by a blank, case or a trailing
    // space; none may produce an answer line or a log line.
    for (const auto& line : {"Users:Enum", "Users:  Enum", "Users: enum", "VeltorIP:Show",
                             "Users: Enum ", "Users:Update"}) {
        SCOPED_TRACE(line);
        const auto answer = fx.Get("/admin", {line});
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.ExtraLines().empty());
    }
    EXPECT_EQ(fx.LogLines().size(), before);

    fx.main.Set(fx.main.veltorAddress, std::string("10.1.2.3"));
    // The request asks for the address first, but the answer lists users first, and the log lines
    // follow the same order.
    const auto answer = fx.Get("/admin", {"VeltorIP: Show", "Users: Enum"});
    EXPECT_EQ(answer.ExtraLines(), (std::vector<std::string>{"1:administrator," + kAdminText,
                                                             "Users:1", "VeltorIP:10.1.2.3"}));
    const auto log = fx.LogLines();
    EXPECT_EQ(log[log.size() - 2],
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступила команда просмотра списка пользователей."));
    EXPECT_EQ(log.back(), GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступил запрос "
                                                     "IP-адреса подключенного видеосервера "
                                                     "\"Вельтор\"."));
}

TEST_F(AdminCommandsTest, UsersUpdateReplacesTheOrdinaryAccounts) {
    fx.AddAccount("old,x,0,0,0");
    fx.AddAccount("bob,before,0,0,0");
    const auto answer =
        fx.Get("/admin", {"Users: Update", "Number: 2", "1: bob,secret,1,0,1", "2: eve,,0,1,15"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.ExtraLines().empty());
    // "old" has no record in the update, so its file is removed.
    EXPECT_EQ(SortedListed("ket3"), (std::vector<std::string>{"ket3bob.pdt", "ket3eve.pdt"}));
    EXPECT_EQ(ReadAccount(fx.dir / "ket3bob.pdt", kDefaultAccountKey), "secret,1,0,1");
    EXPECT_EQ(ReadAccount(fx.dir / "ket3eve.pdt", kDefaultAccountKey), ",0,1,15");
    EXPECT_EQ(ReadAccount(fx.dir / "mnt.pdt", kDefaultAccountKey), kAdminText);
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступила команда записи списка пользователей."));
    // Nothing of the update's own work is left in the directory.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(fx.dir.Path()))
        entries += entry.path().filename().string().rfind('.', 0) == 0 ? 100 : 1;
    EXPECT_EQ(entries, 5u); // htdocs, mnt.pdt, the two accounts, the log

    // A record for the administrator rewrites "mnt.pdt"; Number 0 leaves only it.
    fx.Get("/admin", {"Users: Update", "Number:  1", "1: administrator,new,2,2,2"});
    EXPECT_EQ(ReadAccount(fx.dir / "mnt.pdt", kDefaultAccountKey), "new,2,2,2");
    EXPECT_TRUE(Listed("ket3").empty());
}

TEST_F(AdminCommandsTest, UsersUpdateWithABadRecordOrNumberChangesNothing) {
    fx.AddAccount("bob,before,0,0,0");
    const std::string bob = Read("ket3bob.pdt");
    const std::vector<std::vector<std::string>> requests = {
        {"Number: 2", "1: eve,pw,1,1,1", "2: mallory,pw,1,2"},     // four fields
        {"Number: 2", "1: eve,pw,1,1,1", "2: mallory,pw,1,2,256"}, // right out of range
        {"Number: 2", "1: eve,pw,1,1,1"},                          // record 2 missing
        {"Number: 1", "1: ../x,pw,1,1,1"},                         // unusable name
        {"Number: 1", "1: administrator,pw,1,1,x"},
        {"Number: -1"},
        {"Number: two"},
        {},
    };
    // For each variant the whole update is refused: bob's file, the file list and the
    // administrator's file stay exactly as before.
    for (auto lines : requests) {
        SCOPED_TRACE(lines.empty() ? "(no Number)" : lines[0]);
        lines.insert(lines.begin(), "Users: Update");
        const auto answer = fx.Get("/admin", lines);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(SortedListed("ket3"), std::vector<std::string>{"ket3bob.pdt"});
        EXPECT_EQ(Read("ket3bob.pdt"), bob);
        EXPECT_EQ(ReadAccount(fx.dir / "mnt.pdt", kDefaultAccountKey), kAdminText);
    }
    // No file is written for the "../x" name or for the valid first record of a refused update.
    EXPECT_FALSE(fs::exists(fx.dir / "x.pdt"));
    EXPECT_FALSE(fs::exists(fx.dir / "ket3eve.pdt"));
}

TEST_F(AdminCommandsTest, VeltorAddressShowAndSet) {
    const std::string setLine = "С адреса 127.0.0.1 поступила команда смены IP-адреса "
                                "подключенного видеосервера \"Вельтор\".";
    // Invalid addresses are still logged but reach the main window with no call.
    for (const auto& ip : {"300.1.1.1", "1.2.3", "", "a.b.c.d"}) {
        fx.Get("/admin", {"VeltorIP: Set", std::string("IP: ") + ip});
        EXPECT_EQ(fx.LogLines().back(), GatewayFixture::LogLine(0, setLine));
    }
    EXPECT_TRUE(fx.main.Calls().empty());
    // Blanks around the address are dropped before it is passed on.
    const auto answer = fx.Get("/admin", {"VeltorIP: Set", "IP:  10.0.0.9 "});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.ExtraLines().empty());
    EXPECT_EQ(fx.main.Calls(), std::vector<std::string>{"AdminAddressChange 10.0.0.9"});
}

TEST_F(AdminCommandsTest, RestartStartsTheHelperFromTheProgramDirectory) {
    // Without a helper in the program directory, the tray icon is removed and the command is
    // logged, but nothing is started.
    const auto answer = fx.Get("/Restart"); // no helper yet: nobody is told
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(fx.main.Calls(), std::vector<std::string>{"RemoveTrayIcon"});
    EXPECT_EQ(
        fx.LogLines().back(),
        GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда перезагрузки программы."));

    fx.dir.WriteFile("Tamblo.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/restarted\"\n");
    // Owner read, write and execute (0700), so the script can be run.
    fs::permissions(fx.dir / "Tamblo.exe", fs::perms::owner_all);
    fx.Get("/Restart");
    // Polls for at most 20 s, because the helper is started in the background after the answer.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(fx.dir / "restarted") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fs::exists(fx.dir / "restarted"));
}

TEST_F(AdminCommandsTest, ProtocolListCountsTheLogFiles) {
    // With logging off and today's file removed, the directory holds no .rpt file of its own.
    fx.log.SetEnabled(false); // so that the commands add no file of their own
    fs::remove(fx.dir / Protocol::FileNameOf(fx.kNow));
    auto answer = fx.Get("/protocol", {"Protocol: List"});
    EXPECT_EQ(answer.ExtraLines(), std::vector<std::string>{"ProtocolCount:0"});

    fx.dir.WriteFile("20240301.rpt", "a");
    fx.dir.WriteFile("20240302.rpt", "b");
    // A directory ending in .rpt and a file that only contains ".rpt" are not counted, so only the
    // two dated files are.
    fs::create_directory(fx.dir / "dir.rpt");
    fx.dir.WriteFile("report.rpt.txt", "c");
    std::string names;
    // Names are joined with ";" in the directory's order, each one followed by the separator.
    for (const auto& name : Listed("2024"))
        names += name + ";";
    answer = fx.Get("/protocol", {"Protocol:  List "});
    EXPECT_EQ(answer.ExtraLines(),
              (std::vector<std::string>{"ProtocolCount:2", "ProtocolNames:" + names}));

    // Anything else, or nothing, is the default answer.
    for (const auto& line : {"Protocol: list", "Protocol: Other", "X: y"})
        EXPECT_TRUE(fx.Get("/protocol", {line}).ExtraLines().empty());

    fx.log.SetEnabled(true);
    fx.Get("/protocol", {"Protocol: List"});
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда просмотра "
                                         "списка протоколов работы программы."));
}

TEST_F(AdminCommandsTest, ProtocolReadSendsOnlyLogFilesOfTheProgramDirectory) {
    const std::string logName = Protocol::FileNameOf(fx.kNow);
    // The explicit length of 10 keeps the embedded NUL and the trailing "x"; the bytes must come
    // back unaltered.
    fx.dir.WriteFile("20240101.rpt", std::string("00 \x93\x93\r\n\0x", 10));
    auto answer = fx.Get("/protocol", {"Protocol: Read", "ProtocolName:  20240101.rpt "});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("00 \x93\x93\r\n\0x", 10));
    EXPECT_EQ(answer.Field("Content-Length"), "10");
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда просмотра "
                                         "протокола работы программы 20240101.rpt."));
    // Today's log itself, as stored.
    answer = fx.Get("/protocol", {"Protocol: Read", "ProtocolName: " + logName});
    // Today's log is read back as it is stored on disk.
    EXPECT_EQ(answer.body.substr(0, 3), "00 ");

    fs::create_directory(fx.dir / "sub");
    fx.dir.WriteFile("sub/20240102.rpt", "below");
    fs::create_symlink(fx.dir / "config.ini", fx.dir / "link.rpt");
    fs::create_directory(fx.dir / "dir.rpt");
    fx.dir.WriteFile("config.ini", "[Common]\nsecret=1\n");
    // Each name either leaves the program directory, lacks the .rpt ending, is not a regular file
    // there, or does not exist. Every one gets 500, no content leaks, and the name is still logged
    // first.
    for (const auto& name :
         {"config.ini", "..\\mnt.pdt", "../mnt.pdt", "mnt.pdt", "sub/20240102.rpt",
          "sub\\20240102.rpt", "link.rpt", "dir.rpt", "missing.rpt", "C:20240101.rpt", ".rpt"}) {
        SCOPED_TRACE(name);
        answer = fx.Get("/protocol", {"Protocol: Read", std::string("ProtocolName: ") + name});
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body.find("secret"), std::string::npos);
        EXPECT_EQ(answer.body.find("below"), std::string::npos);
        EXPECT_EQ(answer.body.find("admin"), std::string::npos);
        // The log line comes first.
        EXPECT_EQ(fx.LogLines().back(),
                  GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда просмотра "
                                             "протокола работы программы " +
                                                 std::string(name) + "."));
    }
    // Without a name: the default answer and no log line.
    const auto lines = fx.LogLines().size();
    // A Read without a name gets the default answer and leaves no log line.
    answer = fx.Get("/protocol", {"Protocol: Read"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(fx.LogLines().size(), lines);
}

TEST_F(AdminCommandsTest, ProtocolConfigGetAndSet) {
    auto answer = fx.Get("/protocol", {"Protocol: Config", "Action: Get"});
    EXPECT_EQ(answer.ExtraLines(),
              (std::vector<std::string>{"ProtocolEnabled:True", "RepHistoryTime:7"}));
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступила команда просмотра настроек протокола."));

    answer = fx.Get("/protocol", {"Protocol: Config", "Action: Set", "ProtocolEnabled: true",
                                  "RepHistoryTime: 30"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.ExtraLines().empty());
    EXPECT_EQ(ReportTime(), "30");
    EXPECT_EQ(fx.log.KeepDays(), 30);
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступила команда записи настроек протокола."));

    fx.Get("/protocol",
           {"Protocol: Config", "Action: Set", "ProtocolEnabled: False", "RepHistoryTime: 5"});
    EXPECT_EQ(ReportTime(), "(none)");
    EXPECT_FALSE(fx.log.Enabled());
    EXPECT_EQ(fx.log.KeepDays(), 5);
    answer = fx.Get("/protocol", {"Protocol: Config", "Action: Get"});
    EXPECT_EQ(answer.ExtraLines(),
              (std::vector<std::string>{"ProtocolEnabled:False", "RepHistoryTime:5"}));

    // A boolean that does not convert: error answer, nothing changed.
    fx.Get("/protocol",
           {"Protocol: Config", "Action: Set", "ProtocolEnabled: 1", "RepHistoryTime: 9"});
    ASSERT_EQ(ReportTime(), "9");
    // "yes" does not convert, so the request fails before anything changes.
    answer = fx.Get("/protocol", {"Protocol: Config", "Action: Set", "ProtocolEnabled: yes",
                                  "RepHistoryTime: 3"});
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(fx.log.Enabled());
    EXPECT_EQ(fx.log.KeepDays(), 9);
    EXPECT_EQ(ReportTime(), "9");
    // A day count that does not convert: the switch has changed, nothing else.
    answer = fx.Get("/protocol", {"Protocol: Config", "Action: Set", "ProtocolEnabled: 0",
                                  "RepHistoryTime: many"});
    EXPECT_EQ(answer.status, 500);
    EXPECT_FALSE(fx.log.Enabled());
    EXPECT_EQ(fx.log.KeepDays(), 9);
    EXPECT_EQ(ReportTime(), "9");

    // Another or no action: the header only, no log line.
    fx.log.SetEnabled(true);
    const auto lines = fx.LogLines().size();
    // Action is matched case-sensitively; an unknown or missing action gets only the header and no
    // log line.
    for (const auto& action : {"Action: get", "Action: Other"})
        EXPECT_TRUE(fx.Get("/protocol", {"Protocol: Config", action}).ExtraLines().empty());
    EXPECT_TRUE(fx.Get("/protocol", {"Protocol: Config"}).ExtraLines().empty());
    EXPECT_EQ(fx.LogLines().size(), lines);
}
