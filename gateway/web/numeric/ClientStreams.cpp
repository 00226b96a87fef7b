#include "gateway/web/numeric/ClientStreams.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"

#include <memory>
#include <mutex>

namespace pellmar {
namespace {

// The entry of the address, else the first of the registry; only with the registry's lock.
ClientRegistry::Ptr EntryOf(ClientRegistry& registry, const std::string& address)
    REQUIRES(registry.Lock()) {
    if (auto entry = registry.FindByAddressLocked(address))
        return entry;
    return registry.FirstLocked();
}

// One of the entry's slots, keeping the entry alive for as long as the stream holds it.
std::shared_ptr<HandOver> SlotOf(ClientRegistry::Ptr entry, HandOver Connection::*slot) {
    if (!entry)
        return nullptr;
    HandOver& part = (*entry).*slot;
    return std::shared_ptr<HandOver>(std::move(entry), &part);
}

// The stream over one of the entry's slots, for as long as the entry stays in the registry.
[[noreturn]] void EntryStream(ClientRegistry& registry, ClientRegistry::Ptr entry,
                              HandOver Connection::*slot, StreamRules rules,
                              const ClientWrite& write) {
    const Connection* bound = entry.get();
    rules.sharedSlot = true;
    const auto present = [&registry, bound] {
        registry.Lock().AssertHeld();
        return registry.ContainsLocked(bound);
    };
    HandOverStream(registry.Lock(), SlotOf(std::move(entry), slot), present, rules, write);
}

} // namespace

void RunAnswerStream(Gateway& gateway, std::int32_t threadId, const std::string& address,
                     const RequestParams& params, http::Response& response) {
    auto& registry = gateway.connections;
    const std::uint32_t number = params.NonNegative("Number", false).value_or(1);
    ClientRegistry::Ptr entry;
    {
        LockGuard guard(registry.Lock());
        entry = registry.FindByAddressLocked(address);
        if (entry)
            entry->ThreadId = threadId;
        else
            entry = registry.FirstLocked();
    }
    PrepareStreamHeader(response);
    response.WriteHeader();
    if (entry) {
        LockGuard guard(registry.Lock());
        entry->Answer.Waiting = true;
    }
    gateway.link.SendPacket(BuildAnswerStreamRequest(threadId, number));
    // Each answer is taken only while the entry is still registered; the entry of the address
    // takes this thread again, so that the dispatcher keeps delivering here (an entry used
    // only as the registry's first is left as it is).
    StreamRules rules;
    rules.beforeTake = [&registry, bound = entry.get(), &address, threadId] {
        registry.Lock().AssertHeld();
        if (!registry.ContainsLocked(bound))
            return false;
        if (const auto own = registry.FindByAddressLocked(address); own.get() == bound)
            own->ThreadId = threadId;
        return true;
    };
    EntryStream(registry, std::move(entry), &Connection::Answer, std::move(rules),
                WriterOf(response));
}

void RunStateStream(Gateway& gateway, std::int32_t threadId, const std::string& address,
                    const RequestParams& params, http::Response& response) {
    auto& registry = gateway.connections;
    if (params.Has("AutoStateRequest"))
        registry.AddConnection(address, std::string(kAutoStateUser));
    ClientRegistry::Ptr entry;
    {
        LockGuard guard(registry.Lock());
        entry = EntryOf(registry, address);
    }
    PrepareStreamHeader(response);
    response.WriteHeader();
    if (entry) {
        LockGuard guard(registry.Lock());
        entry->State.Waiting = true;
    }
    gateway.link.SendPacket(BuildRequest(kStateStreamCommand, threadId));
    StreamRules rules;
    rules.countedBacklog = true;
    EntryStream(registry, std::move(entry), &Connection::State, std::move(rules),
                WriterOf(response));
}

} // namespace pellmar
