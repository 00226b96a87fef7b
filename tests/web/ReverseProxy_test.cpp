// The shipped nginx example in front of the gateway: TLS outside (IPv4 and IPv6), plain HTTP
// inside, and the rights following each client's own address (X-Real-IP from the trusted
// proxy), not the proxy's, also when a client forges that line itself or the client is an
// IPv6 one; a page of another site is told from the gateway's own through the proxy; over
// HTTP/2 many live streams at once on one client connection.
#include "web/GatewayFixture.h"

#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/Waiting.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pellmar;
using namespace pellmar::test;

namespace {

namespace fs = std::filesystem;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kProxyAddress = "127.0.0.5";

std::string RunShell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// nginx in the foreground with the example server block, ended with the test.
class Nginx {
public:
    Nginx(const TempDir& dir, std::uint16_t gatewayPort) : port_(FreePort()) {
        RunShell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                 (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() +
                 "' 2>/dev/null");
        std::string site =
            TempDir::ReadFile(fs::path(PELLMAR_SOURCE_DIR) / "docs/examples/nginx-pellmar.conf");
        Replace(site, "listen 443 ssl http2;",
                "listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;");
        Replace(site, "listen [::]:443 ssl http2;",
                "listen [::1]:" + std::to_string(port_) + " ssl http2;");
        Replace(site, "/etc/ssl/pellmar/cert.pem", (dir / "cert.pem").string());
        Replace(site, "/etc/ssl/pellmar/key.pem", (dir / "key.pem").string());
        Replace(site, "proxy_pass http://127.0.0.1:80;",
                "proxy_pass http://127.0.0.1:" + std::to_string(gatewayPort) +
                    ";\n        proxy_bind " + kProxyAddress + ";");
        std::ofstream(dir / "site.conf") << site;
        const std::string d = dir.Path().string();
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
            << "/error.log;\nevents {}\nhttp {\n access_log off;\n client_body_temp_path " << d
            << ";\n proxy_temp_path " << d << ";\n fastcgi_temp_path " << d
            << ";\n uwsgi_temp_path " << d << ";\n scgi_temp_path " << d << ";\n include " << d
            << "/site.conf;\n}\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(kNginx, kNginx, "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t Port() const { return port_; }
    bool Listening() const {
        return Eventually([this] { return CanConnect(port_); }, 20s);
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

} // namespace

TEST(ReverseProxy, RightsFollowTheClientBehindTheExampleNginxConfiguration) {
    if (!fs::exists(kNginx) ||
        RunShell("command -v openssl >/dev/null && command -v curl >/dev/null && echo yes") !=
            "yes\n")
        GTEST_SKIP() << "nginx, openssl or curl is not installed (scripts/setup installs them)";
    GatewayFixture fx(kProxyAddress);
    fx.AddAccount("bob,secret,1,1,1");
    TempDir work;
    Nginx nginx(work, fx.Port());
    ASSERT_TRUE(nginx.Listening()) << TempDir::ReadFile(work / "error.log");

    // The status code of a request through the proxy, from a client address of our choice
    // (an IPv6 one goes to the proxy's IPv6 address).
    const auto status = [&](const char* from, const std::string& path,
                            const std::vector<std::string>& lines) {
        const bool v6 = std::string_view(from).find(':') != std::string_view::npos;
        std::string command = "curl -sk -o /dev/null -w '%{http_code}' --interface ";
        command += from;
        for (const auto& line : lines)
            command += " -H '" + line + "'";
        const std::string host = v6 ? "[::1]" : "127.0.0.1";
        return RunShell(command + " https://" + host + ":" + std::to_string(nginx.Port()) + path);
    };
    const std::vector<std::string> control = {"Number: 1", "Action: 1"};
    const std::vector<std::string> login = {"Login: bob",
                                            "Pass: " + std::to_string(PasswordChecksum("secret"))};

    EXPECT_EQ(status("127.0.0.3", "/AuthorizationRequest", login), "200");
    EXPECT_EQ(fx.connections.UserNamesAt("127.0.0.3"), std::vector<std::string>{"bob"});
    EXPECT_TRUE(fx.connections.UserNamesAt(kProxyAddress).empty());

    EXPECT_EQ(status("127.0.0.3", "/5", control), "200");
    EXPECT_EQ(status("127.0.0.4", "/5", control), "403");
    // A client cannot pass itself off as another one: the proxy replaces the line.
    std::vector<std::string> forged = control;
    forged.push_back("X-Real-IP: 127.0.0.3");
    EXPECT_EQ(status("127.0.0.4", "/5", forged), "403");
    EXPECT_EQ(fx.link.Packets().size(), 1u);

    // An IPv6 client is itself, not the proxy and not anyone else.
    EXPECT_EQ(status("::1", "/5", control), "403");
    EXPECT_EQ(status("::1", "/AuthorizationRequest", login), "200");
    EXPECT_EQ(fx.connections.UserNamesAt("::1"), std::vector<std::string>{"bob"});
    EXPECT_EQ(status("::1", "/5", control), "200");
    EXPECT_EQ(status("127.0.0.4", "/5", control), "403");
    EXPECT_EQ(fx.link.Packets().size(), 2u);
    const auto log = fx.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        GatewayFixture::LogLine(
                            0, "С адреса ::1 в систему вошел пользователь под именем bob.")),
              log.end());

    // The page's origin through the proxy is https with the host and port the browser used.
    const std::string port = std::to_string(nginx.Port());
    EXPECT_EQ(status("::1", "/5", {"Number: 1", "Action: 1", "Origin: https://[::1]:" + port}),
              "200");
    EXPECT_EQ(status("::1", "/5", {"Number: 1", "Action: 1", "Origin: http://[::1]:" + port}),
              "403");
    EXPECT_EQ(status("::1", "/5", {"Number: 1", "Action: 1", "Origin: https://evil.example"}),
              "403");
    EXPECT_EQ(status("::1", "/5", {"Number: 1", "Action: 1", "Host: evil.example"}), "421");
    EXPECT_EQ(fx.link.Packets().size(), 3u);

    // A local process coming from the proxy's address without naming a client gets nothing.
    EXPECT_EQ(fx.Get("/5", control, kProxyAddress).status, 400);
    EXPECT_EQ(fx.link.Packets().size(), 3u);
}

// Over HTTP/1.1 a browser opens at most six connections to one host, and every live stream
// holds one for as long as it runs. Over HTTP/2 (the example's `http2`) all requests share one
// connection: eight live streams at once reach the gateway, each a viewer of its own, while the
// client holds a single connection to the proxy.
TEST(ReverseProxy, EightLiveStreamsAtOnceOverOneHttp2Connection) {
    if (!fs::exists(kNginx) ||
        RunShell("command -v openssl >/dev/null && curl -V | grep -qw HTTP2 && echo yes") !=
            "yes\n")
        GTEST_SKIP() << "nginx, openssl or curl with HTTP/2 is not installed";
    constexpr int kStreams = 8;
    GatewayFixture fx(kProxyAddress);
    fx.AddAccount("bob,secret,1,1,1");
    TempDir work;
    std::optional<Nginx> nginx(std::in_place, work, fx.Port());
    ASSERT_TRUE(nginx->Listening()) << TempDir::ReadFile(work / "error.log");
    const std::string base = "https://127.0.0.1:" + std::to_string(nginx->Port());
    const std::string from = " --http2 -k -N --interface 127.0.0.3 ";

    ASSERT_EQ(RunShell("curl -s -o /dev/null -w '%{http_code} %{http_version}'" + from +
                       "-H 'Login: bob' -H 'Pass: " + std::to_string(PasswordChecksum("secret")) +
                       "' " + base + "/AuthorizationRequest"),
              "200 2");

    // One curl with the streams in parallel: it multiplexes them on one connection when the
    // server speaks HTTP/2, and says per transfer how many connections it opened for it.
    std::string command = "curl -s --parallel --parallel-max " + std::to_string(kStreams);
    for (int camera = 1; camera <= kStreams; ++camera) {
        if (camera > 1)
            command += " --next";
        command += from + "--max-time 120 -H 'Number: " + std::to_string(camera) + "' -o '" +
                   (work / ("stream" + std::to_string(camera))).string() +
                   "' -w '%{http_version} %{num_connects}\\n' " + base + "/3";
    }
    std::string report;
    std::thread client([&] { report = RunShell(command + " 2>/dev/null"); });

    const auto bodies = [&] {
        std::vector<std::string> all;
        for (int camera = 1; camera <= kStreams; ++camera)
            all.push_back(TempDir::ReadFile(work / ("stream" + std::to_string(camera))));
        return all;
    };
    const auto viewers = [&] { return fx.tables.CamUsers.Snapshot().size(); };
    const bool allOpen = Eventually([&] { return viewers() == kStreams; }, 30s);
    // Every stream goes on at once: each body grows while all eight are open.
    std::vector<std::string> before = bodies();
    const bool allFlowing = allOpen && Eventually([&] {
                                const auto now = bodies();
                                for (int i = 0; i < kStreams; ++i)
                                    if (now[i].size() <= before[i].size() + 10)
                                        return false;
                                return true;
                            });
    const std::size_t stillOpen = viewers();
    nginx.reset(); // ends the client's connection, and with it every transfer
    client.join();

    EXPECT_TRUE(allOpen) << viewers() << " viewers";
    EXPECT_TRUE(allFlowing);
    EXPECT_EQ(stillOpen, static_cast<std::size_t>(kStreams));
    // The gateway asked the Veltor server for each camera, each under a viewer of its own.
    std::set<std::int32_t> requesters;
    std::set<std::uint32_t> cameras;
    for (const auto& sent : fx.link.Sent())
        if (sent.command == 3) {
            requesters.insert(sent.requester);
            cameras.insert(sent.fields.at(0));
        }
    EXPECT_EQ(requesters.size(), static_cast<std::size_t>(kStreams));
    EXPECT_EQ(cameras, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // HTTP/2 for every transfer, and one connection for all of them.
    std::istringstream lines(report);
    std::string version;
    int connects = 0, transfers = 0, opened = 0;
    while (lines >> version >> connects) {
        ++transfers;
        opened += connects;
        EXPECT_EQ(version, "2");
    }
    EXPECT_EQ(transfers, kStreams) << report;
    EXPECT_EQ(opened, 1) << report;
    for (const auto& body : bodies())
        EXPECT_EQ(body.find_first_not_of('1'), std::string::npos) << "only idle marks";
}
