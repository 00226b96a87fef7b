// Fuzz target of the account files: arbitrary bytes as an account file (whole and cut at a
// few lengths) through every reader, and as the written form of a user through the writer,
// with the properties the login and the administrative commands rely on checked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "gateway/wire/CRC32.h"
#include "gateway/accounts/Accounts.h"
#include "platform/AtomicFile.h"
#include "platform/Cp1251.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint8_t kKey = 0x5C;

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// A directory of this process's own, removed when the fuzzer ends.
class FuzzDir {
public:
    FuzzDir() {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path_ = base / ("pellmar-account-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~FuzzDir() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& Dir() {
    static const FuzzDir dir;
    return dir.Path();
}

std::size_t FileCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Dir()))
        ++n;
    return n;
}

void ReadAsFile(std::string_view bytes, const std::string& fullText) {
    const fs::path file = Dir() / "ket3fuzz.pdt";
    pellmar::ReplaceFileAtomically(file, bytes, 0600);
    const std::string text = pellmar::ReadAccount(file, kKey);
    // Fields are read in order, so a cut file reads as the beginning of the whole one.
    Check(fullText.empty() || fullText.compare(0, text.size(), text) == 0);
    (void)pellmar::CheckLogin(Dir(), "fuzz", 0, kKey);
    for (int which = -1; which <= 3; ++which)
        (void)pellmar::ReadRight(file, which);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = Dir() / "ket3fuzz.pdt";

    pellmar::ReplaceFileAtomically(file, bytes, 0600);
    const std::string full = pellmar::ReadAccount(file, kKey);
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{7},
                            size / 2, size > 0 ? size - 1 : 0})
        if (cut <= size)
            ReadAsFile(bytes.substr(0, cut), full);
    fs::remove(file);

    // The input as a user record of the administrative list update.
    const std::string text(bytes);
    try {
        const std::size_t written = pellmar::WriteAccount(Dir(), text, kKey);
        const std::string name = text.substr(0, text.find(','));
        const std::size_t first = text.find(',');
        const std::string password = text.substr(first + 1, text.find(',', first + 1) - first - 1);
        const std::string cp1251 = pellmar::ToCp1251(password);
        const fs::path account = pellmar::AccountFileName(Dir(), name);
        Check(account.parent_path() == Dir());
        Check(fs::file_size(account) == written);
        Check(written == 20 + 4 * cp1251.size());
        const auto checksum =
            pellmar::StreamCRC32(cp1251, static_cast<std::int64_t>(cp1251.size()), 1024, 0);
        Check(pellmar::CheckLogin(Dir(), name, checksum, kKey) == 0);
        Check(pellmar::ReadAccount(account, kKey).starts_with(password + ","));
        Check(FileCount() == 1);
        fs::remove(account);
    } catch (const std::invalid_argument&) {
        Check(FileCount() == 0); // a refused record leaves nothing behind
    }
    return 0;
}
