/*
 * Keeps user accounts as small binary files in the program directory: a run of 32-bit fields
 * holding the password length N, N password bytes (cp1251) each XORed with a one-byte key, a
 * rights count and the rights. WriteAccount splits a comma-separated user record, validates every
 * part and replaces the file atomically. ReadAccount, CheckLogin and ReadRight read only a bounded
 * head of the file through ReadHead and Fields, and use only whole fields, so a cut file reads as
 * far as it goes. Login compares a CRC32 of the decoded password with the caller's checksum.
 */
#include "gateway/accounts/Accounts.h"

#include "gateway/wire/CRC32.h"
#include "platform/AtomicFile.h"
#include "platform/Bytes.h"
#include "platform/Cp1251.h"
#include "platform/ToInt.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellmar {
namespace {

constexpr std::size_t kFieldSize = 4;           // every field is a 32-bit little-endian integer
constexpr std::size_t kPasswordLengthField = 0; // field index of N
// The longest file a reader looks at: N of 255 and a rights count of 255.
constexpr std::size_t kMaxReadSize = kFieldSize * (1 + 255 + 1 + 255);
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::uint32_t kPasswordCheckChunk = 1024;
// Account files hold passwords in a reversible form: only the gateway's user may read them.
constexpr mode_t kAccountFileMode = 0600;

// The first bytes of a regular file, at most `limit`; nothing when it cannot be opened.
std::optional<Bytes> ReadHead(const std::filesystem::path& file, std::size_t limit) {
    // O_NONBLOCK keeps an open of a FIFO from blocking; the fstat test then refuses anything that
    // is not a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads until the limit, end of file or an error; EINTR retries, and the buffer is cut to what
    // arrived, so an error midway yields the bytes read so far.
    Bytes bytes(limit, '\0');
    std::size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(fd, bytes.data() + done, limit - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

// The fields of a file image that are whole; a trailing part of a field is ignored.
class Fields {
public:
    explicit Fields(std::string_view image) : image_(image) {}
    // A 10-byte image has 2 fields; its last 2 bytes are never looked at.
    std::size_t Count() const { return image_.size() / kFieldSize; }
    std::uint32_t At(std::size_t index) const { return GetU32(image_, index * kFieldSize); }
    // Lengths, password characters and rights use only this low byte, so a field of 0x00000141
    // reads as 0x41.
    std::uint8_t LowByteAt(std::size_t index) const { return At(index) & 0xFF; }

private:
    std::string_view image_;
};

// The decoded password (cp1251) and how many of its announced characters the file holds.
struct Password {
    std::string text;
    bool complete = false;
};

Password DecodePassword(const Fields& fields, std::uint8_t key) {
    Password password;
    if (fields.Count() <= kPasswordLengthField)
        return password;
    const std::size_t length = fields.LowByteAt(kPasswordLengthField);
    // The loop stops at the last whole field: with N of 5 and only 3 fields after the first, the
    // text has 3 characters and complete stays false.
    for (std::size_t i = 0; i < length && 1 + i < fields.Count(); ++i)
        password.text += static_cast<char>(fields.LowByteAt(1 + i) ^ key);
    password.complete = password.text.size() == length;
    return password;
}

bool IsUsableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Keeps the whole file name within 255 bytes.
    if (kAccountFilePrefix.size() + name.size() + kAccountFileSuffix.size() > kMaxFileNameBytes)
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Slashes would leave the directory and a comma would split a user record; control bytes
        // and DEL are refused too.
        if (c == '/' || c == '\\' || c == ',' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::uint8_t ParseRight(std::string_view text) {
    // Text, "-1" or "300" throw invalid_argument, which WriteAccount passes on to its caller.
    const auto value = TryToInt(text);
    if (!value || *value < 0 || *value > 255)
        throw std::invalid_argument("the right '" + std::string(text) +
                                    "' is not an integer from 0 to 255");
    return static_cast<std::uint8_t>(*value);
}

} // namespace

std::filesystem::path AccountFileName(const std::filesystem::path& programDir,
                                      std::string_view userName) {
    // The administrator maps to a fixed file and skips the name rules.
    if (userName == kAdministratorName)
        return programDir / kAdministratorFile;
    if (!IsUsableName(userName))
        throw std::invalid_argument("'" + std::string(userName) +
                                    "' cannot be the name of an account");
    return programDir / (std::string(kAccountFilePrefix) + std::string(userName) +
                         std::string(kAccountFileSuffix));
}

std::string ReadAccount(const std::filesystem::path& file, std::uint8_t key) {
    const auto image = ReadHead(file, kMaxReadSize);
    if (!image)
        return std::string(kNoPasswordText);
    const Fields fields(*image);
    const Password password = DecodePassword(fields, key);
    std::string text = FromCp1251(password.text);
    // The rights are located after the password, so they are read only when all N characters are
    // present.
    if (!password.complete)
        return text;
    // Example: password "ab" puts the rights count in field 3; with a count of 3 and rights 1, 0,
    // 1 the text is "ab,1,0,1".
    const std::size_t countField = 1 + password.text.size();
    if (fields.Count() <= countField)
        return text;
    const std::size_t rights = fields.LowByteAt(countField);
    for (std::size_t i = 0; i < rights && countField + 1 + i < fields.Count(); ++i)
        text += "," + std::to_string(fields.LowByteAt(countField + 1 + i));
    return text;
}

std::size_t WriteAccount(const std::filesystem::path& programDir, std::string_view userText,
                         std::uint8_t key) {
    // name, password and the first two rights end at a comma; the third right runs to the end.
    std::vector<std::string_view> parts;
    std::string_view rest = userText;
    // Example: "bob,pw,1,0,1" gives bob, pw, 1 and 0 at the four commas, and "1" as the rest.
    for (int i = 0; i < 4; ++i) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos)
            throw std::invalid_argument("a user record needs five fields: name, password and " +
                                        std::to_string(kRightsCount) + " rights");
        parts.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    parts.push_back(rest);

    // All checks run before the file is written, so a refused record leaves no file behind.
    const std::filesystem::path file = AccountFileName(programDir, parts[0]);
    const std::string password = ToCp1251(parts[1]);
    // A round trip through cp1251 that changes the text means a character the code page lacks.
    if (FromCp1251(password) != parts[1])
        throw std::invalid_argument("the password has characters outside code page 1251");
    if (password.size() > kMaxPasswordLength)
        throw std::invalid_argument("a password has at most " + std::to_string(kMaxPasswordLength) +
                                    " characters");
    std::uint8_t rights[kRightsCount];
    for (int i = 0; i < kRightsCount; ++i)
        rights[i] = ParseRight(parts[2 + i]);

    Bytes image;
    // The image is 4 × (N + 2 + kRightsCount) bytes, the size returned to the caller.
    PutU32(image, static_cast<std::uint32_t>(password.size()));
    for (char c : password)
        PutU32(image, static_cast<std::uint8_t>(c) ^ key);
    PutU32(image, kRightsCount);
    for (std::uint8_t right : rights)
        PutU32(image, right);
    ReplaceFileAtomically(file, image, kAccountFileMode);
    return image.size();
}

int CheckLogin(const std::filesystem::path& programDir, std::string_view userName,
               std::uint32_t checksum, std::uint8_t key) {
    std::filesystem::path file;
    try {
        file = AccountFileName(programDir, userName);
    } catch (const std::invalid_argument&) {
        // A name that cannot be an account fails like a wrong password, without an exception.
        return -1;
    }
    const auto image = ReadHead(file, kMaxReadSize);
    if (!image)
        return -1;
    const Password password = DecodePassword(Fields(*image), key);
    // A cut password fails even if the checksum matches its prefix.
    if (!password.complete)
        return -1;
    // The checksum covers the cp1251 bytes in 1024-byte chunks from 0; callers must compute it the
    // same way, as CheckPageCredentials does.
    const std::uint32_t stored = StreamCRC32(
        password.text, static_cast<std::int64_t>(password.text.size()), kPasswordCheckChunk, 0);
    return stored == checksum ? 0 : -1;
}

std::int32_t ReadRight(const std::filesystem::path& file, int which) {
    // An index out of range gives 0, the same as a missing right.
    if (which < 0 || which >= kRightsCount)
        return 0;
    const auto image = ReadHead(file, kMaxReadSize);
    if (!image)
        return 0;
    const Fields fields(*image);
    if (fields.Count() <= kPasswordLengthField)
        return 0;
    // Rights follow the password and the rights count.
    const std::size_t index = 1 + fields.LowByteAt(kPasswordLengthField) + 1 + which;
    if (fields.Count() <= index)
        return 0;
    return static_cast<std::int32_t>(fields.At(index));
}

bool CheckPageCredentials(const std::filesystem::path& programDir, std::string_view userName,
                          std::string_view passwordCp1251, std::uint8_t key) {
    // Takes the password already in cp1251 and checks it through CheckLogin.
    const std::uint32_t checksum = StreamCRC32(
        passwordCp1251, static_cast<std::int64_t>(passwordCp1251.size()), kPasswordCheckChunk, 0);
    return CheckLogin(programDir, userName, checksum, key) == 0;
}

} // namespace pellmar
