/*
 * Tests IniText, the in-memory form of settings text. Parse splits text into lines, Find looks a
 * key up by section, Set and Remove change keys, and Serialize writes every line back with CRLF
 * ends. Lines that are neither headers nor keys are kept as they are but never match. Names are
 * compared after UpperCp1251. Set throws IniError for a name or value that cannot be written as
 * one line and read back.
 */
#include "platform/IniText.h"

#include <gtest/gtest.h>

using namespace pellmar;
using namespace std::string_literals;

namespace {

// One lookup: the text to parse, the section and key asked for, and the expected result, where
// nullopt means the key is not found.
struct LookupCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> value;
};

} // namespace

TEST(IniText, FindsValuesAndIgnoresJunk) {
    // The value alone is kMaxIniLine characters, so the whole line is longer than the limit; that
    // line is ignored and the key is not found.
    const std::string longLine = "[Common]\r\nWepPort=" + std::string(kMaxIniLine, '8') + "\r\n";
    // As the cases show, blanks around names and values are trimmed and a value runs from the
    // first '='. The first matching key in a section wins, but later sections with the same name
    // are searched too. A NUL makes its line unusable, and a header without ']' ends the section
    // before it. CR, LF and CRLF all end lines.
    const LookupCase cases[] = {
        {"plain", "[Common]\r\nWepPort=81\r\n", "Common", "WepPort", "81"},
        {"blanks around", "  [ Common ]  \n \tWepPort \t=  81 x \t\n", "Common", "WepPort", "81 x"},
        {"value after first =", "[Common]\nKey=a=b\n", "Common", "Key", "a=b"},
        {"empty value", "[Common]\nKey=\n", "Common", "Key", ""},
        {"name case", "[cOMMON]\nwepport=81\n", "Common", "WEPPORT", "81"},
        {"cyrillic case", "[\xD1\xE5\xEA\xF6\xE8\xFF]\n\xCA\xEB\xFE\xF7=1\n", // Секция, Ключ
         "\xF1\xE5\xCA\xD6\xE8\xDF", "\xEA\xCB\xDE\xD7", "1"},
        {"yo case", "[S]\n\xA8=1\n", "S", "\xB8", "1"},
        {"first occurrence counts", "[Common]\nK=1\nK=2\n", "Common", "K", "1"},
        {"duplicate section searched", "[Common]\nA=1\n[Other]\nK=x\n[Common]\nK=2\n", "Common",
         "K", "2"},
        {"other section", "[Other]\nK=1\n[Common]\nX=2\n", "Common", "K", std::nullopt},
        {"before any section", "K=1\n[Common]\n", "Common", "K", std::nullopt},
        {"no equals", "[Common]\nK\n", "Common", "K", std::nullopt},
        {"empty key", "[Common]\n=5\n", "Common", "", std::nullopt},
        {"comment", "[Common]\n;K=1\n", "Common", ";K", std::nullopt},
        {"nul in line", "[Common]\nK=1\0x\nK=2\n"s, "Common", "K", "2"},
        {"garbage bytes", "\xFF\xFE\x01\x02\n[Common]\n\x80\x81\x82\nK=\xFF\n", "Common", "K",
         "\xFF"},
        {"overlong line", longLine, "Common", "WepPort", std::nullopt},
        {"damaged header closes section", "[Common]\n[Broken\nK=1\n", "Common", "K", std::nullopt},
        {"lone CR ends lines", "[Common]\rA=1\rK=2", "Common", "K", "2"},
        {"no final line end", "[Common]\r\nK=3", "Common", "K", "3"},
        {"empty text", "", "Common", "K", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniText::Parse(c.text).Find(c.section, c.key), c.value) << c.name;
}

TEST(IniText, SetKeepsEveryOtherLineAndWritesCrLf) {
    IniText ini = IniText::Parse("; head\n[Other]\nK=o\n\n[common]\nA=1\nk = old\nB=2\n\n"
                                 "junk line\n\xFF\n");
    // Matching ignores case and blanks, so this replaces 'k = old' in place as 'k=new', keeping
    // the key's spelling from the file.
    ini.Set("Common", "K", "new");
    // A new key goes after the section's last non-blank line, here after the two unparsable lines,
    // which belong to [common] since no header follows them.
    ini.Set("Common", "C", "3");
    // A section that does not exist yet is appended at the end, after a blank line.
    ini.Set("Third", "Z", "9");
    EXPECT_EQ(ini.Serialize(), "; head\r\n[Other]\r\nK=o\r\n\r\n[common]\r\nA=1\r\nk=new\r\n"
                               "B=2\r\n\r\njunk line\r\n\xFF\r\nC=3\r\n\r\n[Third]\r\nZ=9\r\n");
    // A key added to a section goes after its last line, before the blank lines that follow.
    IniText spaced = IniText::Parse("[Common]\nA=1\n\n\n[Other]\n");
    spaced.Set("Common", "B", "2");
    EXPECT_EQ(spaced.Serialize(), "[Common]\r\nA=1\r\nB=2\r\n\r\n\r\n[Other]\r\n");
    IniText empty;
    // Set trims the value, and on empty text the new header gets no blank line before it.
    empty.Set("Common", "K", "  v  ");
    EXPECT_EQ(empty.Serialize(), "[Common]\r\nK=v\r\n");
}

TEST(IniText, RemoveTakesEveryOccurrence) {
    // K appears in Common, in Other, and as k in a second section named COMMON.
    IniText ini = IniText::Parse("[Common]\nK=1\nA=2\n[Other]\nK=3\n[COMMON]\nk=4\n");
    // Remove deletes the key from every section matching Common and leaves Other untouched;
    // emptied headers stay; the result says whether anything was removed.
    EXPECT_TRUE(ini.Remove("Common", "K"));
    EXPECT_EQ(ini.Find("Common", "K"), std::nullopt);
    EXPECT_EQ(ini.Find("Other", "K"), "3");
    EXPECT_EQ(ini.Serialize(), "[Common]\r\nA=2\r\n[Other]\r\nK=3\r\n[COMMON]\r\n");
    EXPECT_FALSE(ini.Remove("Common", "K"));
    EXPECT_FALSE(ini.Remove("Missing", "A"));
}

TEST(IniText, RefusesWhatDoesNotFitOnALine) {
    IniText ini;
    // The refused calls are a line break or NUL in a value, '=' in a key, a key starting like a
    // header or comment, ']' in a section, a blank key, and a value too long for a line; the empty
    // Serialize shows that none of them left anything behind.
    EXPECT_THROW(ini.Set("Common", "K", "a\r\n[Other]"), IniError);
    EXPECT_THROW(ini.Set("Common", "K", std::string("a\0b", 3)), IniError);
    EXPECT_THROW(ini.Set("Common", "K=1", "v"), IniError);
    EXPECT_THROW(ini.Set("Common", "[K", "v"), IniError);
    EXPECT_THROW(ini.Set("Common", ";K", "v"), IniError);
    EXPECT_THROW(ini.Set("Com]mon", "K", "v"), IniError);
    EXPECT_THROW(ini.Set("Common", "  ", "v"), IniError);
    EXPECT_THROW(ini.Set("Common", "K", std::string(kMaxIniLine, 'x')), IniError);
    EXPECT_EQ(ini.Serialize(), "");
}

TEST(IniText, UpperCaseOfCp1251) {
    // Lower-case bytes, ASCII and CP1251 alike, become upper case; bytes already upper case and
    // digits are unchanged.
    EXPECT_EQ(UpperCp1251("abc\xE0\xFF\xB8\x9A\xBF"), "ABC\xC0\xDF\xA8\x8A\xAF");
    EXPECT_EQ(UpperCp1251("\xC0Z9"), "\xC0Z9");
}
