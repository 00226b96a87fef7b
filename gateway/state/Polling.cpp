/*
 * Builds each timer's packets from a copy of its table, taken under that table's lock, then hands
 * them to the link one by one, so no table lock is held while the link is called.
 */
#include "gateway/state/Polling.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/ArchiveTime.h"

#include <mutex>
#include <vector>

namespace pellmar {

bool SendArchiveKeepAlives(SessionTables& tables, LinkPort& link, const Clock& clock) {
    // Taken once, so every keep-alive of one tick carries the same time of day.
    const ArchiveMoment moment = ZeroDateMoment(clock.Now());
    std::vector<Bytes> requests;
    {
        LockGuard guard(tables.ArchiveUsers.Lock());
        tables.ArchiveUsers.ForEachLocked([&](const ArchiveUser& r) {
            requests.push_back(BuildArchiveRequest(
                r.ThreadId,
                ArchiveRequest{static_cast<std::uint32_t>(r.Id), r.CamNumber, kKeepAliveSpeed,
                               moment.year, moment.month, moment.day, moment.hour, moment.minute,
                               moment.second, r.Fast ? kFastKeepAliveAction : kKeepAliveAction,
                               static_cast<std::uint32_t>(r.System)}));
        });
    }
    for (const auto& request : requests)
        link.SendPacket(request);
    // The tick reports false only when ArchiveUsers was empty at the moment it was read.
    return !requests.empty();
}

bool PollMediaRequests(SessionTables& tables, LinkPort& link) {
    std::vector<Bytes> cameras;
    {
        LockGuard guard(tables.CamUsers.Lock());
        tables.CamUsers.ForEachLocked([&](const CamUser& r) {
            cameras.push_back(BuildLiveVideoRequest(r.ThreadId, r.CamNumber));
        });
    }
    for (const auto& request : cameras)
        link.SendPacket(request);
    // The sound table is read only after every camera packet has gone out, so a listener added in
    // the meantime is already polled on this tick.
    std::vector<Bytes> microphones;
    {
        LockGuard guard(tables.SoundUsers.Lock());
        tables.SoundUsers.ForEachLocked([&](const SoundUser& r) {
            microphones.push_back(BuildLiveSoundRequest(r.ThreadId, r.MicNumber));
        });
    }
    for (const auto& request : microphones)
        link.SendPacket(request);
    return !cameras.empty() || !microphones.empty();
}

} // namespace pellmar
