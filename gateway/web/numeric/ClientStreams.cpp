#include "gateway/web/numeric/ClientStreams.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"

#include <algorithm>
#include <mutex>

namespace pellmar {
namespace {

bool Present(ClientRegistry& registry, const ClientRegistry::Ptr& entry) {
    const auto& entries = registry.EntriesLocked();
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The entry of the address, else the first of the registry; only with the registry's lock.
ClientRegistry::Ptr EntryOf(ClientRegistry& registry, const std::string& address) {
    if (auto entry = registry.FindByAddressLocked(address))
        return entry;
    return registry.EntriesLocked().empty() ? nullptr : registry.EntriesLocked().front();
}

// Command 12's loop: no lock before the wait; on the signal the entry is looked up again and
// its answer slot, which the dispatcher replaces with every part, is written whole.
[[noreturn]] void AnswerStreamLoop(ClientRegistry& registry, ClientRegistry::Ptr entry,
                                   const std::string& address, std::int32_t threadId,
                                   const ClientWrite& write) {
    if (!entry)
        IdleStream(write);
    const auto signal = entry->AnswerSignal;
    for (;;) {
        if (!signal->WaitFor(kStreamWait)) {
            write(kIdleMark);
            continue;
        }
        Bytes body;
        {
            auto guard = LockInSteps(registry.Lock());
            if (!Present(registry, entry))
                break;
            // The entry of the address takes this thread again, so that the dispatcher keeps
            // delivering here; an entry used only as the registry's first is left as it is.
            if (registry.FindByAddressLocked(address) == entry)
                entry->ThreadId = threadId;
            entry->AnswerWaiting = false;
            body = entry->AnswerStream;
        }
        if (!body.empty())
            write(body);
        auto guard = LockInSteps(registry.Lock());
        entry->AnswerWaiting = true;
        signal->Reset();
    }
    entry.reset();
    IdleStream(write);
}

// Command 18's loop: the entry is looked up under the lock each pass, the flag stays set
// while idle, and the state slot is written whole (the dispatcher empties it before each
// hand-over); notices that came while the client was busy wait in the backlog.
[[noreturn]] void StateStreamLoop(ClientRegistry& registry, ClientRegistry::Ptr entry,
                                  const ClientWrite& write) {
    if (!entry)
        IdleStream(write);
    for (;;) {
        std::shared_ptr<ManualResetEvent> signal;
        {
            auto guard = LockInSteps(registry.Lock());
            if (!Present(registry, entry))
                break;
            signal = entry->StateSignal;
        }
        const bool handedOver = signal->WaitFor(kStreamWait);
        Bytes body;
        {
            auto guard = LockInSteps(registry.Lock());
            if (handedOver) {
                entry->StateWaiting = false;
                body = entry->StateStream;
            } else if (entry->StateBacklogCount > 0) {
                body.swap(entry->StateBacklogStream);
                entry->StateBacklogCount = 0;
            }
        }
        if (handedOver) {
            if (!body.empty())
                write(body);
            auto guard = LockInSteps(registry.Lock());
            entry->StateWaiting = true;
            signal->Reset();
        } else {
            write(body.empty() ? kIdleMark : std::string_view(body));
        }
    }
    entry.reset();
    IdleStream(write);
}

} // namespace

void RunAnswerStream(Gateway& gateway, std::int32_t threadId, const std::string& address,
                     const RequestParams& params, http::Response& response) {
    auto& registry = gateway.connections;
    const std::uint32_t number = params.NonNegative("Number", false).value_or(1);
    ClientRegistry::Ptr entry;
    {
        std::lock_guard guard(registry.Lock());
        entry = registry.FindByAddressLocked(address);
        if (entry)
            entry->ThreadId = threadId;
        else if (!registry.EntriesLocked().empty())
            entry = registry.EntriesLocked().front();
    }
    PrepareStreamHeader(response);
    response.WriteHeader();
    if (entry) {
        std::lock_guard guard(registry.Lock());
        entry->AnswerWaiting = true;
    }
    gateway.link.SendPacket(BuildAnswerStreamRequest(threadId, number));
    AnswerStreamLoop(registry, std::move(entry), address, threadId, WriterOf(response));
}

void RunStateStream(Gateway& gateway, std::int32_t threadId, const std::string& address,
                    const RequestParams& params, http::Response& response) {
    auto& registry = gateway.connections;
    if (params.Has("AutoStateRequest"))
        registry.AddConnection(address, std::string(kAutoStateUser));
    ClientRegistry::Ptr entry;
    {
        std::lock_guard guard(registry.Lock());
        entry = EntryOf(registry, address);
    }
    PrepareStreamHeader(response);
    response.WriteHeader();
    if (entry) {
        std::lock_guard guard(registry.Lock());
        entry->StateWaiting = true;
    }
    gateway.link.SendPacket(BuildRequest(kStateStreamCommand, threadId));
    StateStreamLoop(registry, std::move(entry), WriterOf(response));
}

} // namespace pellmar
