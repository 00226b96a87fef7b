// A gateway for request tests over real HTTP: an HttpServer on 127.0.0.1 (free port) with the
// router behind it, and a Gateway made of the real units (event log with a fixed clock,
// settings, client registry, session tables, gate, diagnostics echo) in a temporary program
// directory, plus recording fakes for the link and the main window.
//
// Requests go over real TCP sockets, optionally from another loopback address (127.0.0.2),
// so that "the administrator's address" and "another address" are real remote addresses.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "gateway/web/Router.h"
#include "platform/Cp1251.h"
#include "platform/http/HttpServer.h"
#include "support/FakePorts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

inline constexpr const char* kAdminAddress = "127.0.0.1";
inline constexpr const char* kOtherAddress = "127.0.0.2";

// One answer of the web service taken apart.
struct HttpAnswer {
    std::string raw;
    int status = 0;
    std::vector<std::string> headerLines; // after the status line, without CR LF
    std::string body;
    bool complete = false; // a blank line ended the header

    // The value of the first standard field `name` ("Content-Length"), after ": ".
    std::string Field(std::string_view name) const {
        const std::string prefix = std::string(name) + ": ";
        for (const auto& line : headerLines)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return {};
    }
    bool HasField(std::string_view name) const {
        const std::string prefix = std::string(name) + ": ";
        for (const auto& line : headerLines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // The extra lines the command added: those after the standard fields, which all carry
    // ": " (extra lines carry no blank after the colon).
    std::vector<std::string> ExtraLines() const {
        std::vector<std::string> extra;
        for (const auto& line : headerLines)
            if (line.find(": ") == std::string::npos)
                extra.push_back(line);
        return extra;
    }
};

inline HttpAnswer ParseAnswer(std::string raw) {
    HttpAnswer answer;
    answer.raw = std::move(raw);
    const auto end = answer.raw.find("\r\n\r\n");
    const std::string head = answer.raw.substr(0, end);
    answer.complete = end != std::string::npos;
    if (answer.complete)
        answer.body = answer.raw.substr(end + 4);
    std::size_t from = 0;
    bool first = true;
    while (from <= head.size()) {
        auto eol = head.find("\r\n", from);
        if (eol == std::string::npos)
            eol = head.size();
        const std::string line = head.substr(from, eol - from);
        if (first) {
            if (line.rfind("HTTP/1.1 ", 0) == 0)
                answer.status = std::atoi(line.c_str() + 9);
            first = false;
        } else if (!line.empty()) {
            answer.headerLines.push_back(line);
        }
        from = eol + 2;
    }
    return answer;
}

// A blocking TCP connection from `from` (a loopback address) to 127.0.0.1:port.
inline int ConnectFrom(std::uint16_t port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    }
    return fd;
}

inline void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the server closes the connection or `until` says enough has arrived, at most
// `limit` long.
inline std::string ReadAnswer(int fd, std::chrono::milliseconds limit = 20s,
                              const std::function<bool(const std::string&)>& until = {}) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
        if (until && until(data))
            return data;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return data;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return data;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

// A request made of a method, a target, header lines (cp1251 bytes, as a client sends them)
// and a body; a POST gets a Content-Length.
inline std::string BuildRequest(std::string_view method, std::string_view target,
                                const std::vector<std::string>& lines, std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1\r\n";
    for (const auto& line : lines)
        request += line + "\r\n";
    if (method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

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

    // `trustedProxy`: the address of a reverse proxy whose X-Real-IP lines are believed.
    explicit GatewayFixture(const std::string& trustedProxy = {})
        : log(dir.Path(), clock, kDefaultLogKey), settings(dir.Path()),
          connections(
              [this](unsigned kind, const std::string& text) { log.WriteProtocol(kind, text); }),
          gateway{dir.Path(), settings, log,  clock, connections,       tables,
                  gate,       echo,     link, main,  kDefaultAccountKey},
          server(MakeHandler(gateway, Options()), MakeDisconnectHandler(gateway)) {
        std::filesystem::create_directory(dir / "htdocs");
        server.SetBodyDeferral(MakeBodyDeferral());
        server.SetTrustedProxy(trustedProxy);
        server.Start(0, "127.0.0.1");
    }
    ~GatewayFixture() { server.Stop(); }

    // The start page's wait is recorded instead of slept.
    RouterOptions Options() {
        RouterOptions options;
        options.pause = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(pauseMutex);
            pauses.push_back(d);
        };
        return options;
    }

    std::uint16_t Port() const { return server.Port(); }

    // Sends raw request bytes and reads the answer until the server closes.
    HttpAnswer Exchange(std::string_view request, const char* from = kAdminAddress) {
        const int fd = ConnectFrom(Port(), from);
        std::string raw;
        try {
            SendAll(fd, request);
        } catch (const std::runtime_error&) {
            // The server answered and closed before taking the whole request (a refused
            // upload is not read): what it sent, if anything arrived, is the answer.
        }
        raw = ReadAnswer(fd);
        ::close(fd);
        return ParseAnswer(std::move(raw));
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
        const auto answer = Get(
            "/AuthorizationRequest",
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
    http::HttpServer server;
};

} // namespace pellmar::test
