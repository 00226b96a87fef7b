#include "gateway/sessions/MediaDelivery.h"

#include "gateway/wire/AnswerFrames.h"
#include "gateway/sessions/HandOverRules.h"
#include "gateway/media/JPEGResize.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace pellmar {

namespace {

constexpr std::size_t kPictureSizeField = 4;
constexpr std::uint32_t kFirstPictureKind = 2; // recorded frames of kinds 2 to 9 are JPEG
constexpr std::uint32_t kLastPictureKind = 9;

std::string_view RecordOf(std::string_view packet, const AnswerRecord& record) {
    return packet.substr(record.offset, record.size);
}

std::string_view PictureOf(std::string_view record, const AnswerRecord& read) {
    return record.substr(read.pictureSizeOffset + kPictureSizeField, read.pictureSize);
}

// Runs `f` with the table's lock held, waiting at most kTableLockWait for it, and tells
// `observer`, when there is one, how long it was held. False when the lock could not be had.
template <class Table, class F>
bool WithTableLock(Table& table, const LockHoldObserver& observer, F f) {
    if (!table.Lock().try_lock_for(kTableLockWait))
        return false;
    if (!observer) {
        LockGuard guard(table.Lock(), std::adopt_lock);
        f();
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    {
        LockGuard guard(table.Lock(), std::adopt_lock);
        f();
    }
    observer(std::chrono::steady_clock::now() - start);
    return true;
}

void AddWidth(std::vector<std::uint16_t>& widths, std::uint16_t width) {
    if (std::find(widths.begin(), widths.end(), width) == widths.end())
        widths.push_back(width);
}

} // namespace

// The parts of one frame, each built once and shared by every viewer that gets it: the record
// as received, and per width of a mobile viewer its small picture. The small pictures are
// made before the table is locked for the hand-over.
class MediaDelivery::FrameParts {
public:
    FrameParts(FrameTools& tools, std::string_view record, const AnswerRecord& read,
               SharedPart asReceived = nullptr)
        : tools_(tools), record_(record), read_(read), asReceived_(std::move(asReceived)) {}

    const SharedPart& AsReceived() {
        if (!asReceived_)
            asReceived_ = MakePart(MultipartPart(record_));
        return asReceived_;
    }

    // Whether the picture is a whole JPEG. With mobile widths it is decoded and their small
    // pictures are made; otherwise only checked.
    bool Prepare(const std::vector<std::uint16_t>& widths) {
        const std::string_view picture = PictureOf(record_, read_);
        if (widths.empty())
            return tools_.codec.Check(picture);
        if (!tools_.codec.Decode(picture, tools_.decoded))
            return false;
        for (const std::uint16_t width : widths)
            small_.emplace_back(width, Small(width));
        return true;
    }

    // The part for a viewer; null for a mobile viewer whose width was not prepared (it came
    // after the look-up and gets the next frame).
    SharedPart ForViewer(bool mobile, std::uint16_t width) {
        if (!mobile)
            return AsReceived();
        for (const auto& [w, part] : small_)
            if (w == width)
                return part ? part : AsReceived();
        return nullptr;
    }

private:
    // Null when this width has no small picture: the viewer gets the record unchanged.
    SharedPart Small(std::uint16_t width) {
        Bytes picture;
        try {
            picture = RescaleForViewer(tools_.codec, tools_.decoded, width);
        } catch (const std::exception&) {
            return nullptr; // an encoder failure costs this viewer its small picture only
        }
        if (picture.empty())
            return nullptr;
        return MakePart(MultipartPart(
            RewriteFrameRecord(record_, read_.pictureSizeOffset, read_.pictureSize, picture)));
    }

    FrameTools& tools_;
    std::string_view record_;
    const AnswerRecord& read_;
    SharedPart asReceived_;
    std::vector<std::pair<std::uint16_t, SharedPart>> small_;
};

MediaDelivery::MediaDelivery(SessionTables& tables, std::size_t frameLanes)
    : tables_(tables), lanes_(frameLanes) {}
MediaDelivery::~MediaDelivery() = default;

bool MediaDelivery::DeliverLiveFrame(std::string_view packet, const AnswerRecord& read) {
    lanes_.WaitLane(read.key);
    return DeliverLive(tools_, RecordOf(packet, read), read, nullptr);
}

void MediaDelivery::PassLiveFrame(std::string_view packet, const AnswerRecord& read) {
    SharedPart part = MakePart(MultipartPart(RecordOf(packet, read)));
    lanes_.Post(read.key, [this, part, read](FrameTools& tools) {
        // The record is the part's tail, behind the part head.
        const std::string_view record = std::string_view(*part).substr(part->size() - read.size);
        DeliverLive(tools, record, read, part);
    });
}

void MediaDelivery::WaitLiveFrames() {
    lanes_.WaitAll();
}

void MediaDelivery::ObserveLiveLockHolds(LockHoldObserver observer) {
    liveHoldObserver_ = std::move(observer);
}

bool MediaDelivery::DeliverLive(FrameTools& tools, std::string_view record,
                                const AnswerRecord& read, SharedPart asReceived) {
    auto& table = tables_.CamUsers;
    // The widths of this camera's mobile viewers, so that their pictures are made unlocked.
    tools.widths.clear();
    const bool looked = WithTableLock(table, liveHoldObserver_, [&] {
        table.Lock().AssertHeld();
        table.ForEachLocked([&](CamUser& user) {
            if (user.CamNumber == read.key && user.Mobile)
                AddWidth(tools.widths, user.Width);
        });
    });
    FrameParts parts(tools, record, read, std::move(asReceived));
    if (!parts.Prepare(tools.widths))
        return false;
    if (!looked)
        return true; // the table stayed locked: this frame reaches nobody
    WithTableLock(table, liveHoldObserver_, [&] {
        table.Lock().AssertHeld();
        table.ForEachLocked([&](CamUser& user) {
            if (user.CamNumber != read.key)
                return;
            if (const SharedPart part = parts.ForViewer(user.Mobile, user.Width))
                HandOverLiveFrame(user, part);
        });
    });
    return true;
}

bool MediaDelivery::DeliverArchiveFrame(std::string_view packet, const AnswerRecord& read) {
    const std::string_view record = RecordOf(packet, read);
    const bool picture = read.frameKind >= kFirstPictureKind && read.frameKind <= kLastPictureKind;
    auto& table = tables_.ArchiveUsers;
    const auto isSession = [&](const ArchiveUser& r) {
        return static_cast<std::uint32_t>(r.Id) == read.key;
    };
    tools_.widths.clear();
    const bool looked = WithTableLock(table, LockHoldObserver{}, [&] {
        table.Lock().AssertHeld();
        if (auto user = table.FindLocked(isSession); user && user->Mobile)
            AddWidth(tools_.widths, user->Width);
    });
    FrameParts parts(tools_, record, read);
    if (picture && !parts.Prepare(tools_.widths))
        return false;
    if (!looked)
        return true;
    WithTableLock(table, LockHoldObserver{}, [&] {
        table.Lock().AssertHeld();
        auto user = table.FindLocked(isSession);
        if (!user)
            return;
        const SharedPart part =
            picture ? parts.ForViewer(user->Mobile, user->Width) : parts.AsReceived();
        if (part)
            HandOverArchiveFrame(*user, part);
    });
    return true;
}

void MediaDelivery::DeliverLiveSound(std::string_view packet, const AnswerRecord& read) {
    const SharedPart part = MakePart(MultipartPart(RecordOf(packet, read)));
    auto& table = tables_.SoundUsers;
    WithTableLock(table, LockHoldObserver{}, [&] {
        table.Lock().AssertHeld();
        if (auto user =
                table.FindLocked([&](const SoundUser& r) { return r.MicNumber == read.key; }))
            HandOverSound(*user, part);
    });
}

void MediaDelivery::DeliverJournalPart(std::string_view packet, const AnswerRecord& read) {
    const SharedPart part = MakePart(MultipartPart(RecordOf(packet, read)));
    auto& table = tables_.ProtocolUsers;
    WithTableLock(table, LockHoldObserver{}, [&] {
        table.Lock().AssertHeld();
        if (auto user = table.FindLocked([&](const ProtocolUser& r) { return r.Id == read.key; }))
            HandOverJournalPart(*user, part);
    });
}

} // namespace pellmar
