#include "gateway/sessions/MediaDelivery.h"

#include "gateway/wire/AnswerFrames.h"
#include "gateway/sessions/HandOverRules.h"
#include "gateway/media/JPEGResize.h"

#include <exception>
#include <map>
#include <mutex>
#include <optional>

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

// The parts of one frame: as received, and per small-picture width, each built once.
class FrameParts {
public:
    FrameParts(JpegCodec& codec, const Bitmap& decoded, std::string_view record,
               const AnswerRecord& read)
        : codec_(codec), decoded_(decoded), record_(record), read_(read) {}

    const Bytes& AsReceived() {
        if (!asReceived_)
            asReceived_ = MultipartPart(record_);
        return *asReceived_;
    }

    const Bytes& ForViewer(bool mobile, std::uint16_t width) {
        if (!mobile)
            return AsReceived();
        auto found = small_.find(width);
        if (found == small_.end())
            found = small_.emplace(width, Small(width)).first;
        return found->second ? *found->second : AsReceived();
    }

private:
    // Nothing when this width has no small picture: the viewer gets the record unchanged.
    std::optional<Bytes> Small(std::uint16_t width) {
        Bytes picture;
        try {
            picture = RescaleForViewer(codec_, decoded_, width);
        } catch (const std::exception&) {
            return std::nullopt; // an encoder failure costs this viewer its small picture only
        }
        if (picture.empty())
            return std::nullopt;
        return MultipartPart(
            RewriteFrameRecord(record_, read_.pictureSizeOffset, read_.pictureSize, picture));
    }

    JpegCodec& codec_;
    const Bitmap& decoded_;
    std::string_view record_;
    const AnswerRecord& read_;
    std::optional<Bytes> asReceived_;
    std::map<std::uint16_t, std::optional<Bytes>> small_;
};

} // namespace

bool MediaDelivery::DeliverLiveFrame(std::string_view packet, const AnswerRecord& read) {
    const std::string_view record = RecordOf(packet, read);
    if (!codec_.Decode(PictureOf(record, read), decoded_))
        return false;
    FrameParts parts(codec_, decoded_, record, read);
    auto& table = tables_.CamUsers;
    if (!table.Lock().try_lock_for(kTableLockWait))
        return true;
    LockGuard guard(table.Lock(), std::adopt_lock);
    table.ForEachLocked([&](CamUser& user) {
        if (user.CamNumber == read.key)
            HandOverLiveFrame(user, parts.ForViewer(user.Mobile, user.Width));
    });
    return true;
}

bool MediaDelivery::DeliverArchiveFrame(std::string_view packet, const AnswerRecord& read) {
    const std::string_view record = RecordOf(packet, read);
    const bool picture = read.frameKind >= kFirstPictureKind && read.frameKind <= kLastPictureKind;
    if (picture && !codec_.Decode(PictureOf(record, read), decoded_))
        return false;
    FrameParts parts(codec_, decoded_, record, read);
    auto& table = tables_.ArchiveUsers;
    if (!table.Lock().try_lock_for(kTableLockWait))
        return true;
    LockGuard guard(table.Lock(), std::adopt_lock);
    auto user = table.FindLocked(
        [&](const ArchiveUser& r) { return static_cast<std::uint32_t>(r.Id) == read.key; });
    if (user)
        HandOverArchiveFrame(*user, picture ? parts.ForViewer(user->Mobile, user->Width)
                                            : parts.AsReceived());
    return true;
}

void MediaDelivery::DeliverLiveSound(std::string_view packet, const AnswerRecord& read) {
    const Bytes part = MultipartPart(RecordOf(packet, read));
    auto& table = tables_.SoundUsers;
    if (!table.Lock().try_lock_for(kTableLockWait))
        return;
    LockGuard guard(table.Lock(), std::adopt_lock);
    if (auto user = table.FindLocked([&](const SoundUser& r) { return r.MicNumber == read.key; }))
        HandOverSound(*user, part);
}

void MediaDelivery::DeliverJournalPart(std::string_view packet, const AnswerRecord& read) {
    const Bytes part = MultipartPart(RecordOf(packet, read));
    auto& table = tables_.ProtocolUsers;
    if (!table.Lock().try_lock_for(kTableLockWait))
        return;
    LockGuard guard(table.Lock(), std::adopt_lock);
    if (auto user = table.FindLocked([&](const ProtocolUser& r) { return r.Id == read.key; }))
        HandOverJournalPart(*user, part);
}

} // namespace pellmar
