// Bench of the end-to-end media tests: a whole gateway (MainState after FormCreate) in a
// temporary program directory whose link talks to an in-process Veltor simulator, and real
// HTTP clients (StreamClient of support/HttpClient.h) that read the gateway's answers over
// loopback sockets on threads of their own.
//
// The test thread is the gateway's main thread: every wait here runs its event loop (link
// events, dispatcher, timers, hand-overs from connection threads) while it polls a condition,
// with a generous bound.
//
// Also here: the multipart body of a streaming answer taken apart into its parts and idle
// marks, and the answer records of the Veltor server read field by field as the link
// protocol lays them out.
#pragma once
#include "gateway/state/MainState.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "support/HttpClient.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

// The two client addresses: the administrator's and bob's (both loopback, so both real
// remote addresses of the web service).
inline constexpr const char* kAdminAddress = "127.0.0.1";
inline constexpr const char* kBobAddress = "127.0.0.2";

// A streaming body taken apart: the records of its multipart parts in order, the number of
// idle marks "1" between them, and what did not fit either.
struct StreamBody {
    std::vector<Bytes> parts;
    std::size_t idleMarks = 0;
    std::string error; // empty when every byte formed a part or a mark (a cut last part aside)
};
StreamBody ParseStreamBody(std::string_view body);

// What a streaming client has read of the body so far, taken apart.
inline StreamBody StreamOf(const StreamClient& client) {
    return ParseStreamBody(client.Body());
}

// The records of the Veltor server's answers, read by the link protocol's layouts.
//   3  live frame: Command u16, Requester u32, CamNumber u32, 16 opaque bytes, counted block,
//      PictureSize u32, picture, counted block
//   9  recorded frame: Command, Requester, Id u32, 36 opaque bytes, FrameKind u32, 8 opaque
//      bytes, PictureSize u32, picture (or other data)
//   20 sound: Command, Requester, MicNumber u32, counted block of samples
//   22 journal part: Command, Requester, Id u32, 28 opaque bytes, counted block of text
inline constexpr std::size_t kRecordCommandOffset = 0;
inline constexpr std::size_t kRecordRequesterOffset = 2;
inline constexpr std::size_t kRecordKeyOffset = 6; // CamNumber, Id or MicNumber

struct FrameRecord {
    std::uint16_t command = 0;
    std::uint32_t key = 0;       // CamNumber (3), Id (9)
    std::uint32_t frameKind = 0; // 9 only
    std::string_view picture;    // views into the record
};
// Nothing when the record is not a whole frame record of command 3 or 9.
std::optional<FrameRecord> ReadFrameRecord(std::string_view record);

// What the simulator puts into the opaque bytes of its recorded frames and journal parts
// (the gateway passes them on untouched): the moment shown and the frame number, the day and
// the place of a journal part.
inline constexpr std::size_t kArchiveYearOffset = 14;        // after Id and the camera
inline constexpr std::size_t kArchiveFrameNumberOffset = 50; // first of the 8 opaque bytes
inline constexpr std::size_t kJournalYearOffset = 10;
inline constexpr std::size_t kJournalMonthOffset = 14;
inline constexpr std::size_t kJournalDayOffset = 18;
inline constexpr std::size_t kJournalIndexOffset = 34; // 1 for the first part of a day
inline constexpr std::size_t kJournalRecordMin = 42;   // up to the text's byte count

// A payload field of a logged request; nothing when absent (fields sent as 0 are absent only
// where the simulator names them zero1..zero3).
std::optional<std::int64_t> FieldOf(const LoggedRequest& request, std::string_view name);

// A gateway with a simulator behind it. Each test starts its own pair with StartGateway, so
// that simulator options and timers can differ; TearDown ends everything in order (clients
// first, which the test body's scope already did, then FormDestroy, then the simulator).
class MediaGatewayTest : public ::testing::Test {
protected:
    // Small pictures at a moderate rate keep the sanitizer builds quick; 352 x 288 differs
    // from the 320 x 240 of the mobile viewers.
    static SimOptions SmallPictures();
    static constexpr int kPictureWidth = 352;
    static constexpr int kPictureHeight = 288;

    // The gateway's own clock: recorded video without Time asks for its time of day.
    static constexpr LocalDateTime kNow{2024, 3, 5, 13, 45, 7};
    static constexpr std::chrono::milliseconds kAnswerWait{400};
    static constexpr std::chrono::milliseconds kKeepAliveInterval{200};

    // Accounts: "administrator" with password "admin", "bob" with the 5-character password
    // "qwert" and the rights 11, 22, 33.
    static constexpr const char* kAdminPassword = "admin";
    static constexpr const char* kBobPassword = "qwert";

    // Also logs the administrator in from kAdminAddress and bob from kBobAddress.
    void StartGateway(SimOptions options = SmallPictures());
    void TearDown() override;

    std::uint16_t WebPort() const { return webPort_; }
    // After the web service was started again on another port.
    void UseWebPort(std::uint16_t port) { webPort_ = port; }
    VeltorSim& Sim() { return *sim_; }
    MainState& State() { return *state_; }

    // Logs the user in from `from` through the applet's login.
    void Login(const std::string& user, const std::string& password, const char* from);

    std::unique_ptr<StreamClient> Open(std::string_view path, const std::vector<std::string>& lines,
                                     const char* from = kAdminAddress);
    // Sends the request and waits (running the event loop) until the server closes; `ended`
    // tells whether it did within the bound.
    HttpAnswer Get(std::string_view path, const std::vector<std::string>& lines = {},
                   const char* from = kAdminAddress);

    // The simulator's logged requests of one command, in the order they arrived.
    std::vector<LoggedRequest> SimRequests(std::uint16_t command) const;
    // Waits until a logged request of `command` satisfies the predicate; returns it.
    std::optional<LoggedRequest>
    WaitForSimRequest(std::uint16_t command,
                      const std::function<bool(const LoggedRequest&)>& predicate,
                      std::chrono::milliseconds bound = 20s);

    // Table state read on the main thread under the table's lock.
    std::size_t CamUserCount();
    std::size_t SoundUserCount();
    std::shared_ptr<ArchiveUser> ArchiveSession(std::int32_t id);

    TempDir dir;
    ManualClock clock{kNow};

private:
    std::unique_ptr<VeltorSim> sim_;
    std::unique_ptr<MainState> state_;
    std::uint16_t webPort_ = 0;
};

} // namespace pellmar::test
