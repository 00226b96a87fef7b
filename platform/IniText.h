// The text of an initialisation file in memory: section names in square brackets, one
// "key=value" per line. IniFile reads and rewrites config.ini through it; the fuzz target
// feeds it arbitrary bytes. All texts here are the file's own bytes (cp1251).
//
// Reading: section and key names compare without regard to letter case (Latin and Cyrillic)
// and without surrounding blanks; the value is everything after the first "=" with the
// blanks around it removed; the first occurrence of a key counts. Lines that are not a
// section header or a key line (no "=", empty key, a NUL byte, longer than kMaxIniLine,
// before the first section, comments starting with ";") are kept but never match.
// Writing keeps every other line unchanged; lines are written with CR LF.
#pragma once
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

// Longer lines are junk: they take part in no lookup.
inline constexpr std::size_t kMaxIniLine = 64 * 1024;

// A name or value that cannot be written as one line of the file.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniText {
public:
    // Splits bytes into lines at CR LF, LF or a lone CR. Never fails.
    static IniText Parse(std::string_view bytes);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // Replaces the value of the key's first occurrence, or adds the key at the end of the
    // first section of that name, or adds the section at the end of the text.
    // Throws IniError when a name or the value is not fit for one line (IsValidName,
    // IsValidValue) or the line would be longer than kMaxIniLine.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every occurrence of the key in sections of that name; false when there was none.
    bool Remove(std::string_view section, std::string_view key);
    // The text with CR LF after every line.
    std::string Serialize() const;

    // A section or key name: not empty after trimming, no line break, NUL, "=", "[" or "]",
    // not starting with ";".
    static bool IsValidName(std::string_view name);
    // A value: no line break and no NUL.
    static bool IsValidValue(std::string_view value);

private:
    enum class Kind { Junk, Section, Key };
    struct Line {
        std::string text;
        Kind kind = Kind::Junk;
        std::string name; // section name or key name, trimmed
        std::string value;
    };
    static Line Classify(std::string text);
    // Calls f(index) for every key line named key inside a section named section.
    template <class F> void ForEachKey(std::string_view section, std::string_view key, F f) const;

    std::vector<Line> lines_;
};

// Upper case of a cp1251 byte string: Latin and Cyrillic letters.
std::string UpperCp1251(std::string_view text);

} // namespace pellmar
