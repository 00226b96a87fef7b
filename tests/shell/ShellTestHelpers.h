// Helpers of the main window and main state tests: free ports and a listener that occupies
// one, a plain HTTP GET over a real socket, the settings of a temporary program directory,
// the event log read back as texts, and a main state made for a temporary directory.
#pragma once
#include "gateway/state/MainState.h"
#include "platform/Clock.h"
#include "support/TempDir.h"
#include "support/Ports.h"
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

// A TCP socket listening on 127.0.0.1 (a free port), accepting nothing: its port is taken.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port; true when a listener answered.
bool CanConnect(std::uint16_t port);
// Sends "GET /<path> HTTP/1.1" and returns everything until the server closes.
std::string HttpGet(std::uint16_t port, const std::string& path);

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
