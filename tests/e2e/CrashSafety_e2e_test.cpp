// The gateway killed (SIGKILL) at random moments while the administrator rewrites the user
// list and the log settings over HTTP: after every kill each account file, config.ini and the
// event log are whole, holding old or new contents, never a mix or a cut. The files are read
// with the gateway's own readers and compared with everything that was sent; the next start
// must log the administrator in with them.
//
// The gateway runs as a copy under another file name, so the single-instance guard neither
// stops it nor counts it, and without a Veltor server (the commands here need none).
#include "GatewayProcessHelpers.h"
#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "platform/Cp1251.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = PELLMAR_BIN_DIR;
constexpr const char* kCopyName = "CrashTarget"; // not the shipped name
constexpr const char* kPassword = "pw";
constexpr int kKills = 40;
const std::vector<std::string> kUsers = {"bob", "eve", "ann", "kim"};
// Passwords of many lengths, so that a cut file cannot pass for a whole one.
const std::vector<std::string> kPasswords = {"a", "secret", "x1y2z3w4v5u6v7t8s9",
                                             std::string(200, 'p')};

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What was sent, gathered before each request leaves: a file may hold any of it afterwards.
class Sent {
public:
    void Account(const std::string& user, const std::string& readForm) {
        std::lock_guard lock(mutex_);
        accounts_[user].insert(readForm);
    }
    void ReportTime(const std::string& value) {
        std::lock_guard lock(mutex_);
        reportTimes_.insert(value);
    }
    bool HasAccount(const std::string& user, const std::string& readForm) const {
        std::lock_guard lock(mutex_);
        const auto found = accounts_.find(user);
        return found != accounts_.end() && found->second.count(readForm) > 0;
    }
    bool HasReportTime(const std::string& value) const {
        std::lock_guard lock(mutex_);
        return reportTimes_.count(value) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> accounts_;
    std::set<std::string> reportTimes_;
};

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(kBin / "Pellmar.exe", dir.Path() / kCopyName);
        webPort = FreePort();
        Settings settings(dir.Path());
        settings.WriteInteger(kWepPortKey, webPort);
        settings.Write(kReportTimeKey, "7");
        settings.Write(kVeltorIPKey, "127.0.0.1");
        veltorPort = FreePort(); // nobody answers there
        settings.WriteInteger(kVeltorPortKey, veltorPort);
        accountKey = settings.AccountKey();
        logKey = settings.LogKey();
        const std::string admin = std::string(kAdministratorName) + "," + kPassword + ",1,1,1";
        WriteAccount(dir.Path(), admin, accountKey);
        sent.Account(std::string(kAdministratorName), std::string(kPassword) + ",1,1,1");
        sent.ReportTime("7");
        seed = std::random_device{}();
        random.seed(seed);
    }

    // Starts the copy and logs the administrator in; false when that does not happen.
    bool Start(QProcess& gateway) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        gateway.setProcessEnvironment(environment);
        gateway.setProgram(QString::fromStdString((dir.Path() / kCopyName).string()));
        gateway.setStandardOutputFile(QProcess::nullDevice());
        gateway.setStandardErrorFile(QString::fromStdString((work.Path() / "errors.txt").string()),
                                     QIODevice::Append);
        gateway.start();
        if (!gateway.waitForStarted(10000))
            return false;
        return Eventually(
            [&] {
                return HasHeaderLine(HttpGet(webPort, "AuthorizationRequest",
                                             {"Login: administrator", PassLine(kPassword)}),
                                     "isAdmin:true");
            },
            30s);
    }

    // One user list of 0 to 4 users, the administrator now and then among them.
    void UpdateUsers(std::mt19937& r) {
        std::vector<std::string> lines = {"Users: Update"};
        const int count = static_cast<int>(r() % (kUsers.size() + 1));
        for (int i = 0; i < count; ++i) {
            const bool admin = r() % 4 == 0;
            const std::string user =
                admin ? std::string(kAdministratorName) : kUsers[r() % kUsers.size()];
            // The administrator keeps the password the test logs in with.
            const std::string password = admin ? kPassword : kPasswords[r() % kPasswords.size()];
            const std::string rights = std::to_string(r() % 2) + "," + std::to_string(r() % 2) +
                                       "," + std::to_string(r() % 256);
            sent.Account(user, password + "," + rights);
            lines.push_back(std::to_string(i + 1) + ": " + user + "," + password + "," + rights);
        }
        lines.insert(lines.begin() + 1, "Number: " + std::to_string(count));
        if (HasStatus(HttpGet(webPort, "admin", lines), 200))
            ++answered;
    }

    // The log settings: logging on with a retention, or off.
    void SetLogSettings(std::mt19937& r) {
        const bool on = r() % 3 != 0;
        const std::string days = std::to_string(1 + r() % 400);
        if (on)
            sent.ReportTime(days);
        if (HasStatus(HttpGet(webPort, "protocol",
                              {"Protocol: Config", "Action: Set",
                               std::string("ProtocolEnabled: ") + (on ? "True" : "False"),
                               "RepHistoryTime: " + days}),
                      200))
            ++answered;
    }

    void CheckAccounts(int kill) {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            std::string user;
            if (name == "mnt.pdt")
                user = kAdministratorName;
            else if (name.rfind("ket3", 0) == 0)
                user = name.size() > 8 ? name.substr(4, name.size() - 8) : name;
            else
                continue;
            ASSERT_TRUE(name.ends_with(".pdt")) << "kill " << kill << ": stray file " << name;
            const std::string read = ReadAccount(entry.path(), accountKey);
            EXPECT_TRUE(sent.HasAccount(user, read))
                << "kill " << kill << ": " << name << " holds \"" << read
                << "\", which was never written (seed " << seed << ")";
        }
        EXPECT_TRUE(fs::exists(dir.Path() / "mnt.pdt")) << "kill " << kill;
    }

    void CheckSettings(int kill) {
        const std::string section(kSettingsSection);
        IniFile ini(dir.Path() / kSettingsFileName);
        EXPECT_EQ(ini.ReadString(section, kWepPortKey, ""), std::to_string(webPort))
            << "kill " << kill;
        EXPECT_EQ(ini.ReadString(section, kVeltorIPKey, ""), "127.0.0.1") << "kill " << kill;
        EXPECT_EQ(ini.ReadString(section, kVeltorPortKey, ""), std::to_string(veltorPort))
            << "kill " << kill;
        const std::string reportTime = ini.ReadString(section, kReportTimeKey, "");
        EXPECT_TRUE(reportTime.empty() || sent.HasReportTime(reportTime))
            << "kill " << kill << ": ReportTime " << reportTime << " was never written";
    }

    // Every log file is a sequence of whole lines: kind, blank, "hh:mm:ss", blank, a text.
    void CheckLog(int kill) {
        static const std::regex line(R"(\d\d \d\d:\d\d:\d\d .+)");
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            if (!ProtocolFileDate(entry.path().filename().string()))
                continue;
            const std::string content = ReadText(entry.path());
            ASSERT_FALSE(content.empty()) << "kill " << kill << ": empty log file";
            EXPECT_TRUE(content.ends_with("\r\n"))
                << "kill " << kill << ": the log ends in a cut line";
            std::size_t bytes = 0;
            for (std::string_view stored : SplitLogLines(content, logKey)) {
                bytes += stored.size() + 2;
                const std::string plain = FromCp1251(UnscrambleLogLine(stored, logKey));
                EXPECT_TRUE(std::regex_match(plain, line))
                    << "kill " << kill << ": broken log line \"" << plain << "\"";
            }
            EXPECT_EQ(bytes, content.size()) << "kill " << kill << ": bytes between log lines";
        }
    }

    TempDir dir;
    TempDir work;                 // the gateways' standard error, outside the program directory
    std::atomic<int> answered{0}; // writes the gateway answered before it was killed
    std::uint16_t webPort = 0, veltorPort = 0;
    std::uint8_t accountKey = 0, logKey = 0;
    Sent sent;
    unsigned seed = 0;
    std::mt19937 random;
};

TEST_F(CrashSafety, FilesAreWholeAfterEveryKillDuringAdministration) {
    int kills = 0;
    for (; kills < kKills; ++kills) {
        QProcess gateway;
        ASSERT_TRUE(Start(gateway)) << "the gateway did not serve after kill " << kills << " (seed "
                                    << seed << "); its errors:\n"
                                    << ReadText(work.Path() / "errors.txt");
        std::atomic<bool> writing{true};
        std::mt19937 writerRandom(random());
        std::thread writer([&] {
            for (int n = 0; writing; ++n)
                n % 2 ? SetLogSettings(writerRandom) : UpdateUsers(writerRandom);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 250));
        gateway.kill(); // SIGKILL
        gateway.waitForFinished(10000);
        writing = false;
        writer.join();

        ASSERT_NO_FATAL_FAILURE(CheckAccounts(kills));
        CheckSettings(kills);
        ASSERT_NO_FATAL_FAILURE(CheckLog(kills));
        if (HasFailure())
            break;
    }
    EXPECT_EQ(kills, kKills);
    // Most cycles finish a few writes before the kill, so the kills land between and inside
    // writes alike.
    EXPECT_GE(answered.load(), kKills);
    RecordProperty("kills", kills);
    // Temporary files of writes cut short stay behind, hidden; nothing reads them.
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        leftovers += entry.path().filename().string().starts_with(".");
    RecordProperty("temporary_files_left", leftovers);
    RecordProperty("writes_answered", answered.load());
}

} // namespace
} // namespace pellmar::test
