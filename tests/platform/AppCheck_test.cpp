/*
 * Tests how running processes are found by name: the prefix and whole-name matchers, the count
 * over a given process list and the count of real processes started for the test. Matching folds
 * the case of Latin letters, a process name may carry text after the wanted name, and counts stop
 * at 255.
 */
#include "platform/AppCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "SleeperHelpers.h"

using namespace pellmar;
using pellmar::test::Sleepers;

// A name longer than the wanted one, as in "pellmar.exe.old", still matches as a prefix but not as
// a whole name; extra text in front never matches.
TEST(AppCheck, NameMatching) {
    struct Case {
        const char* process;
        const char* name;
        bool prefix;
        bool whole;
    } cases[] = {
        {"Pellmar.exe", "Pellmar.exe", true, true},
        {"PELLMAR.EXE", "Pellmar.exe", true, true},
        {"pellmar.exe.old", "Pellmar.exe", true, false},
        {"Pellmar.exe~", "Pellmar.exe", true, false},
        {"OldPellmar.exe", "Pellmar.exe", false, false},
        {"Pellmar", "Pellmar.exe", false, false},
        {"Pellmar.ex", "Pellmar.exe", false, false},
        {"", "Pellmar.exe", false, false},
        {"Tamblo.exe", "Pellmar.exe", false, false},
        {"\xD0\x9F.exe", "\xD0\xBF.exe", false, false}, // only Latin letters fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchesNamePrefix(c.process, c.name), c.prefix) << c.process;
        EXPECT_EQ(MatchesWholeName(c.process, c.name), c.whole) << c.process;
    }
}

// With no process list at all, the count is 2; 300 matching entries give 255, and an empty list
// gives 0.
TEST(AppCheck, CountsSaturateAndMissingListCountsAsRunning) {
    EXPECT_EQ(CountInstances("Pellmar.exe", std::nullopt), 2);
    std::vector<ProcessEntry> many(300, ProcessEntry{1, "/x/Pellmar.exe", "Pellmar.exe"});
    many.push_back({2, "/x/other", "other"});
    EXPECT_EQ(CountInstances("pellmar.EXE", many), 255);
    EXPECT_EQ(CountInstances("other", many), 1);
    EXPECT_EQ(CountInstances("Pellmar.exe", std::vector<ProcessEntry>{}), 0);
}

// The name is built from this process id, so processes that other tests start cannot match it.
TEST(AppCheck, CountsRunningProcessesByFileNamePrefix) {
    // A name of this test run only, so that gateways other tests start do not count.
    const std::string name = "Pmt" + std::to_string(::getpid()) + ".exe";
    Sleepers sleepers;
    EXPECT_EQ(CountInstances(name), 0);
    sleepers.Start(name + ".old");
    sleepers.Start("pmt" + std::to_string(::getpid()) + ".EXE");
    sleepers.Start("Old" + name);
    // The ".old" copy and the upper-case copy count, but the name with "Old" in front does not,
    // which gives 2.
    EXPECT_EQ(CountInstances(name), 2);
    // The test program itself counts under its own name.
    EXPECT_GE(CountInstances(std::filesystem::read_symlink("/proc/self/exe").filename().string()),
              1);
}
