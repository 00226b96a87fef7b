/*
 * Trims blanks and tabs and lowers ASCII letters one byte at a time without consulting the locale,
 * so cp1251 bytes from 0x80 up pass unchanged. TrimBlanks returns a view into the text it was
 * given.
 */
#include "platform/AsciiText.h"

namespace pellmar {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

} // namespace pellmar
