// Ending the gateways and starting the one beside the helper.
#include "restart/ProcessKiller.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <thread>
#include <unistd.h>

#include "platform/AppCheck.h"
#include "platform/ProgramDir.h"
#include "platform/ServiceManager.h"
#include "platform/ShellOpen.h"
#include "platform/ShippedNames.h"

namespace pellmar {
namespace {

constexpr int kClientWidth = 203;
constexpr int kClientHeight = 78;

} // namespace

bool IsGatewayProcess(const ProcessEntry& process) {
    return MatchesWholeName(process.fileName, kGatewayFileName) ||
           MatchesWholeName(process.exePath, kGatewayFileName);
}

std::size_t EndGateways(pid_t self) {
    const auto processes = ListProcesses();
    if (!processes)
        return 0;
    std::size_t ended = 0;
    for (const auto& process : *processes) {
        if (process.pid == self || !IsGatewayProcess(process))
            continue;
        if (TerminateProcess(process.pid)) {
            ++ended;
            std::cerr << "Tamblo: ended process " << process.pid << " (" << process.exePath
                      << ")\n";
        }
    }
    return ended;
}

TForm1::TForm1() {
    setWindowTitle("Tamblo");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kClientWidth, kClientHeight);
    FormCreate();
}

void TForm1::FormCreate() {
    EndGateways(::getpid());
    if (UnderServiceManager()) {
        // The ended gateway was the service's; the service manager starts it again after its
        // own pause. A gateway started here would be a second copy.
        std::cerr << "Tamblo: the service manager starts the gateway again\n";
    } else {
        std::this_thread::sleep_for(kRestartPause);
        const auto gateway = ProgramDir() / kGatewayFileName;
        if (!ShellOpen(gateway))
            std::cerr << "Tamblo: cannot start " << gateway.string() << "\n";
    }
    // The message loop ends as soon as it runs.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

} // namespace pellmar
