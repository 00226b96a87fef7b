// The restart helper as a real process. It ends gateways by name all over the machine, so
// every scenario runs in a pid namespace of its own: the helper sees only the processes of
// the scenario, and all of them end with it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/wait.h>

#include "ProcessHelpers.h"
#include "support/TempDir.h"

using namespace pellmar::test;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = PELLMAR_BIN_DIR;

std::string Quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Runs as the first process of the namespace. start NAME PROGRAM runs PROGRAM and waits until
// it has really become PROGRAM; a process that is gone or a zombie has ended.
const char* const kScenarioScript = R"sh(set -u
report=@REPORT@
marker=@MARKER@
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=@SUPPRESSIONS@}"
start() {
    "$2" 600 &
    pid=$!
    i=0
    while [ "$(readlink /proc/$pid/exe)" != "$2" ] && [ $i -lt 1000 ]; do
        sleep 0.01; i=$((i + 1))
    done
    echo "$1 $pid" >> "$report.pids"
}
: > "$report.pids"
@STARTS@
t0=$(date +%s%N)
@HELPER@ 2> "$report.helper"
echo "helper-status $?" >> "$report.part"
t1=$(date +%s%N)
echo "helper-ms $(( (t1 - t0) / 1000000 ))" >> "$report.part"
i=0
while [ -n "$marker" ] && [ ! -e "$marker" ] && [ $i -lt 1000 ]; do
    sleep 0.01; i=$((i + 1))
done
while read name pid; do
    state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -c1)
    if [ -z "$state" ] || [ "$state" = Z ]; then echo "$name ended"; else echo "$name running"; fi
done < "$report.pids" >> "$report.part"
mv "$report.part" "$report"
)sh";

void Substitute(std::string& text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

// Runs the scenario script as the first process of a new pid namespace and returns what it
// wrote to its report: one "name value" line each.
class Scenario {
public:
    Scenario() : prefix_(PidNamespacePrefix()) {}
    bool Possible() const { return prefix_.has_value(); }

    // A copy of sleep under this name runs (and is listed as name) before the helper starts.
    void Running(const std::string& name, const fs::path& program) {
        CopyExecutable("/bin/sleep", program);
        starts_ += "start " + name + " " + Quoted(fs::canonical(program)) + "\n";
    }

    // Starts the helper once the copies run, waits for the marker file (when given) and
    // reports which copies have ended.
    std::map<std::string, std::string> Run(const fs::path& helper, const fs::path& marker = {}) {
        const auto report = work_ / "report";
        std::string script = kScenarioScript;
        Substitute(script, "@REPORT@", Quoted(report));
        Substitute(script, "@SUPPRESSIONS@", PELLMAR_SOURCE_DIR "/tests/support/lsan.supp");
        Substitute(script, "@STARTS@", starts_);
        Substitute(script, "@HELPER@", Quoted(helper));
        Substitute(script, "@MARKER@", marker.empty() ? std::string() : Quoted(marker));
        WriteScript(work_ / "scenario.sh", script);
        std::vector<std::string> argv = *prefix_;
        argv.push_back("/bin/sh");
        argv.push_back((work_ / "scenario.sh").string());
        Children children;
        const pid_t pid = children.Start(argv, work_ / "scenario.log");
        const auto status = children.Wait(pid, std::chrono::seconds(120));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << TempDir::ReadFile(work_ / "scenario.log");
        std::map<std::string, std::string> values;
        std::istringstream lines(TempDir::ReadFile(report));
        std::string name, value;
        while (lines >> name >> value)
            values[name] = value;
        helperErr_ = TempDir::ReadFile(report.string() + ".helper");
        return values;
    }
    const std::string& HelperErr() const { return helperErr_; }

private:
    std::optional<std::vector<std::string>> prefix_;
    TempDir work_;
    std::string starts_;
    std::string helperErr_;
};

} // namespace

TEST(Tamblo, EndsEveryGatewayAndStartsTheOneBesideIt) {
    Scenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine; the helper would end every gateway";
    TempDir helperDir, otherDir, upperDir, markerDir;
    const auto marker = markerDir / "gateway-started";
    CopyExecutable(kBin / "Tamblo.exe", helperDir / "Tamblo.exe");
    // The gateway beside the helper records how it was started.
    WriteScript(helperDir / "Pellmar.exe", "echo \"$0 $#\" > " + Quoted(marker) + ".tmp\nmv " +
                                               Quoted(marker) + ".tmp " + Quoted(marker) + "\n");
    scenario.Running("other-directory", otherDir / "Pellmar.exe");
    scenario.Running("upper-case", upperDir / "PELLMAR.EXE");
    scenario.Running("name-prefix", helperDir / "pellmar.exe.old");
    scenario.Running("name-suffix", helperDir / "OldPellmar.exe");

    auto report = scenario.Run(helperDir / "Tamblo.exe", marker);
    EXPECT_EQ(report["helper-status"], "0") << scenario.HelperErr();
    EXPECT_EQ(report["other-directory"], "ended");
    EXPECT_EQ(report["upper-case"], "ended");
    EXPECT_EQ(report["name-prefix"], "running") << "the whole name must match";
    EXPECT_EQ(report["name-suffix"], "running") << "the whole name must match";
    EXPECT_GE(std::stoi(report["helper-ms"].empty() ? "0" : report["helper-ms"]), 1000)
        << "the gateway starts after a second's pause";
    // Only the gateway of the helper's directory is started again, without arguments.
    EXPECT_EQ(TempDir::ReadFile(marker),
              fs::canonical(helperDir.Path()).string() + "/Pellmar.exe 0\n")
        << scenario.HelperErr();
}

TEST(Tamblo, NeverEndsItselfAndEndsQuietlyWithoutAGateway) {
    Scenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine; the helper would end every gateway";
    TempDir helperDir, otherDir;
    // The helper under a gateway's name, with no gateway beside it.
    CopyExecutable(kBin / "Tamblo.exe", helperDir / "pellmar.exe");
    scenario.Running("gateway", otherDir / "Pellmar.exe");

    auto report = scenario.Run(helperDir / "pellmar.exe");
    EXPECT_EQ(report["helper-status"], "0") << "ended by a signal? " << scenario.HelperErr();
    EXPECT_EQ(report["gateway"], "ended");
    EXPECT_NE(scenario.HelperErr().find("cannot start"), std::string::npos) << scenario.HelperErr();
}
