// pdtool: the operator's tool beside the gateway.
//   pdtool account <programDir> <user> [r1 r2 r3]
//       creates or resets the account file of a user; the password is read from standard
//       input (one line; typed without echo, twice, on a terminal), never from the command
//       line. Rights default to 0 0 0, for "administrator" to 1 1 1. This is how the first
//       administrator account comes to be.
//   pdtool password <programDir> <user>
//       gives an existing account a new password (read like above) and keeps its rights; the
//       administrator's account is created with rights 1 1 1 when there is none. pellmar-passwd
//       of the Debian package calls it.
//   pdtool check <programDir> <user>
//       reads a password (one line on standard input) and says whether it is the user's:
//       exit code 0 when it is, 1 when it is not or the user has no account.
//   pdtool log <file.rpt> [programDir]
//       prints an event log file unscrambled, one line per log line, in UTF-8.
// All use the scrambling keys of config.ini in the program directory (for log, by default
// the directory of the log file). Exit codes: 0 done, 1 failed, 2 bad usage.
#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1251.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace pellmar;
namespace fs = std::filesystem;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

constexpr std::string_view kUsage = "usage: pdtool account <programDir> <user> [r1 r2 r3]\n"
                                    "       pdtool password <programDir> <user>\n"
                                    "       pdtool check <programDir> <user>\n"
                                    "       pdtool log <file.rpt> [programDir]\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns the terminal's echo off for its lifetime.
class NoEcho {
public:
    NoEcho() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string ReadPassword(const std::string& user) {
    if (!::isatty(STDIN_FILENO)) {
        auto line = ReadLine();
        if (!line)
            throw std::runtime_error("no password on standard input");
        return *line;
    }
    std::optional<std::string> first, second;
    {
        NoEcho noEcho;
        std::cerr << "Password for " << user << ": " << std::flush;
        first = ReadLine();
        std::cerr << "\nRepeat the password: " << std::flush;
        second = first ? ReadLine() : std::nullopt;
        std::cerr << "\n";
    }
    if (!first || !second)
        throw std::runtime_error("no password entered");
    if (*first != *second)
        throw std::runtime_error("the two passwords differ");
    return *first;
}

// The program directory and the user of an account command, checked before any password
// is asked for.
fs::path AccountTarget(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg.find(',') != std::string::npos)
            throw UsageError("'" + arg + "' contains ','");
    const fs::path programDir = args[0];
    try {
        AccountFileName(programDir, args[1]);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    std::error_code error;
    if (!fs::is_directory(programDir, error))
        throw std::runtime_error(programDir.string() + " is not a directory");
    return programDir;
}

int WriteWithPassword(const fs::path& programDir, const std::string& user,
                      const std::vector<std::string>& rights) {
    const std::string password = ReadPassword(user);
    if (password.find(',') != std::string::npos)
        throw UsageError("a password cannot contain ','");
    const std::uint8_t key = Settings(programDir).AccountKey();
    const std::string record =
        user + "," + password + "," + rights[0] + "," + rights[1] + "," + rights[2];
    std::size_t size = 0;
    try {
        size = WriteAccount(programDir, record, key);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    std::cout << "account file " << AccountFileName(programDir, user).string() << " written ("
              << size << " bytes)\n";
    return kDone;
}

std::vector<std::string> DefaultRights(const std::string& user) {
    return std::vector<std::string>(kRightsCount, user == kAdministratorName ? "1" : "0");
}

int Account(const std::vector<std::string>& args) {
    if (args.size() != 2 && args.size() != 5)
        throw UsageError("account takes a program directory, a user name and 0 or 3 rights");
    const fs::path programDir = AccountTarget(args);
    const std::string& user = args[1];
    std::vector<std::string> rights(args.begin() + 2, args.end());
    if (rights.empty())
        rights = DefaultRights(user);
    return WriteWithPassword(programDir, user, rights);
}

int Password(const std::vector<std::string>& args) {
    if (args.size() != 2)
        throw UsageError("password takes a program directory and a user name");
    const fs::path programDir = AccountTarget(args);
    const std::string& user = args[1];
    const fs::path file = AccountFileName(programDir, user);
    std::error_code error;
    if (!fs::exists(file, error)) {
        if (user != kAdministratorName)
            throw std::runtime_error("the user " + user + " has no account (" + file.string() +
                                     ")");
        return WriteWithPassword(programDir, user, DefaultRights(user));
    }
    std::vector<std::string> rights;
    for (int which = 0; which < kRightsCount; ++which)
        rights.push_back(std::to_string(ReadRight(file, which) & 0xFF)); // as the read form
    return WriteWithPassword(programDir, user, rights);
}

int Check(const std::vector<std::string>& args) {
    if (args.size() != 2)
        throw UsageError("check takes a program directory and a user name");
    const fs::path programDir = AccountTarget(args);
    const auto password = ReadLine();
    if (!password)
        throw std::runtime_error("no password on standard input");
    const std::uint8_t key = Settings(programDir).AccountKey();
    if (CheckPageCredentials(programDir, args[1], ToCp1251(*password), key)) {
        std::cout << "the password is " << args[1] << "'s\n";
        return kDone;
    }
    std::cout << "the password is not " << args[1] << "'s\n";
    return kFailed;
}

int Log(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2)
        throw UsageError("log takes a log file and optionally the program directory");
    const fs::path file = args[0];
    fs::path programDir = args.size() == 2 ? fs::path(args[1]) : file.parent_path();
    if (programDir.empty())
        programDir = ".";
    std::error_code error;
    std::ifstream in(file, std::ios::binary);
    if (!fs::is_regular_file(file, error) || !in)
        throw std::runtime_error("cannot read " + file.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error("cannot read " + file.string());
    const std::uint8_t key = Settings(programDir).LogKey();
    for (std::string_view line : SplitLogLines(bytes, key))
        std::cout << FromCp1251(UnscrambleLogLine(line, key)) << '\n';
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        if (args.empty())
            throw UsageError("no command given");
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "account")
            return Account(rest);
        if (args[0] == "password")
            return Password(rest);
        if (args[0] == "check")
            return Check(rest);
        if (args[0] == "log")
            return Log(rest);
        throw UsageError("unknown command '" + args[0] + "'");
    } catch (const UsageError& e) {
        std::cerr << "pdtool: " << e.what() << "\n" << kUsage;
        return kBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "pdtool: " << e.what() << "\n";
        return kFailed;
    }
}
