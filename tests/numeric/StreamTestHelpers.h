// Test bench of the numeric commands: a Gateway over real tables, a real client registry and
// event log in a temporary program directory, a fake link that records every request sent,
// a fake main window that counts timer starts, and an HttpServer on 127.0.0.1 whose handler
// runs RunNumericCommand (RunCameraWall for "wall") and whose disconnect handler runs
// ServerDisconnect. The test thread
// plays the main thread: it feeds answers through the real Dispatcher.
#pragma once
#include "gateway/log/Protocol.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/settings/Settings.h"
#include "gateway/web/Gateway.h"
#include "gateway/web/numeric/Commands.h"
#include "gateway/wire/Requests.h"
#include "platform/Clock.h"
#include "platform/http/HttpServer.h"
#include "support/FakePorts.h"
#include "support/HttpClient.h"
#include "support/Records.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

class StreamFixture : public ::testing::Test {
protected:
    StreamFixture();
    ~StreamFixture() override;

    std::uint16_t Port() const { return server.Port(); }

    // Feeds one answer packet holding the records to the dispatcher, as the main thread does.
    void Dispatch(std::initializer_list<std::string_view> records);

    // Waits until the record of the predicate exists and waits for a part (Waiting set).
    template <class Record, class Pred>
    bool WaitWaiting(SessionTable<Record>& table, Pred pred,
                     std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                LockGuard guard(table.Lock());
                auto r = table.FindLocked(pred);
                if (r && r->Waiting)
                    return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // The thread ids the handler ran with, in order of arrival.
    std::vector<std::int32_t> HandlerIds() const;
    std::vector<std::int32_t> DisconnectIds() const;

    static constexpr std::uint8_t kAccountKey = 0x5C;

    TempDir dir;
    ManualClock clock{LocalDateTime{2024, 3, 5, 13, 45, 7}};
    Settings settings{dir.Path()};
    Protocol log{dir.Path(), clock, 0xA3};
    ClientRegistry connections{[](unsigned, const std::string&) {}};
    SessionTables tables;
    Gate disconnectLock{"DisconnectLock"};
    DiagEcho echo;
    RecordingLink link;
    RecordingMainWindow main;
    Gateway gateway{dir.Path(),     settings, log,  clock, connections, tables,
                    disconnectLock, echo,     link, main,  kAccountKey};
    NumericCommandOptions options{200ms};
    Dispatcher dispatcher{connections, tables, echo};
    std::atomic<int> archiveEmptyCalls{0};
    http::HttpServer server;

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> handlerIds_, disconnectIds_;
};

// A small real JPEG picture.
const Bytes& TinyJpeg();
// Answer records of the streaming commands.
Bytes LiveFrameRecord(std::uint32_t camNumber, char tag = 'a');
Bytes ArchiveFrameRecord(std::uint32_t id, std::uint32_t frameKind, std::string_view picture);
Bytes SoundRecord(std::uint32_t micNumber, std::string_view sound);
Bytes JournalRecord(std::uint32_t id, std::string_view text);
Bytes StateRecord(char tag);

} // namespace pellmar::test
