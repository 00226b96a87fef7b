// Test bench of the numeric commands: a Gateway over real tables, a real client registry and
// event log in a temporary program directory, a fake link that records every request sent,
// a fake main window that counts timer starts, and an HttpServer on 127.0.0.1 whose handler
// runs RunNumericCommand and whose disconnect handler runs ServerDisconnect. The test thread
// plays the main thread: it feeds answers through the real Dispatcher.
//
// StreamClient is a raw TCP client that keeps reading an endless response.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/settings/Settings.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/wire/Requests.h"
#include "gateway/log/Protocol.h"
#include "gateway/web/numeric/Commands.h"
#include "platform/Clock.h"
#include "platform/http/HttpServer.h"
#include "support/TempDir.h"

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

// One request as the fake link received it.
struct SentRequest {
    std::uint16_t command = 0;
    std::int32_t requester = 0;
    std::vector<std::uint32_t> fields; // the payload's 4-byte fields in order
};

// Decodes a built request (seals a copy and reads it back); fails the test when malformed.
SentRequest DecodeRequest(const Bytes& built);

class FakeLink : public LinkPort {
public:
    void SendPacket(const Bytes& built) override;
    void SendChunkPacket(std::uint16_t, std::uint32_t, std::string_view) override {}

    std::vector<SentRequest> Sent() const;
    // Waits until at least `count` requests were sent; false after `limit`.
    bool WaitSent(std::size_t count, std::chrono::milliseconds limit = 10s) const;
    // While held, SendPacket blocks (the sending thread waits) until Release.
    void Hold();
    void Release();
    // Waits until a sender is blocked in SendPacket.
    bool WaitHeldSender(std::chrono::milliseconds limit = 10s);
    void Clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SentRequest> sent_;
    bool hold_ = false;
    int heldSenders_ = 0;
};

class FakeMain : public MainWindowPort {
public:
    std::string ObjectNameText() override { return {}; }
    std::string VeltorAddressText() override { return {}; }
    bool LinkUp() override { return false; }
    bool ConnectionCheckRunning() override { return false; }
    void StartPageAddressChange(const std::string&) override {}
    void AdminAddressChange(const std::string&) override {}
    void StartPollingTimer() override { ++pollingStarts; }
    void StartArchiveUsersTimer() override { ++archiveStarts; }
    void EnterRestartMode() override {}
    void RemoveTrayIcon() override {}

    std::atomic<int> pollingStarts{0};
    std::atomic<int> archiveStarts{0};
};

// A raw client: connects to 127.0.0.1:port, sends the request and reads in the background.
class StreamClient {
public:
    StreamClient(std::uint16_t port, const std::string& request);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Waits until what has arrived contains `needle`.
    bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = 10s);
    // Waits until the header block and at least `bytes` of body have arrived.
    bool WaitBody(std::size_t bytes, std::chrono::milliseconds limit = 10s);
    // Waits until the server has closed the connection.
    bool WaitClosed(std::chrono::milliseconds limit = 10s);

    std::string Received() const;
    std::string Head() const; // the header block up to and with its blank line
    std::string Body() const; // everything after it
    void Close();             // the client goes away

private:
    void ReadLoop();

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool closed_ = false;
    std::thread reader_;
};

// "GET /<path>" with the given header lines (each "Name: value").
std::string GetRequest(std::string_view path, const std::vector<std::string>& lines = {});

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

    // Waits until `condition` holds.
    template <class F> static bool Eventually(F condition, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return condition();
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
    FakeLink link;
    FakeMain main;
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

// Answer records, field by field.
class RecordBuilder {
public:
    RecordBuilder(std::uint16_t command, std::int32_t requester) {
        PutU16(bytes_, command);
        PutU32(bytes_, static_cast<std::uint32_t>(requester));
    }
    RecordBuilder& U32(std::uint32_t v) {
        PutU32(bytes_, v);
        return *this;
    }
    RecordBuilder& Opaque(std::size_t n, char fill = 'x') {
        bytes_.append(n, fill);
        return *this;
    }
    RecordBuilder& Block(std::string_view content) {
        PutU32(bytes_, static_cast<std::uint32_t>(content.size()));
        bytes_.append(content);
        return *this;
    }
    const Bytes& Get() const { return bytes_; }
    operator std::string_view() const { return bytes_; }

private:
    Bytes bytes_;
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
