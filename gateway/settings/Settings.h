// The gateway's settings: section Common of "config.ini" in the program directory. Start-up,
// the start button, the link, the log settings dialog and the administrative commands read
// and write their keys through it, one key per call (see IniFile for the thread rules).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace pellmar {

inline constexpr std::string_view kSettingsFileName = "config.ini";
inline constexpr std::string_view kSettingsSection = "Common";

// Keys of section Common.
inline constexpr std::string_view kWepPortKey = "WepPort";       // web service port
inline constexpr std::string_view kObjectNameKey = "ObjectName"; // site name
inline constexpr std::string_view kVeltorIPKey = "VeltorIP";     // Veltor server address
inline constexpr std::string_view kVeltorPortKey = "VeltorPort"; // Veltor server port
inline constexpr std::string_view kReportTimeKey = "ReportTime"; // days to keep log files
inline constexpr std::string_view kAccountKeyKey = "AccountKey"; // account file scrambling key
inline constexpr std::string_view kLogKeyKey = "LogKey";         // event log scrambling key
// Web service limits, read when the gateway starts.
inline constexpr std::string_view kPendingPerAddressKey = "PendingPerAddress"; // unfinished heads
inline constexpr std::string_view kUploadsInFlightKey = "UploadsInFlight"; // bytes of uploads
inline constexpr std::string_view kTrustedProxyKey = "TrustedProxy"; // reverse proxy's address
inline constexpr std::string_view kListenAddressKey = "ListenAddress"; // the service's address
inline constexpr std::string_view kHostNamesKey = "HostNames"; // the gateway's DNS names
// Under systemd: the event log also in clear text on standard error (the journal); 0 turns it off.
inline constexpr std::string_view kLogToJournalKey = "LogToJournal";

// Defaults when a key is missing.
inline constexpr std::string_view kDefaultWepPort = "80";
inline constexpr std::string_view kDefaultObjectName = "Локальная станция";
inline constexpr std::string_view kDefaultVeltorIP = "127.0.0.1";
inline constexpr std::string_view kDefaultVeltorPort = "1132";
inline constexpr std::string_view kDefaultReportTime = "0";       // at start-up: logging off
inline constexpr std::string_view kDialogDefaultReportTime = "7"; // in the log settings dialog
inline constexpr std::string_view kDefaultPendingPerAddress = "64";
inline constexpr std::string_view kDefaultUploadsInFlight = "1073741824"; // 1 GiB
inline constexpr std::string_view kDefaultListenAddress = "0.0.0.0"; // every IPv4 address
inline constexpr std::string_view kDefaultLogToJournal = "1";

// Scrambling keys of the account files and the event log, unless the settings name others.
inline constexpr std::uint8_t kDefaultAccountKey = 0x5C;
inline constexpr std::uint8_t kDefaultLogKey = 0xA3;

class Settings {
public:
    explicit Settings(const std::filesystem::path& programDir);

    // With the default of the key table above ("" for a key without one).
    std::string Read(std::string_view key) const;
    std::string Read(std::string_view key, std::string_view defaultValue) const;
    // Throw std::runtime_error when the file cannot be written.
    void Write(std::string_view key, std::string_view text);
    void WriteInteger(std::string_view key, std::int64_t value);
    void Delete(std::string_view key);

    // Keys AccountKey / LogKey as an integer 0..255 (decimal, $hex or 0x hex); the built-in
    // default when missing or not such a number.
    std::uint8_t AccountKey() const;
    std::uint8_t LogKey() const;

    // PendingPerAddress and UploadsInFlight as positive numbers; the default when missing,
    // not a number or not positive.
    std::size_t PendingPerAddress() const;
    std::uint64_t UploadsInFlight() const;

    // LogToJournal: off only for an integer 0; on when missing or anything else.
    bool LogToJournal() const;

    static std::string_view DefaultOf(std::string_view key);
    const std::filesystem::path& Path() const { return ini_.Path(); }

private:
    std::uint8_t ByteKey(std::string_view key, std::uint8_t fallback) const;
    std::int64_t PositiveNumber(std::string_view key) const;

    IniFile ini_;
};

} // namespace pellmar
