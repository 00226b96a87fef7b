// Drives whole connections of the web service with the request router behind it: the input
// (after its first three bytes) arrives on one end of a socket pair in pieces whose sizes the
// second and third byte choose, from the administrator's address or another one (first
// byte); then the client closes its sending side and reads the answer to the end.
//
// The gateway lives in a temporary program directory made once (htdocs with a page, a
// subdirectory and a link leading out, an administrator account) and removed at exit. Its
// fakes keep every command short: the link answers every packet at once into the waiting
// registry entries, the main window records nothing and never waits, the start page does not
// pause; streaming commands end at their first write, since the client has closed its side.
// Whatever arrives, the connection must end with an answer that begins with a status line
// (or none), and the gate must be open again.
#include "gateway/web/Gateway.h"
#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "gateway/web/Router.h"
#include "platform/http/HttpServer.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pellmar;

namespace {

namespace fs = std::filesystem;

constexpr const char* kAdminAddress = "10.0.0.1";
constexpr const char* kOtherAddress = "10.0.0.2";

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Every packet is answered at once: the entries waiting for an answer get one, so forwarded
// commands never wait for their time limit.
class AnsweringLink : public LinkPort {
public:
    explicit AnsweringLink(ClientRegistry& registry) : registry_(registry) {}
    void SendPacket(const Bytes&) override {
        LockGuard lock(registry_.Lock());
        registry_.ForEachLocked([](Connection& entry) {
            if (!entry.Answer.Waiting)
                return;
            entry.Answer.ReadyStream.assign(MakePart("answer"));
            entry.Answer.Waiting = false;
            entry.Answer.Signal->Set();
        });
    }
    void SendChunkPacket(std::uint16_t command, std::uint32_t, std::string_view) override {
        Require(command >= 13 && command <= 15);
    }

private:
    ClientRegistry& registry_;
};

class QuietMainWindow : public MainWindowPort {
public:
    std::string ObjectNameText() override { return "Site \"<&>\""; }
    std::string VeltorAddressText() override { return "127.0.0.1"; }
    bool LinkUp() override { return linkUp; }
    bool ConnectionCheckRunning() override { return false; }
    void StartPageAddressChange(const std::string& address) override {
        Require(address.size() <= 15);
    }
    void AdminAddressChange(const std::string&) override {}
    void StartPollingTimer() override {}
    void StartArchiveUsersTimer() override {}
    void EnterRestartMode() override {}
    void RemoveTrayIcon() override {}
    bool linkUp = false;
};

void WriteFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path MakeProgramDir() {
    std::string pattern = (fs::temp_directory_path() / "pellmar-router-fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    const fs::path dir = pattern;
    fs::create_directory(dir / "htdocs");
    fs::create_directory(dir / "htdocs/sub");
    WriteFile(dir / "htdocs/Index.htm", "page");
    WriteFile(dir / "htdocs/sub/page.htm", "sub page");
    WriteFile(dir / "secret.txt", "outside");
    fs::create_symlink(dir / "secret.txt", dir / "htdocs/out");
    WriteFile(dir / "20240305.rpt", "00 log\r\n");
    return dir;
}

// The gateway of the fuzzer, made once.
struct FuzzGateway {
    FuzzGateway()
        : dir(MakeProgramDir()), log(dir, clock, kDefaultLogKey), settings(dir),
          connections(
              [this](unsigned kind, const std::string& text) { log.WriteProtocol(kind, text); }),
          link(connections), gateway{dir,  settings, log,  clock, connections,       tables,
                                     gate, echo,     link, main,  kDefaultAccountKey},
          server(MakeHandler(gateway, FuzzRouterOptions()), MakeDisconnectHandler(gateway),
                 FuzzLimits()) {
        WriteAccount(dir, "administrator,admin,1,1,1", kDefaultAccountKey);
        WriteAccount(dir, "bob,,0,0,0", kDefaultAccountKey);
        echo.SetSink([](const std::string& line) { Require(!line.empty()); });
        echo.SetOn(true);
        server.SetBodyRule(MakeBodyRule());
    }
    ~FuzzGateway() {
        server.Stop();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static RouterOptions FuzzRouterOptions() {
        RouterOptions options;
        options.pause = [](std::chrono::milliseconds) {};
        // The link answers at once; should an answer miss its entry, the wait stays short.
        options.numeric.answerWait = std::chrono::milliseconds(20);
        return options;
    }
    static http::Limits FuzzLimits() {
        http::Limits limits;
        limits.maxBody = 256 * 1024;
        limits.maxHeaderLines = 40;
        limits.maxHeadBytes = 8192;
        limits.headTimeout = std::chrono::seconds(5);
        limits.bodyTimeout = std::chrono::seconds(5);
        limits.writeTimeout = std::chrono::seconds(5);
        return limits;
    }

    fs::path dir;
    ManualClock clock{LocalDateTime{2024, 3, 5, 9, 5, 3}};
    Protocol log;
    Settings settings;
    ClientRegistry connections;
    SessionTables tables;
    Gate gate{"DisconnectLock"};
    DiagEcho echo;
    AnsweringLink link;
    QuietMainWindow main;
    Gateway gateway;
    http::HttpServer server;
};

// Made at the first input, stopped and removed when the fuzzer exits.
FuzzGateway& TheGateway() {
    static FuzzGateway gateway;
    return gateway;
}

void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server answered early and closed
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    FuzzGateway& fuzz = TheGateway();
    const bool fromAdministrator = (data[0] & 1) != 0;
    fuzz.main.linkUp = (data[0] & 2) != 0;
    const std::size_t pieces[2] = {1 + data[1] % 97u, 1 + data[2] % 251u};
    data += 3;
    size -= 3;
    // The administrator stays logged in whatever the previous input did.
    fuzz.connections.AddConnection(kAdminAddress, "administrator");

    int pair[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    std::string answer;
    std::thread client([&] {
        std::size_t at = 0;
        for (int turn = 0; at < size; turn ^= 1) {
            const std::size_t piece = std::min(pieces[turn], size - at);
            SendAll(pair[1], data + at, piece);
            at += piece;
        }
        ::shutdown(pair[1], SHUT_WR);
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    });
    fuzz.server.ServeSocket(pair[0], fromAdministrator ? kAdminAddress : kOtherAddress);
    client.join();
    ::close(pair[1]);
    Require(fuzz.server.ConnectionCount() == 0);
    Require(fuzz.gate.IsOpen());
    Require(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}
