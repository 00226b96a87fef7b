// The gateway's state as the diagnostics window sees it, set directly by the tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gateway/state/DiagText.h"

namespace pellmar::test {

// Each override returns its public field as it stands, so a test changes what the diagnostics
// window sees by assigning the field before the window reads it.
class FakeDiagSource : public DiagSource {
public:
    bool linkOpen = false;
    std::uint16_t linkPort = 0;
    bool webListening = false;
    std::uint16_t webPort = 0;
    std::vector<std::int32_t> threadIds;
    // The registry is built with a callback that ignores both of its arguments.
    ClientRegistry registry{[](unsigned, const std::string&) {}};
    SessionTables tables;
    DiagEcho echo;
    // Set only by Tables(). It is atomic, so a test can read it without a data race while another
    // thread calls Tables().
    std::atomic<bool> tablesAsked{false};

    bool LinkOpen() override { return linkOpen; }
    std::uint16_t LinkPort() override { return linkPort; }
    bool WebListening() override { return webListening; }
    std::uint16_t WebPort() override { return webPort; }
    // Returns the vector by value, so callers get a copy of threadIds.
    std::vector<std::int32_t> WebThreadIds() override { return threadIds; }
    ClientRegistry& Registry() override { return registry; }
    // Marks that the tables were asked for before returning them, so a test can check whether
    // Tables() was called.
    SessionTables& Tables() override {
        tablesAsked = true;
        return tables;
    }
    DiagEcho& Echo() override { return echo; }

    // Two users, and entries in every session table.
    void Populate() {
        registry.AddConnection("192.168.1.20", "administrator");
        registry.AddConnection("10.0.0.7", "operator");
        tables.AddCamUser(5, 3);
        tables.AddCamUser(6, 12);
        tables.AddArchiveUser(-812345, 9, 4, 1);
        tables.AddSoundUser(11, 2);
        tables.AddProtocolUser(4000000000u, 12, 7);
    }
};

} // namespace pellmar::test
