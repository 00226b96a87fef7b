// Entry point of the updater: wait for the gateway beside it to end, put the waiting files
// in place, start the gateway again. What it does goes to standard error.
//
// Under a service manager the updater lives in the gateway's service. When the gateway has
// ended, the manager signals (SIGTERM) everything left of the service and waits until it is
// gone before it starts the gateway again: the updater ignores that signal, so the new
// gateway starts only after every waiting file is in place, and it starts no gateway itself.
// (The gateway starts it with SIGTERM blocked, see ShellOpen, so the signal cannot arrive
// before it is ignored.)
#include <csignal>
#include <iostream>

#include "platform/ProgramDir.h"
#include "platform/ServiceManager.h"
#include "platform/ShellOpen.h"
#include "platform/ShippedNames.h"
#include "tools/quendal/Updater.h"

namespace {

constexpr std::chrono::seconds kGatewayEndTimeout{30};

void Log(const std::string& line) {
    std::cerr << "Quendal: " << line << std::endl;
}

} // namespace

int main() {
    // Started detached by a gateway that is about to end: a closed standard error must not
    // end the update half way.
    std::signal(SIGPIPE, SIG_IGN);
    using namespace pellmar;
    const bool service = UnderServiceManager();
    if (service) {
        std::signal(SIGTERM, SIG_IGN);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_UNBLOCK, &term, nullptr); // one pending meanwhile is dropped
    }
    const auto dir = ProgramDir();
    Log("waiting for the gateway in " + dir.string() + " to end");
    if (!WaitForGatewayEnd(dir, kGatewayEndTimeout))
        Log("the gateway still runs; putting the files in place all the same");
    const auto outcome = PutWaitingFilesInPlace(dir, Log);
    Log(std::to_string(outcome.replaced) + " file(s) replaced, " + std::to_string(outcome.failed) +
        " failed");
    if (service) {
        Log("the service manager starts the gateway again");
        return outcome.failed == 0 ? 0 : 1;
    }
    const auto gateway = dir / kGatewayFileName;
    if (!ShellOpen(gateway)) {
        Log("cannot start " + gateway.string());
        return 1;
    }
    Log("started " + gateway.string());
    return outcome.failed == 0 ? 0 : 1;
}
