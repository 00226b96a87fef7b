// The autostart value VeltorWebServer: the machine-wide desktop autostart entry
// <dir>/VeltorWebServer.desktop, whose Exec line is the value's data. The main window's
// autostart check box reads, writes and deletes it.
//
// Like the registry key it replaces, the directory is opened, never created: when it does
// not exist or cannot be written (no rights), writes and deletes do nothing and say so only
// by returning false.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

inline constexpr std::string_view kAutostartValueName = "VeltorWebServer";
inline constexpr std::string_view kAutostartDir = "/etc/xdg/autostart";

class Autostart {
public:
    explicit Autostart(std::filesystem::path dir = std::filesystem::path(kAutostartDir));

    // The directory exists and this process may change it.
    bool KeyOpens() const;
    // The entry file exists.
    bool Exists() const;
    // Writes the entry atomically; false when the directory does not open or the write fails.
    bool Write(std::string_view data) const;
    // Removes the entry; false when the directory does not open or there was no entry.
    bool Delete() const;
    // The data of the entry's Exec line; nothing when there is no entry or no Exec line.
    std::optional<std::string> Read() const;

    std::filesystem::path EntryFile() const;

private:
    std::filesystem::path dir_;
};

// The value's data: programDir + "/Pellmar.exe" (the shipped name, not the running one), then
// for each argument a blank and the argument unchanged, without quotes.
std::string AutostartData(const std::filesystem::path& programDir,
                          const std::vector<std::string>& args);

} // namespace pellmar
