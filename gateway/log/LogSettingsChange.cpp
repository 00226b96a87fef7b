/*
 * Fills the log settings dialog from the protocol and the settings, and applies a confirmed
 * dialog. The day count is checked first, so a refused count throws before the log or the settings
 * change.
 */
#include "gateway/log/LogSettingsChange.h"

#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "platform/ToInt.h"

namespace pellmar {

LogDialogState ReadLogDialogState(const Protocol& log, const Settings& settings) {
    LogDialogState state;
    state.days = std::string(kDialogDefaultReportTime);
    if (log.Enabled()) {
        state.enabled = true;
        // ReportTime is read only while logging is on; with logging off, any stored value is
        // ignored and the default shows.
        state.days = settings.Read(kReportTimeKey, kDialogDefaultReportTime);
    }
    return state;
}

std::optional<std::int32_t> LogDaysOf(std::string_view text) {
    const auto days = TryToInt(text);
    // "0", "-3" or a non-number give nothing; "7" gives 7.
    if (!days || *days < 1)
        return std::nullopt;
    return days;
}

void ConfirmLogSettings(Protocol& log, Settings& settings, bool enabled, std::string_view days) {
    std::optional<std::int32_t> count;
    if (enabled) {
        count = LogDaysOf(days);
        if (!count)
            throw InvalidLogDays();
    }
    // Written before the change: seen when logging was on, also when it is switched off.
    log.WriteProtocol(Protocol::kEvent, kLocalLogChangeText);
    log.SetEnabled(enabled);
    if (enabled) {
        settings.WriteInteger(kReportTimeKey, *count);
        log.SetKeepDays(*count);
    } else {
        settings.Delete(kReportTimeKey);
    }
}

} // namespace pellmar
