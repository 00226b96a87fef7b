// Ordinary requests from a real HTTP client program (curl) against the web service.
#include "http/HttpTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace pellmar::http;
using namespace pellmar::http::test;

namespace {

std::string Curl(std::uint16_t port, const std::string& arguments, const std::string& path) {
    return RunCommand("curl -s -S --max-time 20 " + arguments +
                      " 'http://127.0.0.1:" + std::to_string(port) + path + "' 2>&1");
}

class HttpCurl : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("curl --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "curl is not installed";
    }
    ServerFixture fixture{[](const Connection&, const Request& request, Response& response) {
        if (request.document == "/index.htm" && !request.hasBasicCredentials) {
            response.authRealm = "ZOK";
            return;
        }
        response.extraLines = {"Authorized:true"};
        response.body = request.method + " " + request.document + " " + request.authUserName + " " +
                        std::to_string(request.body.size());
    }};
};

} // namespace

TEST_F(HttpCurl, GetHeadAndHeaderLines) {
    EXPECT_EQ(Curl(fixture.Port(), "", "/sub/page.htm"), "GET /sub/page.htm  0");
    const std::string head = Curl(fixture.Port(), "-I", "/x");
    EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(head.find("\r\nContent-Length: 10\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nAuthorized:true\r\n"), std::string::npos);
    EXPECT_EQ(fixture.Requests().back().method, "HEAD");
}

TEST_F(HttpCurl, BasicAuthenticationChallengeAndCredentials) {
    EXPECT_EQ(Curl(fixture.Port(), "-o /dev/null -w '%{http_code}'", "/index.htm"), "401");
    EXPECT_EQ(Curl(fixture.Port(), "-u administrator:secret", "/index.htm"),
              "GET /index.htm administrator 0");
    EXPECT_EQ(fixture.Requests().back().authPassword, "secret");
}

TEST_F(HttpCurl, PostsByLengthChunkedAndLarge) {
    EXPECT_EQ(Curl(fixture.Port(), "--data-binary 'hello'", "/sendFile"), "POST /sendFile  5");
    EXPECT_EQ(Curl(fixture.Port(), "-H 'Transfer-Encoding: chunked' --data-binary 'hello world'",
                   "/update"),
              "POST /update  11");
    // Two megabytes: curl asks for "100 Continue" first.
    const std::string file =
        ::testing::TempDir() + "/http_curl_upload_" + std::to_string(::getpid()) + ".bin";
    RunCommand("head -c 2097152 /dev/zero > '" + file + "'");
    EXPECT_EQ(Curl(fixture.Port(), "--data-binary @'" + file + "'", "/update"),
              "POST /update  2097152");
    std::remove(file.c_str());
    EXPECT_EQ(fixture.Requests().back().body, std::string(2097152, '\0'));
}
