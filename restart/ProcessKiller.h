// The restart helper's window and its work. The gateway's administrative restart starts
// Tamblo.exe from its own directory; the helper ends every running gateway (the caller
// included), waits a second, starts Pellmar.exe from its own directory and ends itself.
// Under a service manager (the gateway runs as a systemd service) it starts nothing: the
// manager starts the ended gateway again. Everything happens while the window is being
// created; it needs no display.
#pragma once
#include <QDialog>

#include <chrono>
#include <cstddef>
#include <sys/types.h>

#include "platform/ProcessList.h"

namespace pellmar {

// A process is a gateway when the file name of its executable, or the whole path as
// reported, is "Pellmar.exe" in any letter case (the whole name, never a prefix).
bool IsGatewayProcess(const ProcessEntry& process);

// Ends every running gateway but the process self; failures (gone meanwhile, no right) are
// ignored. Returns how many were ended.
std::size_t EndGateways(pid_t self);

inline constexpr std::chrono::milliseconds kRestartPause{1000};

// `TForm1`: caption "Tamblo", dialog border without title-bar buttons, client area 203 x 78.
class TForm1 : public QDialog {
public:
    TForm1();

private:
    // Ends the gateways, waits kRestartPause, starts the gateway beside the helper (not
    // under a service manager) and asks the application to end.
    void FormCreate();
};

} // namespace pellmar
