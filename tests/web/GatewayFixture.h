// A gateway for request tests over real HTTP: an HttpServer on 127.0.0.1 (free port) with the
// router behind it, and a Gateway made of the real units (event log with a fixed clock,
// settings, client registry, session tables, gate, diagnostics echo) in a temporary program
// directory, plus recording fakes for the link and the main window.
//
// Requests go over real TCP sockets (support/HttpClient.h), optionally from another loopback
// address (127.0.0.2), so that "the administrator's address" and "another address" are real
// remote addresses.
#pragma once
#include "gateway/accounts/Accounts.h"
#include "gateway/log/Protocol.h"
#include "gateway/settings/Settings.h"
#include "gateway/web/Gateway.h"
#include "gateway/web/Router.h"
#include "gateway/wire/CRC32.h"
#include "platform/Cp1251.h"
#include "platform/http/HttpServer.h"
#include "support/FakePorts.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

inline constexpr const char* kAdminAddress = "127.0.0.1";
inline constexpr const char* kOtherAddress = "127.0.0.2";

inline std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// "Authorization: Basic ..." for a user name and password (UTF-8, sent as cp1251).
inline std::string BasicAuthLine(std::string_view user, std::string_view password) {
    return "Authorization: Basic " + Base64(ToCp1251(user) + ":" + ToCp1251(password));
}

inline std::uint32_t PasswordChecksum(std::string_view passwordUtf8) {
    const std::string bytes = ToCp1251(passwordUtf8);
    return StreamCRC32(bytes, static_cast<std::int64_t>(bytes.size()), 1024, 0);
}

class GatewayFixture {
public:
    static constexpr LocalDateTime kNow{2024, 3, 5, 9, 5, 3};

    // `trustedProxy`: the address of a reverse proxy whose X-Real-IP lines are believed;
    // `hostNames`: the HostNames setting.
    explicit GatewayFixture(const std::string& trustedProxy = {}, const std::string& hostNames = {})
        : log(dir.Path(), clock, kDefaultLogKey), settings(dir.Path()),
          connections(
              [this](unsigned kind, const std::string& text) { log.WriteProtocol(kind, text); }),
          gateway{dir.Path(), settings, log,  clock, connections,       tables,
                  gate,       echo,     link, main,  kDefaultAccountKey},
          hostNamesSetting(hostNames),
          server(MakeHandler(gateway, Options()), MakeDisconnectHandler(gateway)) {
        std::filesystem::create_directory(dir / "htdocs");
        server.SetBodyRule(MakeBodyRule());
        server.SetTrustedProxy(trustedProxy);
        server.Start(0, "127.0.0.1");
    }
    ~GatewayFixture() { server.Stop(); }

    // The start page's wait is recorded instead of slept.
    RouterOptions Options() {
        RouterOptions options;
        options.site = std::make_shared<SiteCheck>(hostNamesSetting);
        options.pause = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(pauseMutex);
            pauses.push_back(d);
        };
        return options;
    }

    std::uint16_t Port() const { return server.Port(); }

    // Sends raw request bytes and reads the answer until the server closes. A server that
    // answers and closes before taking the whole request (a refused upload is not read) is
    // still heard: what it sent is the answer.
    HttpAnswer Exchange(std::string_view request, const char* from = kAdminAddress) {
        return ParseAnswer(test::Exchange(Port(), request, {.from = from, .limit = 20s}));
    }
    HttpAnswer Get(std::string_view target, const std::vector<std::string>& lines = {},
                   const char* from = kAdminAddress) {
        return Exchange(BuildRequest("GET", target, lines), from);
    }
    HttpAnswer Post(std::string_view target, const std::vector<std::string>& lines,
                    std::string_view body, const char* from = kAdminAddress) {
        return Exchange(BuildRequest("POST", target, lines, body), from);
    }

    // Creates an account file through the account writer: "name,password,r1,r2,r3".
    void AddAccount(std::string_view record) {
        WriteAccount(dir.Path(), record, kDefaultAccountKey);
    }
    // Logs a user in from `from` (creating the account "name,secret,1,1,1" when missing).
    void LoginUser(const std::string& name, const char* from = kAdminAddress) {
        if (!std::filesystem::exists(dir / ("ket3" + name + ".pdt")))
            AddAccount(name + ",secret,1,1,1");
        const auto answer =
            Get("/AuthorizationRequest",
                {"Login: " + name, "Pass: " + std::to_string(PasswordChecksum("secret"))}, from);
        ASSERT_EQ(answer.ExtraLines().at(0), "Authorized:true");
    }
    // Logs the administrator in from `from` (creating "mnt.pdt" with the password "admin").
    void LoginAdministrator(const char* from = kAdminAddress) {
        if (!std::filesystem::exists(dir / "mnt.pdt"))
            AddAccount("administrator,admin,1,1,1");
        const auto answer = Get(
            "/AuthorizationRequest",
            {"Login: administrator", "Pass: " + std::to_string(PasswordChecksum("admin"))}, from);
        ASSERT_EQ(answer.ExtraLines().at(0), "Authorized:true");
    }

    // The event log of the fixed day, unscrambled: "00 09:05:03 text" in UTF-8.
    std::vector<std::string> LogLines() const {
        const std::string content = TempDir::ReadFile(dir / Protocol::FileNameOf(kNow));
        std::vector<std::string> lines;
        for (auto line : SplitLogLines(content, kDefaultLogKey))
            lines.push_back(FromCp1251(UnscrambleLogLine(line, kDefaultLogKey)));
        return lines;
    }
    // A log line as it is expected: kind and text at the fixed time.
    static std::string LogLine(unsigned kind, std::string_view text) {
        return (kind < 10 ? "0" : "") + std::to_string(kind) + " 09:05:03 " + std::string(text);
    }

    std::vector<std::chrono::milliseconds> Pauses() {
        std::lock_guard lock(pauseMutex);
        return pauses;
    }

    TempDir dir;
    ManualClock clock{kNow};
    Protocol log;
    Settings settings;
    ClientRegistry connections;
    SessionTables tables;
    Gate gate{"DisconnectLock"};
    DiagEcho echo;
    RecordingLink link;
    RecordingMainWindow main;
    Gateway gateway;
    std::mutex pauseMutex;
    std::vector<std::chrono::milliseconds> pauses;
    std::string hostNamesSetting;
    http::HttpServer server;
};

} // namespace pellmar::test
