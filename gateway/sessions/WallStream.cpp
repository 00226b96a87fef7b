#include "gateway/sessions/WallStream.h"

#include <stdexcept>
#include <thread>

namespace pellmar {

void WallStreamingLoop(SessionTable<CamUser>& table, std::vector<std::shared_ptr<CamUser>> tiles,
                       const ClientWrite& write, std::chrono::milliseconds quiet) {
    using Clock = std::chrono::steady_clock;
    if (tiles.empty())
        throw std::invalid_argument("a wall without tiles");
    const std::shared_ptr<ManualResetEvent> signal = tiles.front()->Signal;
    PartStream body; // kept across passes, so its room is reused
    auto lastWrite = Clock::now();
    for (;;) {
        const auto markDue = lastWrite + quiet;
        signal->WaitUntil(markDue);
        body.clear();
        bool present;
        {
            LockGuard guard(table.Lock(), kStreamWait);
            // Reset under the lock: a picture handed over after this sets the signal again.
            signal->Reset();
            // The wall's records leave the table together (by the connection's ThreadId).
            present = table.ContainsLocked(tiles.front().get());
            if (present)
                for (const auto& tile : tiles) {
                    body.append(tile->ReadyStream);
                    tile->ReadyStream.clear();
                }
        }
        if (!present)
            break;
        if (!body.empty()) {
            write(body);
            lastWrite = Clock::now();
        } else if (Clock::now() >= markDue) {
            write(kIdleMark);
            lastWrite = Clock::now();
        }
    }
    tiles.clear();
    for (;;) {
        std::this_thread::sleep_for(quiet);
        write(kIdleMark);
    }
}

} // namespace pellmar
