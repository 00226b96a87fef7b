// Line classification, lookup and rewriting of initialisation-file text.
#include "platform/IniText.h"

#include <array>

namespace pellmar {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Upper-case partner of every cp1251 byte.
constexpr std::array<unsigned char, 256> kUpper = [] {
    // The table starts as the identity, so digits, punctuation and every byte not set below
    // compare as themselves.
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = static_cast<unsigned char>(c - 'a' + 'A');
    for (int c = 0xE0; c <= 0xFF; ++c) // а..я
        t[c] = static_cast<unsigned char>(c - 0x20);
    // Lower-case letters outside the main block and their capitals.
    constexpr std::pair<int, int> pairs[] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
        {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5},
        {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD},
    };
    for (auto [lower, upper] : pairs)
        t[lower] = static_cast<unsigned char>(upper);
    return t;
}();

// Compares case-insensitively by mapping both bytes through kUpper, which needs equal lengths.
// "Main" and "MAIN" match, but "Main" and "Main " do not, because trimming is left to the caller.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kUpper[static_cast<unsigned char>(a[i])] != kUpper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

} // namespace

std::string UpperCp1251(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
    return out;
}

IniText::Line IniText::Classify(std::string text) {
    Line line;
    line.text = std::move(text);
    // The tests run on the trimmed view, but text keeps the original bytes, so Serialize writes
    // the line back unchanged.
    const std::string_view t = TrimBlanks(line.text);
    // The length is checked on the untrimmed text, so a line of kMaxIniLine bytes plus one
    // trailing blank is already junk.
    if (line.text.size() > kMaxIniLine || t.find('\0') != std::string_view::npos || t.empty() ||
        t.front() == ';')
        return line;
    if (t.front() == '[') {
        // A bracket line always opens a section, so that what follows a damaged header does
        // not land in the section before it. The name ends at "]" or at the end of the line.
        std::string_view name = t.substr(1);
        // With no "]", find gives npos and substr keeps the rest of the line, so "[Net" opens a
        // section named "Net".
        name = name.substr(0, name.find(']'));
        line.kind = Kind::Section;
        line.name = TrimBlanks(name);
        return line;
    }
    // Only the first "=" splits the line, so "a=b=c" has key "a" and value "b=c".
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return line;
    const std::string_view key = TrimBlanks(t.substr(0, eq));
    if (key.empty())
        return line;
    line.kind = Kind::Key;
    line.name = key;
    line.value = TrimBlanks(t.substr(eq + 1));
    return line;
}

IniText IniText::Parse(std::string_view bytes) {
    IniText ini;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // A lone CR and a lone LF each end a line, and the check below skips the LF of a CR LF
        // pair so that it yields no empty line. "a\r\nb" gives "a" and "b", while "a\n\rb" gives
        // "a", "", "b". A final line break adds no empty line, because the loop ends when start
        // reaches the size.
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            ini.lines_.push_back(Classify(std::string(bytes.substr(start))));
            break;
        }
        ini.lines_.push_back(Classify(std::string(bytes.substr(start, end - start))));
        start = end + 1;
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
            ++start;
    }
    return ini;
}

template <class F>
void IniText::ForEachKey(std::string_view section, std::string_view key, F f) const {
    const std::string_view wantSection = TrimBlanks(section);
    const std::string_view wantKey = TrimBlanks(key);
    // Key lines before the first header see inSection as false and never match. Each header sets
    // the flag again, so later sections of the same name are searched too.
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Section)
            inSection = SameName(line.name, wantSection);
        else if (inSection && line.kind == Kind::Key && SameName(line.name, wantKey))
            if (!f(i))
                return;
    }
}

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
    std::optional<std::string> found;
    ForEachKey(section, key, [&](std::size_t i) {
        found = lines_[i].value;
        return false;
    });
    return found;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!IsValidName(section) || !IsValidName(key))
        throw IniError("Invalid section or key name '" + std::string(section) + "', '" +
                       std::string(key) + "'");
    if (!IsValidValue(value))
        throw IniError("The value of key '" + std::string(key) + "' contains a line break or NUL");
    // The limit counts the key, the "=" and the value, so with a one-byte key the value may have
    // at most kMaxIniLine - 2 bytes.
    if (key.size() + value.size() + 1 > kMaxIniLine)
        throw IniError("The value of key '" + std::string(key) + "' is too long");
    const std::string_view trimmedKey = TrimBlanks(key);
    const std::string_view trimmedValue = TrimBlanks(value);
    bool replaced = false;
    ForEachKey(section, key, [&](std::size_t i) {
        // The new line keeps the existing key's spelling and letter case. It goes through Classify
        // again so that kind, name and value match the text.
        lines_[i] = Classify(lines_[i].name + "=" + std::string(trimmedValue));
        replaced = true;
        return false;
    });
    if (replaced)
        return;

    const std::string keyLine = std::string(trimmedKey) + "=" + std::string(trimmedValue);
    const std::string_view wantSection = TrimBlanks(section);
    // End of the first section of that name: after its last non-empty line.
    std::optional<std::size_t> insertAt;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !SameName(lines_[i].name, wantSection))
            continue;
        // insertAt starts right after the header, so an empty section gets the key directly below
        // it. Blank lines after the last non-empty line stay below the new key: for "[A]", "x=1",
        // "", "[B]" the key is inserted at index 2, before the blank line.
        insertAt = i + 1;
        for (std::size_t j = i + 1; j < lines_.size() && lines_[j].kind != Kind::Section; ++j)
            if (!TrimBlanks(lines_[j].text).empty())
                insertAt = j + 1;
        break;
    }
    if (insertAt) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insertAt), Classify(keyLine));
        return;
    }
    // A blank separator line goes before the new section unless the text is empty or already ends
    // in a blank line.
    if (!lines_.empty() && !TrimBlanks(lines_.back().text).empty())
        lines_.push_back(Classify(""));
    lines_.push_back(Classify("[" + std::string(wantSection) + "]"));
    lines_.push_back(Classify(keyLine));
}

bool IniText::Remove(std::string_view section, std::string_view key) {
    std::vector<std::size_t> doomed;
    ForEachKey(section, key, [&](std::size_t i) {
        doomed.push_back(i);
        return true;
    });
    // Erasing from the highest index down keeps the lower stored indices valid.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
    return !doomed.empty();
}

std::string IniText::Serialize() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line.text;
        // Every line, the last included, gets CR LF, so a text without a final line break gains
        // one when written.
        out += "\r\n";
    }
    return out;
}

bool IniText::IsValidName(std::string_view name) {
    const std::string_view t = TrimBlanks(name);
    // The raw name is searched. The explicit length 7 makes the set include the NUL byte, where a
    // plain C string would end.
    return !t.empty() && t.front() != ';' &&
           name.find_first_of(std::string_view("\r\n\0=[]", 7)) == std::string_view::npos;
}

bool IniText::IsValidValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace pellmar
