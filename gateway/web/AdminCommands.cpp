/*
 * Carries out the administrator's GET commands against the program directory, the event log
 * settings and the main window's port. Each public entry first passes AdministratorOnly, then
 * picks a helper by one parameter. Every helper logs through LogAction before it acts, except that
 * ProtocolRead logs only once ProtocolName is present and ProtocolConfig only for Get or Set.
 * Directory listings come from ListProgramDir, which never follows symbolic links. A user update
 * is staged in a temporary directory before any old account file is removed.
 */
#include "gateway/web/AdminCommands.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/DottedQuad.h"
#include "gateway/wire/UpdateBundle.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "gateway/web/WebCommand.h"
#include "gateway/web/WholeFile.h"
#include "platform/AtomicFile.h"
#include "platform/ShellOpen.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

namespace pellmar {

namespace {

namespace fs = std::filesystem;

// An account file name is "ket3", the user name and ".pdt": the user name is what lies
// between the first four and the last four characters.
constexpr std::size_t kAccountNameAround = 4;

// substr with position 0 never throws, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
// The size check must come first: for a shorter text, text.size() - suffix.size() would wrap
// around and substr would throw out_of_range.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Names of the entries of the program directory that the predicate selects, in the order the
// file system lists them. `regularOnly`: only regular files (a symbolic link is none);
// otherwise everything but directories.
std::vector<std::string> ListProgramDir(const fs::path& dir, bool regularOnly,
                                        const std::function<bool(std::string_view)>& select) {
    std::vector<std::string> names;
    // A failure to open or to advance the listing ends the loop and returns the names found so
    // far; nothing is thrown.
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!select(name))
            continue;
        std::error_code statusError;
        // symlink_status reports a link as a symlink, not as its target: with regularOnly a link
        // is skipped, otherwise it is listed and later removed as the link itself.
        const fs::file_type type = it->symlink_status(statusError).type();
        if (statusError)
            continue;
        if (regularOnly ? type == fs::file_type::regular : type != fs::file_type::directory)
            names.push_back(name);
    }
    return names;
}

bool IsAccountFileName(std::string_view name) {
    return StartsWith(name, kAccountFilePrefix);
}
bool IsLogFileName(std::string_view name) {
    return EndsWith(name, kLogFileSuffix);
}

void LogAction(Gateway& gateway, const http::Request& request, std::string_view action) {
    gateway.log.WriteProtocol(Protocol::kEvent, FromAddress(request) + std::string(action));
}

// A directory of its own in the program directory, removed with its contents at the end.
// The new account files are written here first, so that a malformed record is found before
// any old file is touched.
class StagingDir {
public:
    explicit StagingDir(const fs::path& parent) {
        // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the
        // directory; the leading dot keeps the name from starting with the account file prefix, so
        // ListProgramDir never selects it.
        std::string pattern = (parent / ".account-update-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw FileWriteError("Cannot write the user accounts in " + parent.string() + ": " +
                                 std::strerror(errno));
        path_ = pattern;
    }
    // Errors are ignored so that the destructor never throws, even while an exception from
    // UsersUpdate is unwinding.
    ~StagingDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void UsersEnum(Gateway& gateway, const http::Request& request, http::Response& response) {
    LogAction(gateway, request, " поступила команда просмотра списка пользователей.");
    const fs::path& dir = gateway.programDir;
    AddHeaderLine(response, "1:" + std::string(kAdministratorName) + "," +
                                ReadAccount(dir / kAdministratorFile, gateway.accountKey));
    int count = 1;
    for (const std::string& name : ListProgramDir(dir, true, IsAccountFileName)) {
        ++count;
        // The user name is cut out between prefix and suffix: "ket3bob.pdt" (11 characters) gives
        // substr(4, 3) = "bob"; a name shorter than eight characters gives an empty user.
        const std::string user =
            name.size() >= 2 * kAccountNameAround
                ? name.substr(kAccountNameAround, name.size() - 2 * kAccountNameAround)
                : std::string();
        AddHeaderLine(response, std::to_string(count) + ":" + user + "," +
                                    ReadAccount(dir / name, gateway.accountKey));
    }
    AddHeaderLine(response, "Users:" + std::to_string(count));
}

void UsersUpdate(Gateway& gateway, const http::Request& request, const RequestParams& params) {
    LogAction(gateway, request, " поступила команда записи списка пользователей.");
    const auto number = params.Integer("Number", false);
    // A missing or negative Number leaves everything untouched; Number 0 passes, writes no record
    // and so deletes every ordinary account file.
    if (!number || *number < 0)
        return;
    const fs::path& dir = gateway.programDir;
    // Declared before the loop, so every return or exception below also removes the staged files.
    const StagingDir staging(dir);
    for (std::int64_t i = 1; i <= *number; ++i) {
        try {
            WriteAccount(staging.Path(), params.Trimmed(std::to_string(i)), gateway.accountKey);
        } catch (const std::invalid_argument&) {
            return; // a malformed record: the accounts stay as they were
        }
    }
    // With regularOnly false, symbolic links and other non-directories named like account files
    // are selected and deleted too.
    for (const std::string& name : ListProgramDir(dir, false, IsAccountFileName)) {
        std::error_code ignored; // a file that cannot be deleted stays, as it would have
        fs::remove(dir / name, ignored);
    }
    // Reached only once every record was written; this rename overload throws, so a failure here
    // goes up to the router.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging.Path()))
        fs::rename(entry.path(), dir / entry.path().filename());
}

void VeltorIPShow(Gateway& gateway, const http::Request& request, http::Response& response) {
    LogAction(gateway, request,
              " поступил запрос IP-адреса подключенного видеосервера \"Вельтор\".");
    AddHeaderLine(response, "VeltorIP:" + gateway.main.VeltorAddressText());
}

void VeltorIPSet(Gateway& gateway, const http::Request& request, const RequestParams& params) {
    LogAction(gateway, request,
              " поступила команда смены IP-адреса подключенного видеосервера \"Вельтор\".");
    const std::string address = params.Trimmed("IP");
    // An address that is not a dotted quad is ignored without an answer; the request was already
    // logged above.
    if (!IsDottedQuad(address))
        return;
    gateway.main.AdminAddressChange(address);
}

void ProtocolList(Gateway& gateway, const http::Request& request, http::Response& response) {
    LogAction(gateway, request, " поступила команда просмотра списка протоколов работы программы.");
    const auto names = ListProgramDir(gateway.programDir, true, IsLogFileName);
    AddHeaderLine(response, "ProtocolCount:" + std::to_string(names.size()));
    if (names.empty())
        return;
    std::string list;
    for (const std::string& name : names)
        list += name + ";";
    AddHeaderLine(response, "ProtocolNames:" + list);
}

void ProtocolRead(Gateway& gateway, const http::Request& request, const RequestParams& params,
                  http::Response& response) {
    // Without ProtocolName nothing is logged and no header line is added.
    if (!params.Has("ProtocolName"))
        return;
    const std::string name = params.Trimmed("ProtocolName");
    LogAction(gateway, request,
              " поступила команда просмотра протокола работы программы " + name + ".");
    // Only a log file of the program directory itself: anything else is a missing file.
    if (!IsBareFileName(name) || !IsLogFileName(name))
        throw FileReadError("There is no log file " + name);
    // NoFollow keeps a log name that is a symbolic link from being read through to its target.
    response.body = ReadWholeFile(gateway.programDir / name, LinkRule::NoFollow);
    response.contentLength = response.body.size();
}

void ProtocolConfig(Gateway& gateway, const http::Request& request, const RequestParams& params,
                    http::Response& response) {
    const std::string action = params.Trimmed("Action");
    // Any other Action, or none, logs nothing and adds nothing.
    if (action == "Get") {
        LogAction(gateway, request, " поступила команда просмотра настроек протокола.");
        AddHeaderLine(response,
                      std::string("ProtocolEnabled:") + (gateway.log.Enabled() ? "True" : "False"));
        AddHeaderLine(response, "RepHistoryTime:" + std::to_string(gateway.log.KeepDays()));
    } else if (action == "Set") {
        LogAction(gateway, request, " поступила команда записи настроек протокола.");
        const auto enabled = params.Boolean("ProtocolEnabled");
        if (!enabled)
            throw std::runtime_error("ProtocolEnabled is not a boolean value");
        gateway.log.SetEnabled(*enabled);
        // SetEnabled has already run at this point, so an invalid RepHistoryTime throws with the
        // new enabled state applied but the keep days and config.ini unchanged.
        const auto days = params.Integer("RepHistoryTime", true);
        if (!days)
            throw std::runtime_error("RepHistoryTime is not an integer");
        gateway.log.SetKeepDays(*days);
        // Disabling deletes the report-time key instead of writing it, so the days are stored only
        // while the log is enabled.
        if (*enabled)
            gateway.settings.WriteInteger(kReportTimeKey, *days);
        else
            gateway.settings.Delete(kReportTimeKey);
    }
}

} // namespace

void RunAdmin(Gateway& gateway, const http::Request& request, const RequestParams& params,
              http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    // Raw, not Trimmed: the expected values carry their blank after the colon, so "Enum" without
    // it matches nothing.
    const std::string users = params.Raw("Users");
    if (users == " Enum")
        UsersEnum(gateway, request, response);
    else if (users == " Update")
        UsersUpdate(gateway, request, params);
    const std::string veltorIP = params.Raw("VeltorIP");
    if (veltorIP == " Show")
        VeltorIPShow(gateway, request, response);
    else if (veltorIP == " Set")
        VeltorIPSet(gateway, request, params);
}

void RunRestart(Gateway& gateway, const http::Request& request, const RequestParams& params,
                http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    LogAction(gateway, request, " поступила команда перезагрузки программы.");
    // The tray icon is removed on the main thread before the helper starts, since the helper may
    // end this process before the answer goes out.
    gateway.main.RemoveTrayIcon();
    // A missing helper is reported to no one: the gateway goes on without its tray icon.
    ShellOpen(gateway.programDir / kRestartHelperFile);
}

void RunProtocol(Gateway& gateway, const http::Request& request, const RequestParams& params,
                 http::Response& response) {
    if (!AdministratorOnly(gateway, request, response))
        return;
    // Unlike the admin values this one is trimmed, so " List" also matches; an unknown value does
    // nothing.
    const std::string which = params.Trimmed("Protocol");
    if (which == "List")
        ProtocolList(gateway, request, response);
    else if (which == "Read")
        ProtocolRead(gateway, request, params, response);
    else if (which == "Config")
        ProtocolConfig(gateway, request, params, response);
}

} // namespace pellmar
