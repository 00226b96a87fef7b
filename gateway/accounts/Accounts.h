// User account files: one small binary file per user in the program directory, holding the
// scrambled password and the three rights values that the control commands pass on. The
// administrative commands read and write users in a text form; the login and the start page
// check passwords by checksum; the control commands read one right each.
//
// File names: "mnt.pdt" for the user "administrator" (exactly), "ket3" + name + ".pdt" for
// every other user (UTF-8 names, UTF-8 file names).
//
// File layout, 32-bit little-endian fields, nothing between them (N = password length):
//   0        password length N; readers use its lowest byte only, so N is at most 255
//   4        N fields, one per password character: cp1251 code XOR the account key in the
//            lowest byte, zeros above
//   4 + 4N   rights count, 3 when written; readers use its lowest byte
//   8 + 4N   first right  (control command 5)
//   12 + 4N  second right (control command 6)
//   16 + 4N  third right  (control command 8)
// A file is 20 + 4N bytes long.
//
// User names come from HTTP: a name that could leave the program directory or is no usable
// file name part is refused (std::invalid_argument from AccountFileName); every reader treats
// such a name as a user without an account.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pellmar {

inline constexpr std::string_view kAdministratorName = "administrator";
inline constexpr std::string_view kAdministratorFile = "mnt.pdt";
inline constexpr std::string_view kAccountFilePrefix = "ket3";
inline constexpr std::string_view kAccountFileSuffix = ".pdt";
// The read form's text for a file that cannot be opened.
inline constexpr std::string_view kNoPasswordText = "Пароль не установлен";
inline constexpr std::size_t kMaxPasswordLength = 255; // cp1251 bytes
inline constexpr int kRightsCount = 3;

// The account file of a user. Throws std::invalid_argument for a name that is empty, is "."
// or "..", contains "/", "\", ",", a NUL or another control character, or is too long for a
// file name.
std::filesystem::path AccountFileName(const std::filesystem::path& programDir,
                                      std::string_view userName);

// The read form of an account file, UTF-8: password, then "," and the decimal value of the
// lowest byte of each right, as many as the file's rights count says ("secret,1,0,1").
// kNoPasswordText when the file cannot be opened. A file shorter than it announces is read
// up to its last whole field: the text then ends early (a part of the password, or fewer
// rights); nothing past the end is ever read.
std::string ReadAccount(const std::filesystem::path& file, std::uint8_t key);

// Creates or replaces a user's account file from the written form, UTF-8:
// "name,password,r1,r2,r3" (the last right runs to the end of the text). The rights are
// integers 0..255 in the toolkit's integer form. A record with fewer than five fields, a right
// that is no such integer, a password longer than 255 cp1251 bytes or with characters outside
// cp1251, or an unusable name throws std::invalid_argument before anything is written. The
// file is replaced as a whole (readable by the owner only); a failure to write it throws
// FileWriteError and leaves the old file. Returns the file's size in bytes.
std::size_t WriteAccount(const std::filesystem::path& programDir, std::string_view userText,
                         std::uint8_t key);

// 0 when the user's account file exists and StreamCRC32 of its password equals `checksum`;
// -1 otherwise (no file, unusable name, a file cut short inside the password, wrong checksum).
int CheckLogin(const std::filesystem::path& programDir, std::string_view userName,
               std::uint32_t checksum, std::uint8_t key);

// The 32-bit right number `which` (0, 1, 2: the values at 8 + 4N, 12 + 4N, 16 + 4N) of an
// account file; 0 when the file cannot be opened, is too short, or `which` is no right.
std::int32_t ReadRight(const std::filesystem::path& file, int which);

// The start page's Basic authentication: whether CheckLogin accepts the user with the
// checksum of the password's bytes as received (cp1251, the empty password included).
bool CheckPageCredentials(const std::filesystem::path& programDir, std::string_view userName,
                          std::string_view passwordCp1251, std::uint8_t key);

} // namespace pellmar
