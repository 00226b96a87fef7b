/*
 * Supplies the bench for the in-process media tests: a parser that splits a streaming multipart
 * body into records and idle marks, a reader for frame records of commands 3 and 9, and the
 * MediaGatewayTest methods that build and query a gateway wired to a simulator. StartGateway
 * starts the simulator first, because its port goes into the settings. It then writes accounts and
 * directories, builds MainState, and waits for the web listener and the link before logging both
 * clients in. Every wait polls through EventuallyWithEvents on the test thread, and TearDown
 * destroys the gateway before it stops the simulator.
 */
#include "gateway_inproc/MediaTestHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway/accounts/Accounts.h"
#include "platform/Cp1251.h"

#include <QCoreApplication>
#include <QThread>

#include <stdexcept>

namespace pellmar::test {
namespace {

// The part header of every multipart part, up to the record's length in decimal.
constexpr std::string_view kPartHead =
    "--myboundary\r\nContent-Type: text/html\r\nContent-Length: ";
constexpr std::string_view kPartHeadEnd = "\r\n\r\n";

// Whether `rest` could still grow into `whole` (a part cut at the end of what arrived).
bool IsPrefixOf(std::string_view rest, std::string_view whole) {
    // Strictly shorter, so a rest equal to `whole` counts as a complete header and not as a cut
    // one.
    return rest.size() < whole.size() && whole.substr(0, rest.size()) == rest;
}

// Reads a counted block at `at`; moves `at` behind it. False when it does not fit.
bool SkipCountedBlock(std::string_view record, std::size_t& at) {
    // The four bytes of the count must fit before GetU32 reads them.
    if (at + 4 > record.size())
        return false;
    const std::uint32_t size = GetU32(record, at);
    if (size > record.size() - at - 4)
        return false;
    at += 4 + size;
    return true;
}

} // namespace

// Walks the body from its start. Each '1' byte is an idle mark; anything else must be a full part
// header, a decimal length, a blank line and exactly that many record bytes. A tail that is only a
// cut part ends the walk without an error. Example: "1" + header + "3\r\n\r\nabc" + "1" gives
// idleMarks 2 and parts {"abc"}.
StreamBody ParseStreamBody(std::string_view body) {
    StreamBody out;
    std::size_t at = 0;
    while (at < body.size()) {
        // Marks are only looked for between parts; a '1' inside a record is passed over by the
        // length skip at the end of the loop.
        if (body[at] == '1') {
            ++out.idleMarks;
            ++at;
            continue;
        }
        const std::string_view rest = body.substr(at);
        if (IsPrefixOf(rest, kPartHead))
            break; // the part header is still arriving
        if (rest.substr(0, kPartHead.size()) != kPartHead) {
            out.error = "unexpected bytes at offset " + std::to_string(at);
            break;
        }
        std::size_t digits = kPartHead.size();
        std::uint64_t length = 0;
        // The cap stops the accumulation near 2^40, so the value cannot overflow. Any digits left
        // over then fail the header-end check below and are reported as malformed.
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
               length < (1ull << 40))
            length = length * 10 + static_cast<std::uint64_t>(rest[digits++] - '0');
        const std::string_view afterDigits = rest.substr(digits);
        // Either the length digits may still be arriving, or only part of the blank line has
        // arrived.
        if (afterDigits.empty() || IsPrefixOf(afterDigits, kPartHeadEnd))
            break;
        // No digits at all, or something other than the blank line after them.
        if (digits == kPartHead.size() ||
            afterDigits.substr(0, kPartHeadEnd.size()) != kPartHeadEnd) {
            out.error = "malformed part header at offset " + std::to_string(at);
            break;
        }
        const std::size_t recordAt = digits + kPartHeadEnd.size();
        // Safe to subtract: afterDigits began with the whole blank line, so rest holds at least
        // recordAt bytes.
        if (rest.size() - recordAt < length)
            break; // the record is still arriving
        out.parts.emplace_back(rest.substr(recordAt, static_cast<std::size_t>(length)));
        // Steps over the header and the record, so the next round starts at a mark or at the next
        // header.
        at += recordAt + static_cast<std::size_t>(length);
    }
    return out;
}

// Both layouts share the command at offset 0 and the key at offset 6, so the first check only
// needs 10 bytes. Every later skip may run past the end; the size check that follows each skip
// rejects it before anything is read there.
std::optional<FrameRecord> ReadFrameRecord(std::string_view record) {
    if (record.size() < kRecordKeyOffset + 4)
        return std::nullopt;
    FrameRecord frame;
    frame.command = GetU16(record, kRecordCommandOffset);
    frame.key = GetU32(record, kRecordKeyOffset);
    std::size_t at = kRecordKeyOffset + 4;
    if (frame.command == 3) {
        // May pass the end of the record; SkipCountedBlock's first check then fails.
        at += 16; // opaque
        if (!SkipCountedBlock(record, at))
            return std::nullopt;
    } else if (frame.command == 9) {
        at += 36; // opaque
        if (at + 4 > record.size())
            return std::nullopt;
        frame.frameKind = GetU32(record, at);
        // May pass the end; the check below catches it.
        at += 4 + 8; // FrameKind, opaque
    } else {
        return std::nullopt;
    }
    if (at + 4 > record.size())
        return std::nullopt;
    const std::uint32_t pictureSize = GetU32(record, at);
    at += 4;
    // At this point at <= record.size(), so the subtraction cannot wrap.
    if (pictureSize > record.size() - at)
        return std::nullopt;
    // A view into the caller's buffer, which must outlive the returned FrameRecord.
    frame.picture = record.substr(at, pictureSize);
    at += pictureSize;
    if (frame.command == 3 && !SkipCountedBlock(record, at))
        return std::nullopt;
    if (at != record.size())
        return std::nullopt; // a part holds exactly one record
    return frame;
}

// A linear search; if a name occurs twice, the first field wins.
std::optional<std::int64_t> FieldOf(const LoggedRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.fields)
        if (key == name)
            return value;
    return std::nullopt;
}

SimOptions MediaGatewayTest::SmallPictures() {
    SimOptions options;
    // Port 0 leaves the choice of port to the simulator; StartGateway reads the real port back
    // after Start.
    options.port = 0;
    options.cameras = 4;
    options.microphones = 2;
    options.fps = 20;
    options.width = kPictureWidth;
    options.height = kPictureHeight;
    options.quality = 60;
    return options;
}

void MediaGatewayTest::StartGateway(SimOptions options) {
    sim_ = std::make_unique<VeltorSim>(options);
    sim_->Start();

    {
        Settings settings(dir.Path());
        settings.Write(kWepPortKey, "0");
        settings.Write(kVeltorIPKey, "127.0.0.1");
        settings.WriteInteger(kVeltorPortKey, sim_->Port());
        settings.Write(kReportTimeKey, "7");
    }
    WriteAccount(dir.Path(), "administrator," + std::string(kAdminPassword) + ",1,1,1",
                 kDefaultAccountKey);
    WriteAccount(dir.Path(), "bob," + std::string(kBobPassword) + ",11,22,33", kDefaultAccountKey);
    std::filesystem::create_directories(dir / "htdocs");
    std::filesystem::create_directories(dir / "autostart");

    MainStateOptions o;
    o.programDir = dir.Path();
    o.autostartDir = dir / "autostart";
    o.bindAddress = "127.0.0.1";
    // The gateway reads the fixture's ManualClock, so its time stays at kNow unless a test moves
    // it.
    o.clock = &clock;
    o.timing.archiveKeepAlive = kKeepAliveInterval;
    // Router pauses return at once, so they never hold up the single test thread.
    o.router.pause = [](std::chrono::milliseconds) {};
    o.router.numeric.answerWait = kAnswerWait;
    state_ = std::make_unique<MainState>(std::move(o));
    state_->FormCreate();
    // A failed ASSERT returns only from StartGateway; the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(state_->WebListening());
    webPort_ = state_->Server()->Port();
    ASSERT_NE(webPort_, 0);
    // The link comes up only after the gateway has connected to the simulator's port over
    // loopback.
    ASSERT_TRUE(EventuallyWithEvents([&] { return state_->Link() && state_->Link()->IsUp(); }))
        << "the link to the simulator did not come up";
    // Clients log in before they ask for anything, each from its own address.
    Login("administrator", kAdminPassword, kAdminAddress);
    Login("bob", kBobPassword, kBobAddress);
}

void MediaGatewayTest::TearDown() {
    if (state_) {
        state_->FormDestroy();
        state_.reset();
    }
    if (sim_) {
        sim_->Stop();
        sim_.reset();
    }
}

void MediaGatewayTest::Login(const std::string& user, const std::string& password,
                             const char* from) {
    // Only a CRC32 of the password's Cp1251 bytes is sent, in decimal on the Pass line.
    const std::string bytes = ToCp1251(password);
    const std::uint32_t checksum =
        StreamCRC32(bytes, static_cast<std::int64_t>(bytes.size()), 1024, 0);
    const HttpAnswer answer =
        Get("AuthorizationRequest", {"Login: " + user, "Pass: " + std::to_string(checksum)}, from);
    ASSERT_TRUE(answer.HasLine("Authorized:true")) << user << " could not log in";
}

std::unique_ptr<StreamClient> MediaGatewayTest::Open(std::string_view path,
                                                     const std::vector<std::string>& lines,
                                                     const char* from) {
    return std::make_unique<StreamClient>(webPort_, GetRequest(path, lines), from);
}

HttpAnswer MediaGatewayTest::Get(std::string_view path, const std::vector<std::string>& lines,
                                 const char* from) {
    StreamClient client(webPort_, GetRequest(path, lines), from);
    // The wait's result is not checked; on a timeout, the answer holds whatever arrived before the
    // bound.
    EventuallyWithEvents([&] { return client.Ended(); });
    return client.Answer();
}

std::vector<LoggedRequest> MediaGatewayTest::SimRequests(std::uint16_t command) const {
    std::vector<LoggedRequest> out;
    // Keeps the arrival order and drops requests the simulator logged as malformed.
    for (auto& r : sim_->Requests())
        if (r.command == command && !r.malformed)
            out.push_back(std::move(r));
    return out;
}

std::optional<LoggedRequest>
MediaGatewayTest::WaitForSimRequest(std::uint16_t command,
                                    const std::function<bool(const LoggedRequest&)>& predicate,
                                    std::chrono::milliseconds bound) {
    std::optional<LoggedRequest> found;
    // Re-reads the whole log on each poll and keeps the first match in arrival order; nothing if
    // none matches within `bound`.
    EventuallyWithEvents(
        [&] {
            for (const auto& r : SimRequests(command))
                if (predicate(r)) {
                    found = r;
                    return true;
                }
            return false;
        },
        bound);
    return found;
}

std::size_t MediaGatewayTest::CamUserCount() {
    auto& table = state_->Tables().CamUsers;
    // The lock is held only for this read and is released when the method returns.
    LockGuard guard(table.Lock());
    return table.SizeLocked();
}

std::size_t MediaGatewayTest::SoundUserCount() {
    auto& table = state_->Tables().SoundUsers;
    LockGuard guard(table.Lock());
    return table.SizeLocked();
}

std::shared_ptr<ArchiveUser> MediaGatewayTest::ArchiveSession(std::int32_t id) {
    auto& table = state_->Tables().ArchiveUsers;
    LockGuard guard(table.Lock());
    // The shared_ptr keeps the session usable after the guard releases the table's lock.
    return table.FindLocked([id](const ArchiveUser& r) { return r.Id == id; });
}

} // namespace pellmar::test
