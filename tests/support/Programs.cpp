/*
 * Readies QProcess children with an environment that has no display and points at the tests' leak
 * suppressions, plus a parent-death signal.
 */
#include "support/Programs.h"

#include <csignal>
#include <sys/prctl.h>

namespace pellmar::test {

QProcessEnvironment ProgramEnvironment() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("LSAN_OPTIONS", "suppressions=" PELLMAR_SOURCE_DIR "/tests/support/lsan.supp");
    return env;
}

void PrepareProgram(QProcess& process, QProcess::ProcessChannelMode channels) {
    process.setProcessEnvironment(ProgramEnvironment());
    process.setWorkingDirectory("/");
    process.setProcessChannelMode(channels);
    // Runs in the child before exec, so the kernel sends SIGKILL to the program if the thread that
    // started it dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace pellmar::test
