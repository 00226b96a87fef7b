// Recording fakes of the two ports a request handler reaches (gateway/web/Gateway.h): the
// link, which records every packet (raw and decoded) and chunk and can hold its senders, and
// the main window, whose state the test sets and whose hand-overs it records by name.
#pragma once
#include "gateway/web/Gateway.h"
#include "platform/Bytes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::test {

// One request as the link received it.
struct SentRequest {
    std::uint16_t command = 0;
    std::int32_t requester = 0;
    std::vector<std::uint32_t> fields; // the payload's 4-byte fields in order
};

// Decodes a built request (seals a copy and reads it back); fails the test when malformed.
SentRequest DecodeRequest(const Bytes& built);

class RecordingLink : public LinkPort {
public:
    struct Chunk {
        std::uint16_t command;
        std::uint32_t chunkCount;
        Bytes bytes;
    };
    void SendPacket(const Bytes& built) override;
    void SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                         std::string_view chunk) override;

    std::vector<Bytes> Packets() const;
    std::vector<SentRequest> Sent() const;
    std::vector<Chunk> Chunks() const;
    // Waits until at least `count` packets were sent; false after `limit`.
    bool WaitSent(std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // While held, SendPacket blocks (the sending thread waits) until Release.
    void Hold();
    void Release();
    // Waits until a sender is blocked in SendPacket.
    bool WaitHeldSender(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> packets_;
    std::vector<SentRequest> sent_;
    std::vector<Chunk> chunks_;
    bool hold_ = false;
    int heldSenders_ = 0;
};

// The main window as connection threads see it: configurable state, recorded hand-overs
// ("StartPageAddressChange 10.0.0.7", "RemoveTrayIcon", ...).
class RecordingMainWindow : public MainWindowPort {
public:
    std::string ObjectNameText() override { return Get(objectName); }
    std::string VeltorAddressText() override { return Get(veltorAddress); }
    bool LinkUp() override { return Get(linkUp); }
    bool ConnectionCheckRunning() override { return Get(connectionCheckRunning); }
    void StartPageAddressChange(const std::string& address) override {
        Record("StartPageAddressChange " + address);
    }
    void AdminAddressChange(const std::string& address) override {
        Record("AdminAddressChange " + address);
    }
    void StartPollingTimer() override { Record("StartPollingTimer"); }
    void StartArchiveUsersTimer() override { Record("StartArchiveUsersTimer"); }
    void EnterRestartMode() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = onRestartMode;
        }
        if (hook)
            hook();
        Record("EnterRestartMode");
    }
    void RemoveTrayIcon() override { Record("RemoveTrayIcon"); }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // How often the operation of that name was called.
    int Count(std::string_view call) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
    }
    template <class T> void Set(T& field, T value) {
        std::lock_guard lock(mutex_);
        field = std::move(value);
    }

    // Fields, changed through Set while a server runs.
    std::string objectName = "Локальная станция";
    std::string veltorAddress = "127.0.0.1";
    bool linkUp = true;
    bool connectionCheckRunning = false;
    std::function<void()> onRestartMode; // runs on the connection thread, before recording

private:
    template <class T> T Get(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace pellmar::test
