// The restart helper as a real process. It ends gateways by name all over the machine, so
// every scenario runs in a pid namespace of its own: the helper sees only the processes of
// the scenario, and all of them end with it.
#include <gtest/gtest.h>

#include "ProcessHelpers.h"
#include "support/TempDir.h"

using namespace pellmar::test;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = PELLMAR_BIN_DIR;

// Copies of sleep running under the given names, then the helper (its standard error in
// $work/helper.err, its exit status and running time reported), then a wait for the marker
// file when one is given.
std::string HelperBody(const std::vector<std::pair<std::string, fs::path>>& running,
                       const fs::path& helper, const fs::path& marker = {}) {
    std::string body;
    for (const auto& [name, program] : running) {
        CopyExecutable("/bin/sleep", program);
        body += "start " + name + " " + ShellQuoted(fs::canonical(program)) + "\n";
    }
    body += WithPaths(R"sh(
t0=$(date +%s%N)
@HELPER@ 2> "$work/helper.err"
report helper-status $?
t1=$(date +%s%N)
report helper-ms $(( (t1 - t0) / 1000000 ))
)sh",
                      {{"HELPER", helper}});
    if (!marker.empty())
        body += WithPaths("wait_for_file @MARKER@\n", {{"MARKER", marker}});
    return body;
}

} // namespace

TEST(Tamblo, EndsEveryGatewayAndStartsTheOneBesideIt) {
    PidNamespaceScenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine; the helper would end every gateway";
    TempDir helperDir, otherDir, upperDir, markerDir;
    const auto marker = markerDir / "gateway-started";
    CopyExecutable(kBin / "Tamblo.exe", helperDir / "Tamblo.exe");
    // The gateway beside the helper records how it was started.
    WriteStartRecorder(helperDir / "Pellmar.exe", marker);

    auto report = scenario.Run(HelperBody({{"other-directory", otherDir / "Pellmar.exe"},
                                           {"upper-case", upperDir / "PELLMAR.EXE"},
                                           {"name-prefix", helperDir / "pellmar.exe.old"},
                                           {"name-suffix", helperDir / "OldPellmar.exe"}},
                                          helperDir / "Tamblo.exe", marker));
    const std::string err = scenario.ReadWorkFile("helper.err");
    EXPECT_EQ(report["helper-status"], "0") << err;
    EXPECT_EQ(report["other-directory"], "ended");
    EXPECT_EQ(report["upper-case"], "ended");
    EXPECT_EQ(report["name-prefix"], "running") << "the whole name must match";
    EXPECT_EQ(report["name-suffix"], "running") << "the whole name must match";
    EXPECT_GE(std::atoi(report["helper-ms"].c_str()), 1000)
        << "the gateway starts after a second's pause";
    // Only the gateway of the helper's directory is started again, without arguments.
    EXPECT_EQ(TempDir::ReadFile(marker),
              fs::canonical(helperDir.Path()).string() + "/Pellmar.exe 0\n")
        << err;
}

TEST(Tamblo, NeverEndsItselfAndEndsQuietlyWithoutAGateway) {
    PidNamespaceScenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine; the helper would end every gateway";
    TempDir helperDir, otherDir;
    // The helper under a gateway's name, with no gateway beside it.
    CopyExecutable(kBin / "Tamblo.exe", helperDir / "pellmar.exe");

    auto report = scenario.Run(
        HelperBody({{"gateway", otherDir / "Pellmar.exe"}}, helperDir / "pellmar.exe"));
    const std::string err = scenario.ReadWorkFile("helper.err");
    EXPECT_EQ(report["helper-status"], "0") << "ended by a signal? " << err;
    EXPECT_EQ(report["gateway"], "ended");
    EXPECT_NE(err.find("cannot start"), std::string::npos) << err;
}

// Under a service manager the ended gateway is the service's: the manager starts it again,
// so the helper ends the gateways as always but neither pauses nor starts one itself.
TEST(Tamblo, UnderAServiceManagerEndsTheGatewaysAndLeavesTheNewStartToIt) {
    PidNamespaceScenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine; the helper would end every gateway";
    TempDir helperDir, otherDir, markerDir;
    const auto marker = markerDir / "gateway-started";
    CopyExecutable(kBin / "Tamblo.exe", helperDir / "Tamblo.exe");
    WriteStartRecorder(helperDir / "Pellmar.exe", marker);
    CopyExecutable("/bin/sleep", otherDir / "Pellmar.exe");

    // The helper as the gateway of a notify service starts it: with the service's variables.
    // A gateway it started would have written the marker within the two seconds after.
    auto report = scenario.Run(WithPaths(R"sh(
start gateway @GATEWAY@
INVOCATION_ID=8f3c2a0e5b7d4c19a6e1f0b2c3d4e5f6 NOTIFY_SOCKET="$work/notify" @HELPER@ 2> "$work/helper.err"
report helper-status $?
sleep 2
if [ -e @MARKER@ ]; then report started yes; else report started no; fi
)sh",
                                         {{"GATEWAY", fs::canonical(otherDir / "Pellmar.exe")},
                                          {"HELPER", helperDir / "Tamblo.exe"},
                                          {"MARKER", marker}}));
    const std::string err = scenario.ReadWorkFile("helper.err");
    EXPECT_EQ(report["helper-status"], "0") << err;
    EXPECT_EQ(report["gateway"], "ended") << err;
    EXPECT_EQ(report["started"], "no") << err;
    EXPECT_NE(err.find("the service manager starts the gateway again"), std::string::npos) << err;
}
