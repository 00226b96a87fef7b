// Conversion between the program's UTF-8 strings and the single-byte Cyrillic code page
// 1251 that every file, header line and page of the gateway uses on the outside.
// Texts cross this boundary once: inside the program they are UTF-8 std::string.
#pragma once
#include <string>
#include <string_view>

namespace pellmar {

// UTF-8 to cp1251. Characters without a cp1251 code become '?'; malformed UTF-8 bytes too.
std::string ToCp1251(std::string_view utf8);

// cp1251 to UTF-8. Every byte has a meaning (0x98, unassigned, maps to U+0098).
std::string FromCp1251(std::string_view cp1251);

} // namespace pellmar
