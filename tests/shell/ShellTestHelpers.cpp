/*
 * Writes settings through the program's own Settings class and reads every .rpt log file back by
 * unscrambling each line with that directory's log key. It also builds main state options aimed at
 * a temporary directory with short timers.
 */
#include "ShellTestHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "platform/Cp1251.h"

#include <QThread>

#include <algorithm>
#include <thread>

namespace pellmar::test {

void WriteSettings(const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& keys) {
    Settings settings(dir);
    for (const auto& [key, value] : keys)
        settings.Write(key, value);
}

std::vector<LogLine> ReadLog(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".rpt")
            files.push_back(entry.path());
    // Files are sorted by path so lines come back in name order, and every line is unscrambled
    // with the key from that directory's config.ini.
    std::sort(files.begin(), files.end());
    const std::uint8_t key = Settings(dir).LogKey();
    std::vector<LogLine> lines;
    for (const auto& file : files) {
        const std::string content = TempDir::ReadFile(file);
        for (const auto line : SplitLogLines(content, key)) {
            const std::string plain = UnscrambleLogLine(line, key);
            // "kk hh:mm:ss text"
            LogLine entry;
            // The first two characters are the kind, and the text starts at offset 12, after "kk
            // hh:mm:ss " (2 + 1 + 8 + 1). A line of 12 characters or fewer gives empty text.
            entry.kind = static_cast<unsigned>(std::stoi(plain.substr(0, 2)));
            entry.text = FromCp1251(plain.size() > 12 ? plain.substr(12) : std::string());
            lines.push_back(std::move(entry));
        }
    }
    return lines;
}

std::vector<std::string> LogTexts(const std::filesystem::path& dir) {
    std::vector<std::string> texts;
    for (auto& line : ReadLog(dir))
        texts.push_back(std::move(line.text));
    return texts;
}

MainStateOptions TestOptions(const TempDir& dir, const Clock& clock) {
    // The autostart directory is created up front so the autostart entry can be written there.
    std::filesystem::create_directories(dir / "autostart");
    MainStateOptions options;
    options.programDir = dir.Path();
    options.autostartDir = dir / "autostart";
    options.bindAddress = "127.0.0.1";
    options.clock = &clock;
    options.timing.polling = std::chrono::milliseconds(20);
    options.timing.restart = std::chrono::milliseconds(20);
    options.timing.archiveKeepAlive = std::chrono::milliseconds(20);
    // The router's pauses return at once, and the 20 ms timers keep the tests quick.
    options.router.pause = [](std::chrono::milliseconds) {};
    return options;
}

} // namespace pellmar::test
