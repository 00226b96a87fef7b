// The request router over real HTTP: the GET and POST tables, the file service below htdocs
// (content types, folder indexes) and its refusal of every way out of it, HEAD, the diagnostics
// echo, the gate and the clean-up after ended connections.
#include "support/Waiting.h"
#include "web/GatewayFixture.h"

#include <atomic>
#include <future>
#include <sys/stat.h>

using namespace pellmar;
using namespace pellmar::test;

namespace {

// Each test gets a new fixture with a small htdocs tree, plus two files beside htdocs that no
// request may reach.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx.dir.WriteFile("htdocs/Index.htm", "capital index");
        fx.dir.WriteFile("htdocs/03", "file 03");
        std::filesystem::create_directory(fx.dir / "htdocs/sub");
        fx.dir.WriteFile("htdocs/sub/page.htm", "sub page");
        // These two files sit outside htdocs, so the escape tests can target a real file.
        fx.dir.WriteFile("mnt.pdt", "administrator's account");
        fx.dir.WriteFile("secret.txt", "outside htdocs");
    }
    GatewayFixture fx;
};

} // namespace

TEST_F(RouterTest, GetPathsNamingNoCommandAreFilesBelowHtdocs) {
    struct Case {
        const char* target;
        const char* body;
    };
    // A query string after the path does not change which file is served.
    for (const Case& c :
         {Case{"/Index.htm", "capital index"}, Case{"/03", "file 03"},
          Case{"/sub/page.htm", "sub page"}, Case{"/sub/page.htm?ignored=1", "sub page"}}) {
        SCOPED_TRACE(c.target);
        const auto answer = fx.Get(c.target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(std::strlen(c.body)));
        // Every file in this loop is served as text/html, including "03", which has no extension.
        EXPECT_EQ(answer.Field("Content-Type"), "text/html");
        EXPECT_EQ(answer.Field("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer.Field("Connection"), "close");
    }
    // The start page answers for "/" and "/index.htm", not for "/Index.htm".
    fx.main.Set(fx.main.objectName, std::string("Site"));
    // The start page takes its title from the main window's object name.
    EXPECT_NE(fx.Get("/").body.find("<title>Site</title>"), std::string::npos);
    EXPECT_NE(fx.Get("/index.htm").body.find("<title>Site</title>"), std::string::npos);
    // The applet archive goes out whole, as an archive.
    fx.dir.WriteFile("htdocs/VeltorWeb.jar", std::string("PK\3\4\0jar", 8));
    const auto jar = fx.Get("/VeltorWeb.jar");
    EXPECT_EQ(jar.body, std::string("PK\3\4\0jar", 8));
    EXPECT_EQ(jar.Field("Content-Type"), "application/java-archive");
}

TEST_F(RouterTest, FilesCarryTheContentTypeOfTheirExtension) {
    struct Case {
        const char* file;
        const char* type;
    };
    // The type comes from the text after the last dot, in any case. "archive.tar.gz" ends in an
    // unknown "gz", "js" has no dot at all, and ".css" counts as a css file.
    for (const Case& c :
         {Case{"page.html", "text/html"}, Case{"page.htm", "text/html"},
          Case{"app.js", "text/javascript"}, Case{"app.mjs", "text/javascript"},
          Case{"APP.JS", "text/javascript"}, Case{"look.css", "text/css"},
          Case{"data.json", "application/json"}, Case{"icon.png", "image/png"},
          Case{"photo.jpg", "image/jpeg"}, Case{"photo.JPEG", "image/jpeg"},
          Case{"logo.svg", "image/svg+xml"}, Case{"favicon.ico", "image/x-icon"},
          Case{"code.wasm", "application/wasm"}, Case{"Applet.Jar", "application/java-archive"},
          // Anything else keeps text/html.
          Case{"notes.txt", "text/html"}, Case{"noextension", "text/html"},
          Case{"archive.tar.gz", "text/html"}, Case{"trailingdot.", "text/html"},
          Case{"js", "text/html"}, Case{".css", "text/css"}}) {
        SCOPED_TRACE(c.file);
        fx.dir.WriteFile(std::string("htdocs/sub/") + c.file, "content");
        const auto answer = fx.Get(std::string("/sub/") + c.file);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "content");
        EXPECT_EQ(answer.Field("Content-Type"), c.type);
        EXPECT_EQ(answer.Field("X-Content-Type-Options"), "nosniff");
    }
    // A missing file is a bare 404, without the file's fields.
    const auto missing = fx.Get("/sub/missing.js");
    // A 404 carries none of the fields that a served file gets.
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.HasField("X-Content-Type-Options"));
}

TEST_F(RouterTest, AFolderBelowHtdocsAnswersItsIndex) {
    std::filesystem::create_directories(fx.dir / "htdocs/web/js");
    fx.dir.WriteFile("htdocs/web/index.html", "<p>client</p>");
    fx.dir.WriteFile("htdocs/web/js/app.js", "export {};");
    fx.dir.WriteFile("htdocs/index.html", "root index");
    // A folder answers its index.html with or without a trailing slash, and also through "./".
    for (const char* target : {"/web/", "/web", "/web/index.html", "/web/./"}) {
        SCOPED_TRACE(target);
        const auto answer = fx.Get(target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "<p>client</p>");
        EXPECT_EQ(answer.Field("Content-Type"), "text/html");
    }
    // Folders without an index, an index that is a folder or leads out, and htdocs itself
    // (whose "/" is the start page) are missing files.
    std::filesystem::create_directories(fx.dir / "htdocs/odd/index.html");
    std::filesystem::create_directories(fx.dir / "htdocs/out");
    std::filesystem::create_symlink(fx.dir / "secret.txt", fx.dir / "htdocs/out/index.html");
    // "/./" and "/." name htdocs itself, which has an index.html, yet they still get 404.
    for (const char* target : {"/web/js/", "/web/js", "/odd/", "/out/", "/./", "/."}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(fx.Get(target).status, 404);
    }
}

TEST_F(RouterTest, PathsLeavingHtdocsAreMissingFiles) {
    // There are two links leading out of htdocs, a file link and a folder link, and one relative
    // link that stays inside.
    std::filesystem::create_symlink(fx.dir / "secret.txt", fx.dir / "htdocs/link-out");
    std::filesystem::create_directory_symlink(fx.dir.Path(), fx.dir / "htdocs/dir-out");
    std::filesystem::create_symlink("sub/page.htm", fx.dir / "htdocs/link-in");
    // The targets cover encoded dots, "..", a doubled or encoded slash, backslashes, drive
    // letters, links leading out, folders without an index and a slash after a file name. All of
    // them must end as an empty 404.
    for (const char* target : {"/../mnt.pdt",
                               "/%2e%2e/mnt.pdt",
                               "/%2E%2E/secret.txt",
                               "/sub/../../mnt.pdt",
                               "/sub/%2e%2e/%2e%2e/secret.txt",
                               "//etc/passwd",
                               "/%2fetc/passwd",
                               "/..%5cmnt.pdt",
                               "/sub%5cpage.htm",
                               "/C:/secret.txt",
                               "/c:secret.txt",
                               "/link-out",
                               "/dir-out/secret.txt",
                               "/dir-out/",
                               "/sub",
                               "/sub/",
                               "/sub/page.htm/",
                               "/missing.htm",
                               "/sub/missing.htm",
                               "/.",
                               "/./"}) {
        SCOPED_TRACE(target);
        const auto answer = fx.Get(target);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, "");
        // A refused path gets no Content-Length and no body.
        EXPECT_FALSE(answer.HasField("Content-Length"));
    }
    // A link that stays inside htdocs is followed.
    EXPECT_EQ(fx.Get("/link-in").body, "sub page");
    // A NUL never reaches the file system: the web service refuses the request.
    EXPECT_EQ(fx.Get("/03%00.htm").status, 400);
}

TEST_F(RouterTest, FileThatCannotBeReadIsAnErrorAnswer) {
    // Root ignores permission bits, so the file would still be readable and the 500 could not
    // happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    const auto file = fx.dir.WriteFile("htdocs/locked.htm", "locked");
    std::filesystem::permissions(file, std::filesystem::perms::none);
    const auto answer = fx.Get("/locked.htm");
    EXPECT_EQ(answer.status, 500);
    // The error body names the file by its path below htdocs.
    EXPECT_EQ(answer.body, "Cannot read the file locked.htm");
}

TEST_F(RouterTest, PostTableUnknownPathsAndHead) {
    // POST paths that the POST table does not hold get an empty 400, even when a file of that name
    // exists.
    const auto upload = fx.Post("/upload", {}, "data");
    EXPECT_EQ(upload.status, 400);
    EXPECT_EQ(upload.body, "");
    EXPECT_EQ(fx.Post("/03", {}, "data").status, 400);
    EXPECT_EQ(fx.Post("/index.htm", {}, "data").status, 400);

    // HEAD gets the default answer: 200, header only, whatever the path.
    for (const char* target : {"/", "/index.htm", "/03", "/missing", "/admin"}) {
        SCOPED_TRACE(target);
        // HEAD goes through no handler, so no file is read and no start page is built.
        const auto head = fx.Exchange(BuildRequest("HEAD", target, {}));
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(head.complete);
        EXPECT_EQ(head.body, "");
        EXPECT_FALSE(head.HasField("Content-Length"));
    }
    EXPECT_TRUE(fx.LogLines().empty()); // no command ran
    auto files = std::distance(std::filesystem::directory_iterator(fx.dir.Path()),
                               std::filesystem::directory_iterator());
    // Only the three entries made by SetUp are there, so no log file and no upload was written.
    EXPECT_EQ(files, 3); // htdocs, mnt.pdt, secret.txt: nothing stored
}

TEST_F(RouterTest, NumericCommandsAreEchoedWhileTheDiagnosticsWindowIsOpen) {
    std::mutex mutex;
    std::vector<std::string> echoed;
    fx.echo.SetSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        echoed.push_back(line);
    });
    fx.LoginUser("bob");
    // This command is sent before the echo is switched on, so it must not show up in the echo.
    fx.Get("/5", {"Number: 1", "Action: 1"}); // a control command answers at once
    fx.echo.SetOn(true);
    fx.Get("/5", {"Number: 1", "Action: 1"});
    fx.Get("/03");
    fx.Get("/admin");
    fx.Get("/AuthorizationRequest");
    std::lock_guard lock(mutex);
    // Only the numeric command is echoed. File requests, /admin and the login request are not.
    EXPECT_EQ(echoed, std::vector<std::string>{"Поступила команда 5"});
}

TEST_F(RouterTest, RequestsWaitAtTheGateAndEveryConnectionIsCleanedUp) {
    fx.gate.Close();
    // The request runs on another thread so the test can watch it wait while the gate is closed.
    auto answer = std::async(std::launch::async, [&] { return fx.Get("/03"); });
    // If the answer is still missing after 200 ms, the closed gate is holding the request.
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    fx.gate.Open();
    EXPECT_EQ(answer.get().body, "file 03");
    // The clean-up after that connection opened the gate again (it runs on the connection's
    // thread after the answer went out, so it may still be under way here).
    EXPECT_TRUE(test::Eventually([&] { return fx.gate.IsOpen(); }));

    // The connection's live, sound and journal records go; recorded video stays.
    fx.tables.AddCamUser(7, 1);
    // Connection 7 gets one live viewer record of each kind, and connection 8 gets a viewer record
    // that must survive.
    fx.tables.AddCamUser(8, 1);
    fx.tables.AddSoundUser(7, 2);
    fx.tables.AddProtocolUser(99, 7, 0);
    fx.tables.AddArchiveUser(5, 7, 1, 0);
    // The disconnect handler is called directly, as the server would call it when connection 7
    // ends.
    ServerDisconnectHandler(fx.gateway, http::Connection{7});
    ASSERT_EQ(fx.tables.CamUsers.Snapshot().size(), 1u);
    // The record that is left belongs to connection 8, not to the connection that ended.
    EXPECT_EQ(fx.tables.CamUsers.Snapshot()[0]->ThreadId, 8);
    EXPECT_TRUE(fx.tables.SoundUsers.Snapshot().empty());
    EXPECT_TRUE(fx.tables.ProtocolUsers.Snapshot().empty());
    EXPECT_EQ(fx.tables.ArchiveUsers.Snapshot().size(), 1u);
    EXPECT_TRUE(fx.gate.IsOpen());
}

TEST_F(RouterTest, NumericCommandsNeedALoginFromTheSameAddress) {
    const std::vector<std::string> paths = {"/1",  "/3",  "/5",  "/9",   "/12",
                                            "/18", "/20", "/22", "/wall"};
    for (const auto& path : paths)
        EXPECT_EQ(fx.Get(path, {"Number: 1", "Action: 1"}).status, 403) << path;
    // Nothing reached the Veltor server, and the address was logged once, not per request.
    EXPECT_TRUE(fx.link.Packets().empty());
    const auto log = fx.LogLines();
    // Nine refusals from one address give a single log line, which names the command of the first
    // refused request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], GatewayFixture::LogLine(1, "С адреса 127.0.0.1 без входа в систему "
                                                 "запрошена команда 1; запрос отклонён."));

    // A login from another address opens nothing here; one from this address does.
    fx.LoginUser("bob", kOtherAddress);
    EXPECT_EQ(fx.Get("/5", {"Number: 1", "Action: 1"}).status, 403);
    fx.LoginUser("bob");
    EXPECT_EQ(fx.Get("/5", {"Number: 1", "Action: 1"}).status, 200);
    EXPECT_EQ(fx.link.Packets().size(), 1u);
    // The wall is routed to its command, which refuses a request without cameras itself.
    EXPECT_EQ(fx.Get("/wall").status, 400);
    EXPECT_EQ(fx.link.Packets().size(), 1u);
    // Logged out: closed again.
    fx.Get("/disconnect", {"Login: bob"});
    EXPECT_EQ(fx.Get("/5", {"Number: 1", "Action: 1"}).status, 403);
}

TEST(CommandAccess, RealUsersMayUseEveryCommandTheStateEntryOnlyTheStateStream) {
    ClientRegistry registry({});
    registry.AddConnection("10.0.0.1", "bob");
    registry.AddConnection("10.0.0.2", "AutoStateRequest");
    registry.AddConnection("10.0.0.3", "AutoStateRequest");
    registry.AddConnection("10.0.0.3", "administrator");
    const struct {
        const char* address;
        std::uint16_t command;
        bool allowed;
    } cases[] = {
        {"10.0.0.1", 3, true},   {"10.0.0.1", 18, true},  {"10.0.0.2", 18, true},
        {"10.0.0.2", 3, false},  {"10.0.0.2", 12, false}, {"10.0.0.3", 22, true},
        {"10.0.0.9", 18, false}, {"10.0.0.9", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandAccess::Allowed(registry, c.address, c.command), c.allowed)
            << c.address << " " << c.command;
}

TEST(CommandAccess, RefusalsAreLoggedOncePerAddressAndMinute) {
    CommandAccess access;
    const auto t0 = CommandAccess::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(access.ShouldLogRefusal("10.0.0.1", t0));
    // Within 60 s of the last logged refusal, the same address is not logged again.
    EXPECT_FALSE(access.ShouldLogRefusal("10.0.0.1", t0 + 59s));
    EXPECT_TRUE(access.ShouldLogRefusal("10.0.0.2", t0 + 59s));
    EXPECT_TRUE(access.ShouldLogRefusal("10.0.0.1", t0 + 60s));
    // Logging at t0 + 60 s starts a new minute, so t0 + 61 s falls inside it.
    EXPECT_FALSE(access.ShouldLogRefusal("10.0.0.1", t0 + 61s));
}

TEST(RequestPath, EverythingAfterTheFirstSlash) {
    EXPECT_EQ(RequestPath("/index.htm"), "index.htm");
    EXPECT_EQ(RequestPath("/"), "");
    EXPECT_EQ(RequestPath("/sub/page.htm"), "sub/page.htm");
    // Only the first slash is removed, so "//etc" still names an absolute path that the file
    // service has to refuse itself.
    EXPECT_EQ(RequestPath("//etc"), "/etc");
}
