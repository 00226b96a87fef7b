// Small text helpers for protocol texts (header values, host names, schemes): ASCII only, so
// that the bytes of cp1251 letters pass unchanged whatever the process's locale.
#pragma once
#include <string>
#include <string_view>

namespace pellmar {

// Without the blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// A-Z as a-z; every other byte as it is.
char LowerAscii(char c);
std::string LowerAscii(std::string_view text);

} // namespace pellmar
