// Read-modify-write of the settings file under one process-wide write mutex.
#include "platform/IniFile.h"

#include <fstream>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/Cp1251.h"
#include "platform/Sync.h"

namespace pellmar {
namespace {

// Serialises the read-modify-write cycles of every IniFile of the process (it guards the
// files, not a field).
Mutex& WriteMutex() {
    // A function-local static is built on first use in a thread-safe way, so every IniFile, even
    // one used during static initialisation, finds the same mutex.
    static Mutex mutex;
    return mutex;
}

// Contents of the file, or nothing when it is missing or cannot be read. At most limit
// bytes; tooLarge tells whether there was more.
std::optional<std::string> ReadBytes(const std::filesystem::path& file, bool& tooLarge) {
    tooLarge = false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char chunk[64 * 1024];
    // The loop stops only once more than kMaxIniFileSize bytes are held, so it reads at most one
    // chunk past the limit. A 20 MiB file, for example, stops at 16 MiB plus one 64 KiB chunk,
    // which is enough to know it is too large.
    while (in && bytes.size() <= kMaxIniFileSize) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // End of file sets only failbit, which is expected here; badbit means a real read error.
    if (in.bad())
        return std::nullopt;
    if (bytes.size() > kMaxIniFileSize) {
        tooLarge = true;
        bytes.resize(kMaxIniFileSize);
    }
    return bytes;
}

} // namespace

IniFile::IniFile(std::filesystem::path file) : file_(std::move(file)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    bool tooLarge = false;
    const auto bytes = ReadBytes(file_, tooLarge);
    if (!bytes)
        return std::string(defaultValue);
    const auto value = IniText::Parse(*bytes).Find(ToCp1251(section), ToCp1251(key));
    return value ? FromCp1251(*value) : std::string(defaultValue);
}

template <class Change> void IniFile::Rewrite(Change change) {
    MutexLock lock(WriteMutex());
    bool tooLarge = false;
    std::error_code ec;
    // ReadBytes gives nothing both for a missing file and for an unreadable one, so existence is
    // checked on its own. Only an unreadable existing file must stop the write; otherwise it would
    // be replaced by a file holding just the new key.
    const bool exists = std::filesystem::exists(file_, ec);
    const auto bytes = ReadBytes(file_, tooLarge);
    if (exists && !bytes)
        throw FileWriteError("Cannot write file " + file_.string() +
                             ": the existing file cannot be read");
    if (tooLarge)
        throw FileWriteError("Cannot write file " + file_.string() +
                             ": the existing file is larger than " +
                             std::to_string(kMaxIniFileSize) + " bytes");
    IniText ini = IniText::Parse(bytes.value_or(std::string()));
    // The change reports whether it altered the text. When it returns false the file is not
    // touched, so DeleteKey of an absent key creates nothing.
    if (change(ini))
        ReplaceFileAtomically(file_, ini.Serialize());
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // The conversions happen before Rewrite, so they run outside the write mutex.
    const std::string s = ToCp1251(section), k = ToCp1251(key), v = ToCp1251(value);
    Rewrite([&](IniText& ini) {
        ini.Set(s, k, v);
        return true;
    });
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    const std::string s = ToCp1251(section), k = ToCp1251(key);
    Rewrite([&](IniText& ini) { return ini.Remove(s, k); });
}

} // namespace pellmar
