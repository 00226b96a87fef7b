#include "platform/http/BasicCredentials.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/RequestTarget.h"

#include <gtest/gtest.h>

using namespace pellmar::http;

TEST(Base64, DecodesPaddedAndUnpaddedAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YQ", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YWRtaW5pc3RyYXRvcjpzZWNyZXQ=", "administrator:secret"},
        {"//79", "\xff\xfe\xfd"},
        {"Y", std::nullopt},     // a lone final character encodes nothing
        {"YQ=", std::nullopt},   // padding to a length that is not a multiple of four
        {"Y===", std::nullopt},  // three padding characters
        {"Y=Q=", std::nullopt},  // padding inside
        {"YW Jj", std::nullopt}, // blank inside
        {"YW-j", std::nullopt},  // URL alphabet is not ours
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeBase64(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(BasicCredentials, SplitsAtTheFirstColonAndKeepsRawBytes) {
    auto plain = ParseBasicCredentials("Basic YWRtaW5pc3RyYXRvcjpzZWNyZXQ=");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->userName, "administrator");
    EXPECT_EQ(plain->password, "secret");

    // "user:pa:ss" (password with a colon), scheme in other letter case, extra blanks.
    auto colon = ParseBasicCredentials("  bASIC   dXNlcjpwYTpzcw==  ");
    ASSERT_TRUE(colon);
    EXPECT_EQ(colon->userName, "user");
    EXPECT_EQ(colon->password, "pa:ss");

    // cp1251 bytes of a Russian user name pass unchanged: "\xC8\xE2\xE0\xED:1".
    auto cyrillic = ParseBasicCredentials("Basic yOLg7Tox");
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->userName, "\xC8\xE2\xE0\xED");

    auto empty = ParseBasicCredentials("Basic Og=="); // ":"
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->userName, "");
    EXPECT_EQ(empty->password, "");
}

TEST(BasicCredentials, RefusesOtherSchemesAndBadEncodings) {
    for (const char* value : {"", "Basic", "Basic ", "BasicYTpi", "Bearer YTpi",
                              "Digest username=\"a\"", "Basic YWJj" /* no colon */, "Basic !!!!"})
        EXPECT_FALSE(ParseBasicCredentials(value)) << "'" << value << "'";
}

TEST(RequestTarget, SplitsDocumentAndQuery) {
    struct Case {
        const char* target;
        const char* document;
        const char* query;
    } cases[] = {
        {"/", "/", ""},
        {"/index.htm?ip=10.0.0.7", "/index.htm", "ip=10.0.0.7"},
        {"/a%20b?x=%20y", "/a b", "x=%20y"}, // the query stays undecoded
        {"/q?a?b", "/q", "a?b"},             // first '?' splits
        {"/?", "/", ""},
        {"/sub/page.htm", "/sub/page.htm", ""},
        {"/%2e%2E/mnt.pdt", "/../mnt.pdt", ""}, // decoded; the router judges the path
        {"/%C8%E2", "/\xC8\xE2", ""},           // raw bytes
        {"/a+b", "/a+b", ""},                   // '+' is no blank in a path
        {"http://host/x?y", "/x", "y"},
        {"HTTP://host:8080/a/b", "/a/b", ""},
        {"https://host", "/", ""},
        {"http://host?ip=1", "/", "ip=1"},
    };
    for (const auto& c : cases) {
        const auto result = ParseRequestTarget(c.target);
        EXPECT_EQ(result.document, c.document) << c.target;
        EXPECT_EQ(result.query, c.query) << c.target;
    }
}

TEST(RequestTarget, RefusesBadEscapesControlsAndOtherForms) {
    for (const char* target : {"%G1", "/%G1", "/%4", "/%", "/a%4g", "/%00", "/x%0Ay", "/%7f", "*",
                               "index.htm", "ftp://host/x", "http://", "http:///x", ""}) {
        try {
            ParseRequestTarget(target);
            ADD_FAILURE() << "accepted '" << target << "'";
        } catch (const RequestError& e) {
            EXPECT_EQ(e.Status(), 400) << target;
        }
    }
}
