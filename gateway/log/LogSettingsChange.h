// The local change of the log settings, behind the log settings dialog (`TProtoForm`): what
// the dialog shows when it opens, and what confirming it does to `LogEnabled`, `LogKeepDays`
// and the settings key ReportTime. Main thread; the dialog calls it, tests drive it directly.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pellmar {

class Protocol;
class Settings;

// The event log line of a confirmed change, written while logging was still on.
inline constexpr std::string_view kLocalLogChangeText =
    "Настройки протокола изменены локальным пользователем.";
// Why a day count was refused.
inline constexpr std::string_view kInvalidDaysText =
    "Число дней хранения протокола должно быть целым числом не меньше 1.";

// What the dialog opens with: ticked with ReportTime (default "7") while logging is on,
// unticked with "7" while it is off.
struct LogDialogState {
    bool enabled = false;
    std::string days;
};
LogDialogState ReadLogDialogState(const Protocol& log, const Settings& settings);

// The day count a text gives: an integer of at least 1; nothing otherwise.
std::optional<std::int32_t> LogDaysOf(std::string_view text);

class InvalidLogDays : public std::runtime_error {
public:
    InvalidLogDays() : std::runtime_error(std::string(kInvalidDaysText)) {}
};

// Confirming the dialog. With logging ticked and a day field that is no count, throws
// InvalidLogDays before anything changes. Otherwise: the change line (only while logging is
// on), LogEnabled set; logging on: ReportTime = the count in decimal and LogKeepDays = the
// count; logging off: ReportTime deleted, LogKeepDays kept.
void ConfirmLogSettings(Protocol& log, Settings& settings, bool enabled, std::string_view days);

} // namespace pellmar
