// Shared pieces of the dispatcher and media tests: a registry and tables with a dispatcher
// over them, an echo sink that records lines, and a reference CRC-32 computed bit by bit.
#pragma once
#include "gateway/log/DiagEcho.h"
#include "gateway/wire/AnswerFrames.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/sessions/ClientRegistry.h"
#include "support/Records.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace pellmar::test {

// CRC-32, reflected polynomial 0xEDB88320, register from 0, no final inversion.
inline std::uint32_t ReferenceCrc32(std::string_view bytes) {
    std::uint32_t reg = 0;
    for (unsigned char byte : bytes) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

class DispatchFixture : public ::testing::Test {
protected:
    DispatchFixture() {
        echo.SetSink([this](const std::string& line) {
            std::lock_guard lock(echoMutex);
            echoLines.push_back(line);
        });
    }

    // A registry entry with this thread id, its answer slot waiting or not.
    ClientRegistry::Ptr Entry(std::int32_t threadId, bool answerWaiting) {
        const std::string address = "10.0.0." + std::to_string(connections.Snapshot().size() + 1);
        connections.AddConnection(address, "user");
        LockGuard guard(connections.Lock());
        auto entry = connections.FindByAddressLocked(address);
        entry->ThreadId = threadId;
        entry->Answer.Waiting = answerWaiting;
        return entry;
    }

    // Seals the records into one answer packet and dispatches it.
    void Dispatch(std::initializer_list<Bytes> records) {
        Dispatch(std::vector<Bytes>(records));
    }
    void Dispatch(const std::vector<Bytes>& records) {
        Bytes all;
        for (const Bytes& record : records)
            all += record;
        Bytes packet = BuildPacket(all);
        SealPacket(packet);
        dispatcher.DispatchPacket(packet);
        dispatcher.WaitLiveFrames(); // frames ending a packet are delivered on a lane
    }

    std::vector<std::string> EchoLines() {
        std::lock_guard lock(echoMutex);
        return echoLines;
    }

    ClientRegistry connections{[](unsigned, const std::string&) {}};
    SessionTables tables;
    DiagEcho echo;
    Dispatcher dispatcher{connections, tables, echo};

private:
    std::mutex echoMutex;
    std::vector<std::string> echoLines;
};

// Concatenated multipart parts of the records.
inline Bytes Parts(std::initializer_list<std::string_view> records) {
    Bytes out;
    for (std::string_view record : records)
        out += MultipartPart(record);
    return out;
}
inline Bytes PartsOf(const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& record : records)
        out += MultipartPart(record);
    return out;
}

} // namespace pellmar::test
