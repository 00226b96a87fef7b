// Uploads over real HTTP: the gateway update with its version comparison on real stamped
// executables, the applet, single files, files for the Veltor server with their bundle and
// chunks, the refusal of file names with a directory part, and the administrator rule.
#include "web/GatewayFixture.h"

#include "gateway/wire/UpdateBundle.h"
#include "gateway/web/UpdateUpload.h"
#include "support/VersionStamp.h"

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pellmar;
using namespace pellmar::test;

namespace {

namespace fs = std::filesystem;

// A built program used as a template: WriteStampedCopy copies it, giving the copy the version a
// case asks for.
const fs::path kStampedProgram = fs::path(PELLMAR_BIN_DIR) / "pdtool";

// True only when stat succeeds and the owner execute bit is set; a missing file counts as not
// executable.
bool IsExecutable(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// Each byte is the low byte of seed + 7·i + i/251; the 7·i term alone repeats every 256 bytes, and
// the slowly growing i/251 term breaks that cycle, so data shifted by 256 bytes or a chunk in the
// wrong place does not compare equal.
std::string Pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

class UpdateUploadTest : public ::testing::Test {
protected:
    // Every upload here comes from the logged-in administrator; the forbidden-address test shows
    // that the rule depends on the client address.
    void SetUp() override { fx.LoginAdministrator(); }

    // The bytes of a copy of a stamped program carrying version v.
    std::string StampedProgram(FileVersionInfo v) {
        // Each call overwrites the same scratch copy and returns its bytes, so the caller never
        // depends on the file staying around.
        const fs::path copy = scratch / "stamped";
        WriteStampedCopy(kStampedProgram, copy, v);
        return TempDir::ReadFile(copy);
    }
    // Sorted so that listings compare regardless of the directory's iteration order.
    std::vector<std::string> Entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    GatewayFixture fx;
    TempDir scratch;
};

} // namespace

TEST_F(UpdateUploadTest, ServerUpdateIsKeptOnlyWhenNewer) {
    struct Case {
        FileVersionInfo running;
        std::optional<FileVersionInfo> received; // nullopt: bytes without a version
        bool kept;
    };
    const std::vector<Case> cases = {
        {{1, 2, 0, 4}, FileVersionInfo{1, 2, 0, 5}, true},
        {{1, 2, 0, 4}, FileVersionInfo{1, 2, 0, 4}, false},
        {{1, 2, 0, 4}, FileVersionInfo{1, 2, 0, 3}, false},
        {{1, 9, 9, 9}, FileVersionInfo{2, 0, 0, 0}, true},
        {{2, 0, 0, 0}, FileVersionInfo{1, 9, 9, 9}, false},
        {{1, 2, 0, 4}, FileVersionInfo{1, 2, 1, 0}, true},
        {{1, 2, 0, 4}, std::nullopt, false},
    };
    // A kept update is stored next to the running program under its name with a trailing tilde.
    const fs::path waiting = fx.dir / "Pellmar.exe~";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received
                         ? std::to_string(c.received->Ms()) + "." + std::to_string(c.received->Ls())
                         : "unstamped");
        // The running program's version is rewritten for each case, so every comparison starts
        // fresh.
        WriteStampedCopy(kStampedProgram, fx.dir / "Pellmar.exe", c.running);
        const std::string body =
            c.received ? StampedProgram(*c.received) : std::string("MZ not an executable of ours");
        // The answer is an empty 200 whether the upload is kept or dropped; only the waiting file
        // tells the difference.
        const auto answer = fx.Post("/update", {"Update: Server"}, body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "");
        EXPECT_TRUE(answer.ExtraLines().empty());
        EXPECT_EQ(fs::exists(waiting), c.kept);
        if (c.kept) {
            EXPECT_EQ(TempDir::ReadFile(waiting), body);
            EXPECT_TRUE(IsExecutable(waiting));
            // The stored copy carries exactly the received version, read back from the file
            // itself.
            EXPECT_EQ(ReadFileVersion(waiting), c.received);
            // Removed so that the next case's fs::exists check starts with no waiting file.
            fs::remove(waiting);
        }
        EXPECT_EQ(
            fx.LogLines().back(),
            GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда обновления сервера."));
    }
    // A waiting file of an earlier upload without the execute bit gets it.
    fx.dir.WriteFile("Pellmar.exe~", "old");
    // The earlier waiting file lacks the execute bit; the newer upload replaces it and must set
    // the bit again.
    fs::permissions(waiting, fs::perms::owner_read | fs::perms::owner_write);
    WriteStampedCopy(kStampedProgram, fx.dir / "Pellmar.exe", {1, 0, 0, 0});
    fx.Post("/update", {"Update: Server"}, StampedProgram({1, 0, 0, 1}));
    EXPECT_TRUE(IsExecutable(waiting));
}

TEST(UpdateVersions, MostSignificantHalfDecidesFirst) {
    // The first argument is the candidate and the second the running version, which may be absent.
    EXPECT_TRUE(IsNewerVersion({1, 2, 0, 5}, FileVersionInfo{1, 2, 0, 4}));
    EXPECT_FALSE(IsNewerVersion({1, 2, 0, 4}, FileVersionInfo{1, 2, 0, 4}));
    EXPECT_TRUE(IsNewerVersion({2, 0, 0, 0}, FileVersionInfo{1, 9, 9, 9}));
    // The first half decides first: 1.9 is below 2.0 whatever the last two parts hold.
    EXPECT_FALSE(IsNewerVersion({1, 9, 65535, 65535}, FileVersionInfo{2, 0, 0, 0}));
    // With the halves compared as unsigned, 65535 in the first part outranks a smaller first part;
    // a signed 32-bit reading of that half would be negative.
    EXPECT_TRUE(IsNewerVersion({65535, 0, 0, 0}, FileVersionInfo{1, 65535, 0, 0})); // unsigned
    // With no running version, any non-zero candidate counts as newer; an all-zero candidate does
    // not.
    EXPECT_TRUE(IsNewerVersion({0, 0, 0, 1}, std::nullopt));
    EXPECT_FALSE(IsNewerVersion({0, 0, 0, 0}, std::nullopt));
}

TEST_F(UpdateUploadTest, ClientUpdateReplacesTheServedApplet) {
    fx.dir.WriteFile("htdocs/VeltorWeb.jar", "old applet");
    // 70000 patterned bytes, large enough that a damaged or truncated copy would show in the
    // comparison.
    const std::string jar = Pattern(70000, 'j');
    const auto answer = fx.Post("/update", {"Update: Client"}, jar);
    EXPECT_EQ(answer.status, 200);
    // Reading the applet back through GET shows that the served file itself was replaced.
    EXPECT_EQ(fx.Get("/VeltorWeb.jar").body, jar);
    EXPECT_EQ(
        fx.LogLines().back(),
        GatewayFixture::LogLine(0, "С адреса 127.0.0.1 поступила команда обновления клиента."));

    // Other values of Update, or one without the blank, do nothing at all.
    const auto lines = fx.LogLines().size();
    // The header must match exactly: no blank after the colon, a lowercase value, another value
    // and an unrelated header each store and log nothing.
    for (const auto& line : {"Update:Client", "Update: client", "Update: Other", "X: y"}) {
        EXPECT_EQ(fx.Post("/update", {line}, "other").status, 200);
        EXPECT_EQ(fx.Get("/VeltorWeb.jar").body, jar);
    }
    EXPECT_EQ(fx.LogLines().size(), lines);
    EXPECT_TRUE(fx.main.Calls().empty());
}

TEST_F(UpdateUploadTest, CompleteAnswersBeforeEnteringRestartMode) {
    // The main thread's restart mode is held until the client has its whole answer header.
    std::promise<void> answered;
    auto released = answered.get_future().share();
    // The restart-mode hook blocks until the test has read the answer head, for at most 30 s; if
    // the gateway entered restart mode before answering, the head would arrive only after that
    // wait ran out.
    fx.main.Set(fx.main.onRestartMode,
                std::function<void()>([released] { released.wait_for(30s); }));
    const int fd = ConnectLocal(fx.Port(), kAdminAddress);
    ASSERT_TRUE(SendAll(fd, BuildRequest("POST", "/update", {"Update: Complete"}, "")));
    // Only the header is read before the hook is released, proving it was sent before restart
    // mode.
    const std::string head = ReadUntilContains(fd, "\r\n\r\n");
    // Releases the hook so that the gateway can finish and close the connection.
    answered.set_value();
    ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(ParseAnswer(head).status, 200);
    EXPECT_TRUE(ParseAnswer(head).complete);
    // The complete notice produces exactly one restart-mode call.
    EXPECT_EQ(fx.main.Calls(), std::vector<std::string>{"EnterRestartMode"});
    EXPECT_EQ(fx.LogLines().back(),
              GatewayFixture::LogLine(
                  0, "С адреса 127.0.0.1 поступило уведомление о завершении обновления."));
}

TEST_F(UpdateUploadTest, SendFileStoresUnderTheUpdatersNames) {
    const auto before = fx.LogLines().size();
    // The name is trimmed, and an ordinary file is stored as readme.txt~ while readme.txt is never
    // created.
    EXPECT_EQ(fx.Post("/sendFile", {"FileName:  readme.txt "}, "read me").status, 200);
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "readme.txt~"), "read me");
    EXPECT_FALSE(fs::exists(fx.dir / "readme.txt"));

    const std::string updater = Pattern(5000, 'q');
    // Quendal.exe is written under its own name and made executable.
    fx.Post("/sendFile", {"FileName: Quendal.exe"}, updater);
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "Quendal.exe"), updater);
    EXPECT_TRUE(IsExecutable(fx.dir / "Quendal.exe"));

    fx.Post("/sendFile", {"FileName: VeltorWeb.jar"}, "new applet");
    // The applet goes into the served directory, with no waiting copy.
    EXPECT_EQ(fx.Get("/VeltorWeb.jar").body, "new applet");
    EXPECT_FALSE(fs::exists(fx.dir / "VeltorWeb.jar~"));

    fx.Post("/sendFile", {"FileName: Pellmar.exe"}, "gateway");
    // Pellmar.exe goes to its waiting name, with the execute bit set.
    EXPECT_TRUE(IsExecutable(fx.dir / "Pellmar.exe~"));
    // Names compare exactly; the same name again replaces the waiting file.
    fx.Post("/sendFile", {"FileName: quendal.exe"}, "lower");
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "quendal.exe~"), "lower");
    fx.Post("/sendFile", {"FileName: readme.txt"}, "again");
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "readme.txt~"), "again");
    EXPECT_EQ(fx.LogLines().size(), before); // sendFile writes no log line
}

TEST_F(UpdateUploadTest, FileNamesWithADirectoryPartAreRefused) {
    const auto before = Entries(fx.dir.Path());
    const auto htdocs = Entries(fx.dir / "htdocs");
    // Parent references, dot names, an empty name, either slash, a drive prefix and a path into
    // htdocs are all refused.
    for (const auto& name : {"..\\Pellmar.exe", "../x", "..", ".", "", "sub/x", "/tmp/x", "C:x",
                             "htdocs/VeltorWeb.jar", "x\\y"}) {
        for (const auto& path : {"/sendFile", "/updateVeltor"}) {
            SCOPED_TRACE(std::string(path) + " " + name);
            const auto answer = fx.Post(path, {std::string("FileName: ") + name}, "payload");
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body, "");
        }
    }
    // A request without a FileName header is refused the same way.
    EXPECT_EQ(fx.Post("/sendFile", {}, "payload").status, 400);
    auto after = Entries(fx.dir.Path());
    // The entry named by Protocol::FileNameOf(fx.kNow) is dropped from both listings, so its
    // presence alone does not decide the comparison.
    after.erase(std::remove(after.begin(), after.end(), Protocol::FileNameOf(fx.kNow)),
                after.end());
    auto expected = before;
    expected.erase(std::remove(expected.begin(), expected.end(), Protocol::FileNameOf(fx.kNow)),
                   expected.end());
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Entries(fx.dir / "htdocs"), htdocs);
    // ../x would have landed as x~ in the parent directory.
    EXPECT_FALSE(fs::exists(fx.dir.Path().parent_path() / "x~"));
    // Refused /updateVeltor requests do not even create the staging directory.
    EXPECT_FALSE(fs::exists(fx.dir / "VeltorUpdate"));
}

TEST_F(UpdateUploadTest, VeltorFilesAreBundledChunkedAndDeleted) {
    const auto cwd = fs::current_path();
    const std::string first = Pattern(150000, 'a');
    const std::string second = Pattern(60000, 'b');
    EXPECT_EQ(fx.Post("/updateVeltor", {"FileName: first"}, "replaced later").status, 200);
    // The same name again replaces the earlier staged contents.
    EXPECT_EQ(fx.Post("/updateVeltor", {"FileName: first"}, first).status, 200);
    // The blanks around the name are trimmed, so the file is staged as second.
    EXPECT_EQ(fx.Post("/updateVeltor", {"FileName:  second "}, second).status, 200);
    EXPECT_EQ(fs::current_path(), cwd); // the working directory is never changed
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "VeltorUpdate/first"), first);
    // The bundle follows the directory's listing order.
    std::vector<BundleFile> expected;
    // Expected files are taken in directory_iterator order, the order the bundle uses.
    for (const auto& entry : fs::directory_iterator(fx.dir / "VeltorUpdate")) {
        const std::string name = entry.path().filename().string();
        expected.push_back({name, name == "first" ? first : second});
    }
    ASSERT_EQ(expected.size(), 2u);
    // Nothing is sent to the link before the complete notice.
    EXPECT_TRUE(fx.link.Chunks().empty());

    const auto answer = fx.Post("/updateVeltor", {"Update: Complete"}, "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    // The staging directory is deleted once its bundle has been sent.
    EXPECT_FALSE(fs::exists(fx.dir / "VeltorUpdate"));
    const auto chunks = fx.link.Chunks();
    // The bundle is 4 + 150013 + 60014 = 210031 bytes; at 100000 bytes a chunk that gives 100000,
    // 100000 and 10031, hence three chunks.
    ASSERT_EQ(chunks.size(), 3u);
    // The first chunk uses command 13 and carries the chunk count, the middle one 14 and the last
    // one 15.
    EXPECT_EQ(chunks[0].command, 13);
    EXPECT_EQ(chunks[0].chunkCount, 3u);
    EXPECT_EQ(chunks[1].command, 14);
    EXPECT_EQ(chunks[2].command, 15);
    EXPECT_EQ(chunks[0].bytes.size(), 100000u);
    EXPECT_EQ(chunks[1].bytes.size(), 100000u);
    const std::string bundle = chunks[0].bytes + chunks[1].bytes + chunks[2].bytes;
    // A 4-byte field leads the bundle, then each file takes a 4-byte field, its name, another
    // 4-byte field and its contents: 4 + 5 + 4 + 150000 for the file named first.
    EXPECT_EQ(bundle.size(), 4u + (4 + 5 + 4 + 150000) + (4 + 6 + 4 + 60000));
    EXPECT_EQ(ParseUpdateBundle(bundle), expected);

    const std::string line = "С адреса 127.0.0.1 поступила команда обновления ПО \"Вельтор\".";
    const auto log = fx.LogLines();
    // Four log lines: one per FileName upload, three in all, plus one for the complete notice.
    EXPECT_EQ(std::count(log.begin(), log.end(), GatewayFixture::LogLine(0, line)), 4);
}

TEST_F(UpdateUploadTest, SmallAndEmptyVeltorBundlesAreOneChunk) {
    // The FileName header is sent in cp1251.
    fx.Post("/updateVeltor", {ToCp1251("FileName: Файл.bin")}, "small");
    // A subdirectory in the staging directory is left out of the bundle.
    fs::create_directory(fx.dir / "VeltorUpdate/subdir");
    fx.Post("/updateVeltor", {"Update: Complete"}, "");
    auto chunks = fx.link.Chunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].command, 13);
    EXPECT_EQ(chunks[0].chunkCount, 1u);
    // The name travels in cp1251; the subdirectory is no file of the bundle.
    EXPECT_EQ(ParseUpdateBundle(chunks[0].bytes),
              (std::vector<BundleFile>{{ToCp1251("Файл.bin"), "small"}}));
    // The staged file is deleted after sending, not only the bundle.
    EXPECT_FALSE(fs::exists(fx.dir / "VeltorUpdate/Файл.bin"));

    fs::remove_all(fx.dir / "VeltorUpdate");
    fx.Post("/updateVeltor", {"Update: Complete"}, "");
    chunks = fx.link.Chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].command, 13);
    EXPECT_EQ(chunks[1].chunkCount, 1u);
    // With no staging directory, one chunk holding just four zero bytes is sent.
    EXPECT_EQ(chunks[1].bytes, std::string(4, '\0'));

    // Another value of Update: the default answer, nothing sent or stored.
    EXPECT_EQ(fx.Post("/updateVeltor", {"Update: Completed", "FileName: x"}, "x").status, 200);
    EXPECT_EQ(fx.link.Chunks().size(), 2u);
    EXPECT_FALSE(fs::exists(fx.dir / "VeltorUpdate/x"));
}

TEST_F(UpdateUploadTest, UploadsFromAnotherAddressAreForbidden) {
    WriteStampedCopy(kStampedProgram, fx.dir / "Pellmar.exe", {1, 0, 0, 0});
    fx.dir.WriteFile("htdocs/VeltorWeb.jar", "applet");
    fx.Post("/updateVeltor", {"FileName: kept"}, "kept");
    const auto before = Entries(fx.dir.Path());
    const auto log = fx.LogLines();
    const std::string newer = StampedProgram({9, 0, 0, 0});
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"/update", "Update: Server"},         {"/update", "Update: Client"},
        {"/update", "Update: Complete"},       {"/sendFile", "FileName: readme.txt"},
        {"/sendFile", "FileName: ../x"},       {"/updateVeltor", "FileName: other"},
        {"/updateVeltor", "Update: Complete"},
    };
    for (const auto& [path, line] : requests) {
        SCOPED_TRACE(path + " " + line);
        // The same stamped newer program is sent from an address other than the administrator's.
        const auto answer = fx.Post(path, {line}, newer, kOtherAddress);
        // 403 before the body is read; a client still sending it may see the connection
        // reset before it reads the answer.
        if (!answer.raw.empty()) {
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.body, "");
        }
    }
    // Nothing changed: no file, log line, chunk or main-thread call resulted.
    EXPECT_EQ(Entries(fx.dir.Path()), before);
    EXPECT_EQ(Entries(fx.dir / "VeltorUpdate"), std::vector<std::string>{"kept"});
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "htdocs/VeltorWeb.jar"), "applet");
    EXPECT_EQ(fx.LogLines(), log);
    EXPECT_TRUE(fx.link.Chunks().empty());
    EXPECT_TRUE(fx.main.Calls().empty());
}

TEST_F(UpdateUploadTest, ARefusedUploadIsAnsweredBeforeItsBodyIsSent) {
    // 200 MiB announced with "Expect: 100-continue": the answer comes without the interim
    // one, and the body is never asked for.
    const int fd = ConnectLocal(fx.Port(), kOtherAddress);
    // The announced 200 MiB body is never sent; the refusal has to come from the headers alone.
    ASSERT_TRUE(SendAll(fd, "POST /update HTTP/1.1\r\nUpdate: Server\r\n"
                            "Content-Length: 209715200\r\nExpect: 100-continue\r\n\r\n"));
    const auto answer = ParseAnswer(ReadUntilClosed(fd, 10s));
    ::close(fd);
    EXPECT_EQ(answer.status, 403);
    // No interim 100 Continue is sent, so the client is never asked for the body.
    EXPECT_EQ(answer.raw.find("100 Continue"), std::string::npos);
}

TEST_F(UpdateUploadTest, AnUploadCutShortLeavesTheOldFileAndNoTemporaryFile) {
    fx.dir.WriteFile("Quendal.exe", "old updater");
    const auto before = Entries(fx.dir.Path());
    for (const std::string target : {"/sendFile", "/update"}) {
        SCOPED_TRACE(target);
        const int fd = ConnectLocal(fx.Port(), kAdminAddress);
        // Only 50000 of the 100000 announced bytes are sent before the write side is shut down.
        ASSERT_TRUE(SendAll(fd, "POST " + target +
                                    " HTTP/1.1\r\nFileName: Quendal.exe\r\n"
                                    "Update: Server\r\nContent-Length: 100000\r\n\r\n" +
                                    std::string(50000, 'n')));
        ::shutdown(fd, SHUT_WR);
        ReadUntilClosed(fd, 10s);
        ::close(fd);
    }
    // The old file is unchanged and no temporary file is left behind, for either target.
    EXPECT_EQ(TempDir::ReadFile(fx.dir / "Quendal.exe"), "old updater");
    EXPECT_EQ(Entries(fx.dir.Path()), before);
}
