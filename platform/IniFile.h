// The settings file in the initialisation-file format, read and written one key per call
// like the platform's private-profile functions: the file is never held open, reading a
// missing file, section or key gives the default, every write rewrites the file.
// Strings are UTF-8 in the program and cp1251 on disk. Settings (config.ini) is built on it.
//
// Thread rules: any thread may call any function. Writes of all IniFile objects of the
// process are serialised by one mutex and replace the file atomically, so concurrent
// writers never lose each other's keys and readers never see a half-written file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/IniText.h"

namespace pellmar {

// A larger file is read only up to this size and refused for writing.
inline constexpr std::uintmax_t kMaxIniFileSize = 16 * 1024 * 1024;

class IniFile {
public:
    explicit IniFile(std::filesystem::path file);

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The following throw std::runtime_error (FileWriteError, IniError) when the file cannot
    // be written or a name or value does not fit on one line. Reading never creates the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    // Does nothing (and creates nothing) when the key is absent.
    void DeleteKey(std::string_view section, std::string_view key);

    const std::filesystem::path& Path() const { return file_; }

private:
    template <class Change> void Rewrite(Change change);

    std::filesystem::path file_;
};

} // namespace pellmar
