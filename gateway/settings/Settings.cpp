// Section Common of config.ini with the key table's defaults.
#include "gateway/settings/Settings.h"

#include <array>
#include <utility>

#include "platform/ToInt.h"

namespace pellmar {
namespace {

// The defaults Read(key) falls back to; keys not listed here (AccountKey, LogKey, TrustedProxy,
// HostNames) get an empty default.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kDefaults = {{
    {kWepPortKey, kDefaultWepPort},
    {kObjectNameKey, kDefaultObjectName},
    {kVeltorIPKey, kDefaultVeltorIP},
    {kVeltorPortKey, kDefaultVeltorPort},
    {kReportTimeKey, kDefaultReportTime},
    {kPendingPerAddressKey, kDefaultPendingPerAddress},
    {kUploadsInFlightKey, kDefaultUploadsInFlight},
    {kListenAddressKey, kDefaultListenAddress},
    {kLogToJournalKey, kDefaultLogToJournal},
}};

} // namespace

Settings::Settings(const std::filesystem::path& programDir)
    : ini_(programDir / kSettingsFileName) {}

// Linear search over the nine entries; a key not in the table returns an empty view.
std::string_view Settings::DefaultOf(std::string_view key) {
    for (const auto& [name, value] : kDefaults)
        if (name == key)
            return value;
    return {};
}

std::string Settings::Read(std::string_view key) const {
    return Read(key, DefaultOf(key));
}

// Every key is read from and written to section Common; IniFile does the file access.
std::string Settings::Read(std::string_view key, std::string_view defaultValue) const {
    return ini_.ReadString(kSettingsSection, key, defaultValue);
}

void Settings::Write(std::string_view key, std::string_view text) {
    ini_.WriteString(kSettingsSection, key, text);
}

void Settings::WriteInteger(std::string_view key, std::int64_t value) {
    ini_.WriteInteger(kSettingsSection, key, value);
}

void Settings::Delete(std::string_view key) {
    ini_.DeleteKey(kSettingsSection, key);
}

std::uint8_t Settings::ByteKey(std::string_view key, std::uint8_t fallback) const {
    // Reads with an empty default; text TryToInt rejects, or a value outside 0..255 such as 300 or
    // -1, yields the fallback.
    const auto value = TryToInt(Read(key, ""));
    if (!value || *value < 0 || *value > 255)
        return fallback;
    return static_cast<std::uint8_t>(*value);
}

std::int64_t Settings::PositiveNumber(std::string_view key) const {
    const auto value = TryToInt64(Read(key, ""));
    if (value && *value > 0)
        return *value;
    // Falls back to the table's default text, parsed again; the two keys it serves have numeric
    // defaults there (64 and 1073741824).
    return *TryToInt64(DefaultOf(key));
}

std::size_t Settings::PendingPerAddress() const {
    return static_cast<std::size_t>(PositiveNumber(kPendingPerAddressKey));
}
std::uint64_t Settings::UploadsInFlight() const {
    return static_cast<std::uint64_t>(PositiveNumber(kUploadsInFlightKey));
}

bool Settings::LogToJournal() const {
    // The one-argument Read supplies the table default for a missing key; text that is no integer
    // gives value_or(1), on, so only an integer 0 turns it off.
    return TryToInt(Read(kLogToJournalKey)).value_or(1) != 0;
}

std::uint8_t Settings::AccountKey() const {
    return ByteKey(kAccountKeyKey, kDefaultAccountKey);
}
std::uint8_t Settings::LogKey() const {
    return ByteKey(kLogKeyKey, kDefaultLogKey);
}

} // namespace pellmar
