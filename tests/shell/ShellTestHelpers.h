// Helpers of the main window and main state tests: the settings of a temporary program
// directory, the event log read back as texts, and a main state made for a temporary
// directory. Ports, listeners and requests are support/'s (Ports.h, HttpClient.h).
#pragma once
#include "gateway/state/MainState.h"
#include "platform/Clock.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellmar::test {

// Writes the keys of section Common into config.ini of dir (UTF-8 texts).
void WriteSettings(const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& keys);

struct LogLine {
    unsigned kind = 0;
    std::string text; // UTF-8, without the time
};
// Every line of every log file in dir, files in name order.
std::vector<LogLine> ReadLog(const std::filesystem::path& dir);
std::vector<std::string> LogTexts(const std::filesystem::path& dir);

// A fixed local clock for the event log.
inline constexpr LocalDateTime kTestNow{2024, 5, 17, 10, 30, 0};

// Options for a main state in a temporary program directory, listening on 127.0.0.1, with
// an autostart directory of its own and short timers.
MainStateOptions TestOptions(const TempDir& dir, const Clock& clock);

} // namespace pellmar::test
