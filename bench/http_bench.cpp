// Costs of the web service: parsing a typical applet request head, and whole one-request
// connections over loopback (connect, GET, answer, close) as the applet makes them.
#include "platform/http/HttpServer.h"
#include "platform/http/RequestHead.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pellmar::http;

namespace {

const std::string kAppletHead = "GET /3 HTTP/1.1\r\n"
                                "User-Agent: Mozilla/4.0 (Windows XP 5.1) Java/1.6.0_45\r\n"
                                "Host: 192.168.0.10\r\n"
                                "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n"
                                "Connection: keep-alive\r\n"
                                "Login: operator\r\n"
                                "Number: 5\r\n"
                                "Mobile: True\r\n"
                                "Width: 320\r\n"
                                "Height: 240\r\n"
                                "\r\n";

void BM_ParseRequestHead(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseRequestHead(kAppletHead));
    state.SetBytesProcessed(state.iterations() * kAppletHead.size());
}
BENCHMARK(BM_ParseRequestHead);

void BM_OneRequestConnection(benchmark::State& state) {
    HttpServer server(
        [](const Connection&, const Request&, Response& response) {
            response.extraLines = {"Authorized:true"};
            response.body = "ok";
        },
        {});
    server.Start(0, "127.0.0.1");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[4096];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("connect failed");
            ::close(fd);
            break;
        }
        ::send(fd, kAppletHead.data(), kAppletHead.size(), MSG_NOSIGNAL);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
    server.Stop();
}
BENCHMARK(BM_OneRequestConnection)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
