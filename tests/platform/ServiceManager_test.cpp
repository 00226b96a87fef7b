// The service manager layer against a recorded notification socket and a journal stream made
// of a plain file: what counts as running under systemd, what reaches the manager, when the
// watchdog is fed and when standard error is the journal.
#include "platform/ServiceManager.h"
#include "support/NotifySocket.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace pellmar;
using namespace std::chrono_literals;

namespace {

// Every variable the tests touch; ServiceEnvironment clears all of them so nothing from the test's
// own environment leaks into a case.
const char* const kVariables[] = {"INVOCATION_ID", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID",
                                  "JOURNAL_STREAM"};
// A well-formed invocation id of 32 lower-case hex digits.
constexpr const char* kInvocationId = "8f3c2a0e5b7d4c19a6e1f0b2c3d4e5f6";

// Sets the service manager's variables for one test and puts the old ones back.
class ServiceEnvironment {
public:
    // Saves and unsets each listed variable first, then sets only those the case gives, so a
    // variable missing from values is unset for the test.
    explicit ServiceEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            if (const char* old = std::getenv(name))
                saved_[name] = old;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Unsets everything again before restoring, so a variable that was unset before the test ends
    // up unset again.
    ~ServiceEnvironment() {
        for (const char* name : kVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Values the listed variables had before the constructor ran, by name.
    std::map<std::string, std::string> saved_;
};

} // namespace

// Both a non-empty NOTIFY_SOCKET and an INVOCATION_ID of 32 hex digits in either case are needed.
// A socket name starting with '@' counts, while a 16-digit id or one with a non-hex digit is
// refused.
TEST(ServiceManager, RecognisesANotifyServiceBothVariablesTogether) {
    const struct {
        std::map<std::string, std::string> variables;
        bool under;
    } cases[] = {
        {{{"INVOCATION_ID", kInvocationId}, {"NOTIFY_SOCKET", "/run/systemd/notify"}}, true},
        {{{"INVOCATION_ID", "8F3C2A0E5B7D4C19A6E1F0B2C3D4E5F6"}, {"NOTIFY_SOCKET", "@x"}}, true},
        {{}, false},
        {{{"INVOCATION_ID", kInvocationId}}, false},         // a simple service
        {{{"NOTIFY_SOCKET", "/run/systemd/notify"}}, false}, // no unit's id
        {{{"INVOCATION_ID", ""}, {"NOTIFY_SOCKET", "/x"}}, false},
        {{{"INVOCATION_ID", "8f3c2a0e5b7d4c19"}, {"NOTIFY_SOCKET", "/x"}}, false}, // too short
        {{{"INVOCATION_ID", "8f3c2a0e5b7d4c19a6e1f0b2c3d4e5g6"}, {"NOTIFY_SOCKET", "/x"}}, false},
        {{{"INVOCATION_ID", kInvocationId}, {"NOTIFY_SOCKET", ""}}, false},
    };
    for (const auto& c : cases) {
        ServiceEnvironment environment(c.variables);
        EXPECT_EQ(UnderServiceManager(), c.under) << testing::PrintToString(c.variables);
    }
}

TEST(ServiceManager, NotificationsReachTheManagersSocketAndNothingElse) {
    test::TempDir dir;
    test::NotifySocket socket(dir / "notify");
    {
        // Both notifications reach the socket named by the variable, in the order sent, with this
        // process as sender.
        ServiceEnvironment environment({{"NOTIFY_SOCKET", socket.Path().string()}});
        EXPECT_TRUE(NotifyReady());
        EXPECT_TRUE(NotifyStopping());
    }
    for (const char* expected : {"READY=1", "STOPPING=1"}) {
        const auto message = socket.Next(10s);
        ASSERT_TRUE(message) << expected;
        EXPECT_EQ(message->text, expected);
        EXPECT_EQ(message->sender, ::getpid());
    }
    // Outside a service manager nobody is told anything.
    ServiceEnvironment none({});
    // With NOTIFY_SOCKET unset NotifyReady returns false, and the socket gets nothing within 100
    // ms.
    EXPECT_FALSE(NotifyReady());
    EXPECT_FALSE(socket.Next(100ms));
}

TEST(ServiceManager, WatchdogIsThisProcesssOnlyAndFedAtHalfTheInterval) {
    const std::string self = std::to_string(::getpid());
    const struct {
        std::map<std::string, std::string> variables;
        std::optional<std::chrono::microseconds> interval;
    } cases[] = {
        {{{"WATCHDOG_USEC", "30000000"}}, 30s},
        {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", self}}, 30s},
        {{{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "1"}}, std::nullopt}, // another's
        {{{"WATCHDOG_USEC", "0"}}, std::nullopt},
        {{{"WATCHDOG_USEC", "soon"}}, std::nullopt},
        {{}, std::nullopt},
    };
    // WatchdogInterval is WATCHDOG_USEC in microseconds when it is a positive number and
    // WATCHDOG_PID is absent or this process's pid; otherwise it is nullopt and a ServiceWatchdog
    // is inactive.
    for (const auto& c : cases) {
        ServiceEnvironment environment(c.variables);
        EXPECT_EQ(WatchdogInterval(), c.interval) << testing::PrintToString(c.variables);
        EXPECT_EQ(ServiceWatchdog().Active(), c.interval.has_value());
    }

    test::TempDir dir;
    test::NotifySocket socket(dir / "notify");
    // A 200 ms interval, so several feeds are due within a short wait.
    ServiceEnvironment environment(
        {{"NOTIFY_SOCKET", socket.Path().string()}, {"WATCHDOG_USEC", "200000"}});
    ServiceWatchdog watchdog;
    int fed = 0;
    // EventuallyWithEvents runs events between checks so the watchdog's timer can fire; every
    // message must be WATCHDOG=1 and three must arrive.
    EXPECT_TRUE(test::EventuallyWithEvents([&] {
        if (const auto message = socket.Next(0ms)) {
            EXPECT_EQ(message->text, "WATCHDOG=1");
            ++fed;
        }
        return fed >= 3;
    })) << "the event loop's timer feeds the watchdog again and again";
}

TEST(ServiceManager, StandardErrorIsTheJournalOnlyWhenItIsTheNamedStream) {
    test::TempDir dir;
    const auto file = dir / "journal";
    const int journal = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(journal, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(journal, &st), 0);
    // JOURNAL_STREAM holds device and inode as 'dev:ino'; this gives the matching value and one
    // with the next inode number.
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string otherInode = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);

    // Standard error is the file for the length of the checks, then the test's own again.
    const int savedError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    // Standard error now refers to the journal file, whose device and inode are in stream.
    ASSERT_EQ(::dup2(journal, STDERR_FILENO), STDERR_FILENO);
    std::map<std::string, bool> answers;
    // The values are the match, a wrong inode, unset, no colon, both parts empty, a missing inode,
    // non-numbers, and the match with extra digits appended to the inode.
    for (const std::string& value :
         {stream, otherInode, std::string(""), std::string("12345"), std::string(":"),
          std::to_string(st.st_dev) + ":", std::string("x:y"), stream + "0000000000000000000000"}) {
        ServiceEnvironment environment(
            value.empty() ? std::map<std::string, std::string>{}
                          : std::map<std::string, std::string>{{"JOURNAL_STREAM", value}});
        // Answers are only stored here and checked after standard error is restored, so failure
        // messages reach the real stream.
        answers[value] = StandardErrorIsJournal();
    }
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(journal);

    // Only the exact device and inode of the file on standard error count as the journal.
    for (const auto& [value, answer] : answers)
        EXPECT_EQ(answer, value == stream) << "JOURNAL_STREAM=" << value;
}
