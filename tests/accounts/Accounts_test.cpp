/*
 * Writes account files with WriteAccount from "name,password,right,right,right" records into a
 * fresh temporary directory, then reads them back with ReadAccount, ReadRight, CheckLogin and
 * CheckPageCredentials. The byte images show the layout: 32-bit fields holding the password
 * length, one field per CP1251 password character XORed with the key, the number of rights, then
 * the rights. The tests cover sizes, the administrator's own file name, truncated and inconsistent
 * files, refused records and names, and replacement of an existing file.
 */
#include "gateway/accounts/Accounts.h"

#include "gateway/wire/CRC32.h"
#include "platform/Bytes.h"
#include "platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kKey = 0x5C;

// The checksum of a password's CP1251 bytes, in the form these tests pass to CheckLogin.
std::uint32_t Checksum(std::string_view cp1251) {
    return StreamCRC32(cp1251, static_cast<std::int64_t>(cp1251.size()), 1024, 0);
}

// Splits a file image into whole 32-bit fields. Trailing bytes that do not fill a field are
// dropped.
std::vector<std::uint32_t> FieldsOf(const std::string& image) {
    std::vector<std::uint32_t> fields;
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4)
        fields.push_back(GetU32(image, i));
    return fields;
}

// Each test gets its own TempDir, so file counts and names never carry over between tests.
class AccountsTest : public ::testing::Test {
protected:
    std::size_t Write(std::string_view text) { return WriteAccount(dir.Path(), text, kKey); }
    std::string Image(std::string_view name) const { return test::TempDir::ReadFile(dir / name); }
    // Counts directory entries, which shows that a refused write left neither a new file nor a
    // temporary one.
    std::size_t FileCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.Path()), {}));
    }
    test::TempDir dir;
};

} // namespace

TEST_F(AccountsTest, SixCharacterPasswordGivesTheFortyFourByteFile) {
    // 1 length field + 6 password characters + 1 rights count + 3 rights = 11 fields of 4 bytes,
    // 44 in all.
    EXPECT_EQ(Write("bob,secret,1,0,1"), 44u);
    const std::string image = Image("ket3bob.pdt");
    ASSERT_EQ(image.size(), 44u);
    std::vector<std::uint32_t> expected = {6};
    for (char c : std::string("secret"))
        expected.push_back(static_cast<std::uint8_t>(c) ^ kKey);
    // The 3 is the number of rights that follow.
    expected.insert(expected.end(), {3, 1, 0, 1});
    EXPECT_EQ(FieldsOf(image), expected);
    // ReadAccount gives the record without its name, with the password decoded by the same key.
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", kKey), "secret,1,0,1");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "ket3bob.pdt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // a reversible password is for the gateway's eyes
}

TEST_F(AccountsTest, EmptyPasswordGivesTheTwentyByteFileAndAcceptsChecksumZero) {
    // 1 + 0 + 1 + 3 = 5 fields, 20 bytes. An empty password matches checksum 0 and no other.
    EXPECT_EQ(Write("bob,,1,0,1"), 20u);
    EXPECT_EQ(FieldsOf(Image("ket3bob.pdt")), (std::vector<std::uint32_t>{0, 3, 1, 0, 1}));
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", kKey), ",1,0,1");
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", 0, kKey), 0);
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", 1, kKey), -1);
    EXPECT_TRUE(CheckPageCredentials(dir.Path(), "bob", "", kKey));
}

TEST_F(AccountsTest, CheckLoginComparesTheChecksumOfTheStoredPassword) {
    Write("bob,abc,0,0,0");
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", 0xCA6598D0u, kKey), 0); // the checksum of abc
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", 0xCA6598D1u, kKey), -1);
    EXPECT_EQ(CheckLogin(dir.Path(), "eve", 0xCA6598D0u, kKey), -1); // no file
    // Another key decodes different password characters, so the checksum no longer matches.
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", 0xCA6598D0u, 0x5D), -1); // another key
    EXPECT_TRUE(CheckPageCredentials(dir.Path(), "bob", "abc", kKey));
    EXPECT_FALSE(CheckPageCredentials(dir.Path(), "bob", "abd", kKey));
    // Names are looked up with their case kept, so "Bob" finds no file.
    EXPECT_FALSE(CheckPageCredentials(dir.Path(), "Bob", "abc", kKey));
}

TEST_F(AccountsTest, CyrillicPasswordsAndNames) {
    // Six Cyrillic letters give 44 bytes just as "secret" does: one field per CP1251 byte, not per
    // UTF-8 byte.
    EXPECT_EQ(Write("Пётр,пароль,2,0,0"), 44u);
    EXPECT_TRUE(fs::exists(dir / "ket3Пётр.pdt"));
    EXPECT_EQ(ReadAccount(dir / "ket3Пётр.pdt", kKey), "пароль,2,0,0");
    EXPECT_TRUE(CheckPageCredentials(dir.Path(), "Пётр", ToCp1251("пароль"), kKey));
    EXPECT_EQ(CheckLogin(dir.Path(), "Пётр", Checksum(ToCp1251("пароль")), kKey), 0);
}

TEST_F(AccountsTest, AdministratorHasItsOwnFileCapitalsMatter) {
    // Only the all-lowercase name maps to mnt.pdt. Any other spelling gets the usual ket3 prefix.
    EXPECT_EQ(AccountFileName(dir.Path(), "administrator"), dir / "mnt.pdt");
    EXPECT_EQ(AccountFileName(dir.Path(), "Administrator"), dir / "ket3Administrator.pdt");
    Write("administrator,root,1,1,1");
    Write("Administrator,other,0,0,0");
    EXPECT_EQ(ReadAccount(dir / "mnt.pdt", kKey), "root,1,1,1");
    EXPECT_EQ(ReadAccount(dir / "ket3Administrator.pdt", kKey), "other,0,0,0");
    EXPECT_EQ(CheckLogin(dir.Path(), "administrator", Checksum("root"), kKey), 0);
    EXPECT_EQ(CheckLogin(dir.Path(), "Administrator", Checksum("root"), kKey), -1);
}

TEST_F(AccountsTest, RightsAreReadFromTheirPlaces) {
    Write("bob,pw,1,0,15"); // the last right runs to the end of the text
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", kKey), "pw,1,0,15");
    EXPECT_EQ(ReadRight(dir / "ket3bob.pdt", 0), 1);
    EXPECT_EQ(ReadRight(dir / "ket3bob.pdt", 1), 0);
    EXPECT_EQ(ReadRight(dir / "ket3bob.pdt", 2), 15);
    EXPECT_EQ(ReadRight(dir / "ket3bob.pdt", 3), 0);
    // Indices outside 0..2, like a missing file, read as 0.
    EXPECT_EQ(ReadRight(dir / "ket3bob.pdt", -1), 0);
    EXPECT_EQ(ReadRight(dir / "ket3eve.pdt", 0), 0);
    // The hex forms "$FF" and "0x10" and a leading space are accepted, while a trailing space is
    // refused below.
    Write("eve,pw,$FF, 7,0x10"); // the toolkit's integer forms
    EXPECT_EQ(ReadAccount(dir / "ket3eve.pdt", kKey), "pw,255,7,16");
    // A file written elsewhere may hold wider values: the text form shows the lowest byte,
    // the control commands get the whole field.
    Bytes image;
    // Password length 0, four rights declared, then 0x1234, 0xFFFFFFFF, 2 and 9. The text shows
    // each right's low byte (0x34 = 52, 0xFF = 255). ReadRight returns the whole field as signed,
    // so 0xFFFFFFFF reads as -1.
    for (std::uint32_t v : {0u, 4u, 0x1234u, 0xFFFFFFFFu, 2u, 9u})
        PutU32(image, v);
    dir.WriteFile("ket3wide.pdt", image);
    EXPECT_EQ(ReadAccount(dir / "ket3wide.pdt", kKey), ",52,255,2,9");
    EXPECT_EQ(ReadRight(dir / "ket3wide.pdt", 0), 0x1234);
    EXPECT_EQ(ReadRight(dir / "ket3wide.pdt", 1), -1);
}

TEST_F(AccountsTest, TruncatedFilesOfEveryLength) {
    Write("bob,secret,1,0,1");
    const std::string full = Image("ket3bob.pdt");
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const fs::path file = dir.WriteFile("ket3cut.pdt", full.substr(0, length));
        // Example: 37 bytes give 9 fields, so 8 password characters would fit and "secret" is read
        // whole. The first right needs field 9, so this gives "secret,1".
        const std::size_t fields = length / 4;
        // What is read: the whole fields, in order, up to the end of the file.
        std::string expected = std::string("secret").substr(0, fields > 0 ? fields - 1 : 0);
        for (std::size_t right = 0; right < 3 && 8 + right < fields; ++right)
            expected += right == 0 ? ",1" : right == 1 ? ",0" : ",1";
        EXPECT_EQ(ReadAccount(file, kKey), expected) << length << " bytes";
        // The password check needs the whole password.
        EXPECT_EQ(CheckLogin(dir.Path(), "cut", Checksum("secret"), kKey), fields >= 7 ? 0 : -1)
            << length << " bytes";
        EXPECT_EQ(ReadRight(file, 2), fields >= 11 ? 1 : 0) << length << " bytes";
    }
    // Counts that announce far more than the file holds.
    Bytes lying;
    // A password length far beyond the file. Only the characters present are read, and nothing
    // past them counts as a right.
    PutU32(lying, 0xFFFFFFFF);
    PutU32(lying, 'a' ^ kKey);
    dir.WriteFile("ket3lying.pdt", lying);
    EXPECT_EQ(ReadAccount(dir / "ket3lying.pdt", kKey), "a");
    EXPECT_EQ(ReadRight(dir / "ket3lying.pdt", 0), 0);
    // Lacking the full announced password, the login is refused even though "a" is all the file
    // holds.
    EXPECT_EQ(CheckLogin(dir.Path(), "lying", Checksum("a"), kKey), -1);
}

TEST_F(AccountsTest, FilesThatCannotBeOpened) {
    // A missing file and a directory both give the same fixed message instead of a record.
    EXPECT_EQ(ReadAccount(dir / "ket3nobody.pdt", kKey), "Пароль не установлен");
    fs::create_directory(dir / "ket3folder.pdt");
    EXPECT_EQ(ReadAccount(dir / "ket3folder.pdt", kKey), "Пароль не установлен");
    EXPECT_EQ(CheckLogin(dir.Path(), "folder", 0, kKey), -1);
    EXPECT_EQ(ReadRight(dir / "ket3folder.pdt", 0), 0);
}

TEST_F(AccountsTest, MalformedRecordsAreRefusedBeforeAnythingIsWritten) {
    Write("bob,old,1,1,1");
    const std::string before = Image("ket3bob.pdt");
    const std::string longPassword(256, 'p');
    // Wrong field counts, non-numbers, values outside 0..255, a trailing space, a 256-character
    // password, characters outside CP1251 and names that are paths or empty.
    for (const std::string& record :
         {std::string("bob,pw,1,0"), std::string("bob"), std::string(""),
          std::string("bob,pw,x,0,1"), std::string("bob,pw,256,0,1"), std::string("bob,pw,-1,0,1"),
          std::string("bob,pw,1,0,"), std::string("bob,pw,1,0,1,2"), std::string("bob,pw,1 ,0,1"),
          "bob," + longPassword + ",0,0,0", std::string("bob,日本,0,0,0"),
          std::string("../x,pw,0,0,0"), std::string("a/b,pw,0,0,0"), std::string(",pw,0,0,0"),
          std::string("..,pw,0,0,0"), std::string("a\\b,pw,0,0,0")}) {
        EXPECT_THROW(Write(record), std::invalid_argument) << record;
        EXPECT_EQ(FileCount(), 1u) << record; // no new file, no temporary file left
        EXPECT_EQ(Image("ket3bob.pdt"), before) << record;
    }
    // A ".." name must not have created a file one level up.
    EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "ket3..pdt"));
    // 255 characters is the longest password accepted: 20 + 4 × 255 = 1040 bytes.
    EXPECT_EQ(Write("bob," + std::string(255, 'p') + ",0,0,0"), 20u + 4u * 255u);
}

TEST_F(AccountsTest, HostileNamesAreNoAccount) {
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../x"),
          std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3), std::string("tab\t"),
          std::string("a,b"), std::string(300, 'n')}) {
        EXPECT_THROW(AccountFileName(dir.Path(), name), std::invalid_argument) << name;
        EXPECT_EQ(CheckLogin(dir.Path(), name, 0, kKey), -1) << name;
        EXPECT_FALSE(CheckPageCredentials(dir.Path(), name, "", kKey)) << name;
    }
    // Dots are refused only as a whole name, so "...x" is an ordinary account.
    EXPECT_EQ(AccountFileName(dir.Path(), "...x"), dir / "ket3...x.pdt");
}

TEST_F(AccountsTest, RewritingReplacesTheWholeFile) {
    Write("bob,a-long-password,1,1,1");
    // 1 + 2 + 1 + 3 = 7 fields, 28 bytes. The file shrinks with no stale tail from the longer
    // password.
    EXPECT_EQ(Write("bob,pw,0,2,0"), 28u);
    EXPECT_EQ(Image("ket3bob.pdt").size(), 28u);
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", kKey), "pw,0,2,0");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(AccountsTest, AnUnwritableDirectoryFailsClearly) {
    // A plain file given as the directory is an I/O failure (runtime_error), not a malformed
    // record.
    const fs::path notADir = dir.WriteFile("plain", "x");
    EXPECT_THROW(WriteAccount(notADir, "bob,pw,0,0,0", kKey), std::runtime_error);
}
