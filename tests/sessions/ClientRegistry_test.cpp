/*
 * Checks the connection registry: it keeps one entry per address and user pair in insertion order,
 * logs one line per removed entry through its callback, matches the administrator name and the
 * address exactly, and clears from the newest entry back.
 */
#include "gateway/sessions/ClientRegistry.h"

#include <gtest/gtest.h>

using namespace pellmar;

namespace {
struct RegistryFixture : ::testing::Test {
    std::vector<std::string> lines;
    // The callback asserts that every log line comes with kind 0 and keeps the text for the tests
    // to read.
    ClientRegistry reg{[this](unsigned kind, const std::string& t) {
        EXPECT_EQ(kind, 0u);
        lines.push_back(t);
    }};
};
} // namespace

TEST_F(RegistryFixture, OnePairOneEntryAndRemovalLogsEachEntry) {
    reg.AddConnection("10.0.0.1", "bob");
    // Repeating the same address and name adds nothing, so these four adds leave three entries.
    reg.AddConnection("10.0.0.1", "bob");
    reg.AddConnection("10.0.0.1", "eve");
    reg.AddConnection("10.0.0.2", "bob");
    EXPECT_EQ(reg.Snapshot().size(), 3u);
    reg.RemoveConnection("10.0.0.1", "bob");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Пользователь с адресом 10.0.0.1, вошедший под именем bob, завершил "
                        "сеанс и вышел из системы.");
    // Snapshot keeps insertion order, so eve's entry comes before the one for 10.0.0.2.
    auto rest = reg.Snapshot();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]->UserName, "eve");
    EXPECT_EQ(rest[1]->Address, "10.0.0.2");
    // Removing a pair that is not registered logs nothing.
    reg.RemoveConnection("10.0.0.9", "nobody");
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(RegistryFixture, AdministratorIsRecognisedExactly) {
    reg.AddConnection("10.0.0.1", "Administrator");
    EXPECT_FALSE(reg.IsAdministratorAddress("10.0.0.1"));
    reg.AddConnection("10.0.0.1", "administrator");
    EXPECT_TRUE(reg.IsAdministratorAddress("10.0.0.1"));
    EXPECT_FALSE(reg.IsAdministratorAddress("10.0.0.10"));
}

TEST_F(RegistryFixture, LastEntryOfAnAddressNamesTheUser) {
    EXPECT_EQ(reg.UserNameByAddress("10.0.0.1"), "");
    reg.AddConnection("10.0.0.1", "administrator");
    reg.AddConnection("10.0.0.1", "AutoStateRequest");
    // With two entries on one address, the one added later names the user.
    EXPECT_EQ(reg.UserNameByAddress("10.0.0.1"), "AutoStateRequest");
}

TEST_F(RegistryFixture, ClearRemovesFromTheLastEntry) {
    reg.AddConnection("a", "1");
    reg.AddConnection("b", "2");
    reg.AddConnection("c", "3");
    auto held = reg.Snapshot().front();
    held->Answer.Waiting = true;
    reg.Clear();
    EXPECT_TRUE(reg.Snapshot().empty());
    ASSERT_EQ(lines.size(), 3u);
    // Removal runs from the newest entry: c is logged first and a last.
    EXPECT_NE(lines[0].find("адресом c,"), std::string::npos);
    EXPECT_NE(lines[2].find("адресом a,"), std::string::npos);
    EXPECT_FALSE(held->Answer.Waiting); // a removed entry no longer accepts hand-overs
}
