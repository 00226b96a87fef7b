#include "gateway/web/numeric/ForwardedCommands.h"

#include "gateway/wire/Requests.h"
#include "gateway/accounts/Accounts.h"

#include <mutex>
#include <stdexcept>

namespace pellmar {

void RunForwardedCommand(Gateway& gateway, std::uint16_t command, std::int32_t threadId,
                         const std::string& address, http::Response& response,
                         std::chrono::milliseconds answerWait) {
    auto& registry = gateway.connections;
    const std::string userName = registry.UserNameByAddress(address);
    ClientRegistry::Ptr entry;
    std::shared_ptr<ManualResetEvent> signal;
    {
        LockGuard guard(registry.Lock());
        entry = registry.FindByThreadLocked(threadId);
        if (!entry)
            entry = registry.FirstLocked();
        if (entry) {
            entry->Answer.Waiting = true;
            entry->ThreadId = threadId;
            signal = entry->Answer.Signal;
        }
    }
    gateway.link.SendPacket(BuildRequest(command, threadId));

    bool answered = false;
    Bytes body;
    if (entry) {
        signal->WaitFor(answerWait);
        // Decided under the lock, where the dispatcher fills the slot: an answer that came
        // just after the wait is taken rather than left behind with its signal cleared.
        LockGuard guard(registry.Lock());
        answered = signal->IsSet();
        if (answered)
            body = entry->Answer.ReadyStream.Joined(); // the slot keeps it; the dispatcher replaces it
        else
            entry->Answer.Waiting = true; // a late answer stays for the entry's next request
        signal->Reset();
    }
    response.contentLength = body.size();
    if (answered && userName == kAdministratorName)
        response.extraLines.emplace_back(kAdminLine);
    response.WriteHeader();
    if (!body.empty())
        response.Write(body);
}

std::optional<int> RightOfControlCommand(std::uint16_t command) {
    switch (command) {
    case 5:
        return 0;
    case 6:
        return 1;
    case 8:
        return 2;
    default:
        return std::nullopt;
    }
}

std::int32_t ControlRights(const Gateway& gateway, const std::string& userName,
                           std::uint16_t command) {
    const auto which = RightOfControlCommand(command);
    if (!which)
        return 0;
    try {
        return ReadRight(AccountFileName(gateway.programDir, userName), *which);
    } catch (const std::invalid_argument&) {
        return 0; // a name that cannot be part of a file name has no account
    }
}

void RunControlCommand(Gateway& gateway, std::uint16_t command, std::int32_t threadId,
                       const std::string& address, const RequestParams& params,
                       http::Response& response) {
    const std::string userName = gateway.connections.UserNameByAddress(address);
    const std::int32_t rights = ControlRights(gateway, userName, command);
    const auto number = params.NonNegative("Number", false);
    const auto action = params.NonNegative("Action", false);
    if (number && action)
        gateway.link.SendPacket(BuildControlRequest(command, threadId, *number, *action, rights));
    response.WriteHeader();
}

} // namespace pellmar
