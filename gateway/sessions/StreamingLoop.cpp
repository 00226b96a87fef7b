/*
 * Sends part streams through ClientWrite, gathering up to 64 pieces per call when a gathering
 * writer exists, and runs the idle loop's timed waits.
 */
#include "gateway/sessions/StreamingLoop.h"

#include <array>

namespace pellmar {

void ClientWrite::operator()(const PartStream& parts) const {
    if (!gather_) {
        for (const auto& part : parts.Parts())
            write_(*part);
        return;
    }
    // Pieces go out in groups, so that no write needs room of its own.
    constexpr std::size_t kGroup = 64;
    // A fixed array of views is used, so 130 parts reach the gathering writer in three calls, with
    // 64, 64 and 2 pieces.
    std::array<std::string_view, kGroup> pieces;
    std::size_t n = 0;
    for (const auto& part : parts.Parts()) {
        pieces[n++] = *part;
        if (n == kGroup) {
            gather_(Pieces(pieces.data(), n));
            n = 0;
        }
    }
    if (n > 0)
        gather_(Pieces(pieces.data(), n));
}

std::chrono::steady_clock::time_point StreamWaitEnd(std::chrono::steady_clock::time_point now) {
    return std::chrono::round<std::chrono::milliseconds>(now + kStreamWait);
}

void IdleStream(const ClientWrite& write) {
    for (;;) {
        std::this_thread::sleep_until(StreamWaitEnd(std::chrono::steady_clock::now()));
        write(kIdleMark);
    }
}

} // namespace pellmar
