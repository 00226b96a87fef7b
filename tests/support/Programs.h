// Programs a test starts (the gateway, its restart helper and updater, a namespace holding
// them) run as on a desktop without a display, and never outlive the test program.
#pragma once
#include <QProcess>
#include <QProcessEnvironment>

namespace pellmar::test {

// The test's environment without a display (the programs choose the offscreen platform by
// themselves) and with the tests' leak suppressions.
QProcessEnvironment ProgramEnvironment();

// Readies `process` to start a program: that environment, "/" as the working directory, the
// channel mode, and SIGKILL to the child should the test program die.
void PrepareProgram(QProcess& process,
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);

} // namespace pellmar::test
