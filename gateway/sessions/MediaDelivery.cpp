#include "gateway/sessions/MediaDelivery.h"

#include "gateway/media/JPEGResize.h"
#include "gateway/sessions/HandOverRules.h"
#include "gateway/wire/AnswerFrames.h"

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

void AddTileSize(std::vector<std::pair<std::uint16_t, std::uint16_t>>& sizes, std::uint16_t width,
                 std::uint16_t height) {
    const std::pair size{width, height};
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        sizes.push_back(size);
}

} // namespace

// The parts of one frame, each built once and shared by every viewer that gets it: the record
// as received, per width of a mobile viewer its small picture, per size of a wall tile the
// tile's picture. They are made before the table is locked for the hand-over.
class MediaDelivery::FrameParts {
public:
    FrameParts(FrameTools& tools, WorkCounters& work, std::string_view record,
               const AnswerRecord& read, SharedPart asReceived = nullptr)
        : tools_(tools), work_(work), record_(record), read_(read),
          asReceived_(std::move(asReceived)) {}

    const SharedPart& AsReceived() {
        if (!asReceived_)
            asReceived_ = MakePart(MultipartPart(record_));
        return asReceived_;
    }

    // Whether the picture is a whole JPEG. With mobile widths it is decoded and their small
    // pictures are made, with tile sizes it is decoded at their scales and their pictures are
    // made; otherwise, or when every tile takes the picture as sent, it is only checked.
    bool Prepare(const std::vector<std::uint16_t>& widths,
                 const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tileSizes) {
        const std::string_view picture = PictureOf(record_, read_);
        bool decoded = false;
        if (!widths.empty()) {
            ++work_.decodes;
            if (!tools_.codec.Decode(picture, tools_.decoded))
                return false;
            decoded = true;
            for (const std::uint16_t width : widths)
                small_.emplace_back(width, Small(width));
        }
        if (!tileSizes.empty()) {
            bool tilesDecoded = false;
            if (!PrepareTiles(picture, tileSizes, tilesDecoded))
                return false;
            decoded = decoded || tilesDecoded;
        }
        if (decoded)
            return true; // a decode's verdict is the check's
        ++work_.checks;
        return tools_.codec.Check(picture);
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

    // The picture of a tile of this size; null when it was not prepared or could not be made.
    SharedPart ForTile(std::uint16_t width, std::uint16_t height) const {
        for (const auto& [size, part] : tiles_)
            if (size.first == width && size.second == height)
                return part;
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

    // One picture per tile size, the sizes of one decoding scale made from one decode. False
    // when the picture does not decode; `decoded` tells whether it was decoded at all (tiles
    // that fit the picture as sent need no decode, only the verdict).
    bool PrepareTiles(std::string_view picture,
                      const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tileSizes,
                      bool& decoded) {
        PictureSize own;
        if (!tools_.codec.PictureSize(picture, own.width, own.height))
            return false;
        struct Wanted {
            std::pair<std::uint16_t, std::uint16_t> size;
            PictureSize fitted;
            int denominator; // 0: the picture as sent
        };
        std::vector<Wanted> wanted;
        for (const auto& size : tileSizes) {
            const PictureSize fitted = FitIntoTile(own, {size.first, size.second});
            wanted.push_back(
                {size, fitted, fitted == own ? 0 : TileDecodeDenominator(own, fitted)});
        }
        std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
            return a.denominator < b.denominator;
        });
        int scaledAt = 0; // the denominator tools_.scaled holds this frame's picture at
        for (const Wanted& w : wanted) {
            if (w.denominator == 0) {
                ++work_.tilePictures;
                tiles_.emplace_back(w.size, MakePart(TilePart(read_.key, picture)));
                continue;
            }
            if (w.denominator != scaledAt) {
                ++work_.scaledDecodes;
                if (!tools_.codec.DecodeScaled(picture, w.denominator, tools_.scaled))
                    return false;
                scaledAt = w.denominator;
                decoded = true;
            }
            ++work_.tilePictures;
            tiles_.emplace_back(w.size, Tile(w.fitted));
        }
        return true;
    }

    // Null when the encoder fails: the tiles of this size miss this frame only.
    SharedPart Tile(PictureSize fitted) {
        try {
            return MakePart(
                TilePart(read_.key, EncodeTile(tools_.codec, tools_.scaled, fitted, tools_.tile)));
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    FrameTools& tools_;
    WorkCounters& work_;
    std::string_view record_;
    const AnswerRecord& read_;
    SharedPart asReceived_;
    std::vector<std::pair<std::uint16_t, SharedPart>> small_;
    std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, SharedPart>> tiles_;
};

MediaDelivery::MediaDelivery(SessionTables& tables, std::size_t frameLanes)
    : tables_(tables), clock_([] { return std::chrono::steady_clock::now(); }), lanes_(frameLanes) {
}
MediaDelivery::~MediaDelivery() = default;

bool MediaDelivery::DeliverLiveFrame(std::string_view packet, const AnswerRecord& read) {
    lanes_.WaitLane(read.key);
    return DeliverLive(tools_, RecordOf(packet, read), read, nullptr, true);
}

void MediaDelivery::PassLiveFrame(std::string_view packet, const AnswerRecord& read) {
    SharedPart part = MakePart(MultipartPart(RecordOf(packet, read)));
    lanes_.Post(read.key, [this, part, read](FrameTools& tools) {
        // The record is the part's tail, behind the part head.
        const std::string_view record = std::string_view(*part).substr(part->size() - read.size);
        DeliverLive(tools, record, read, part, false);
    });
}

void MediaDelivery::WaitLiveFrames() {
    lanes_.WaitAll();
}

void MediaDelivery::ObserveLiveLockHolds(LockHoldObserver observer) {
    liveHoldObserver_ = std::move(observer);
}

void MediaDelivery::UseFrameClock(FrameClock clock) {
    clock_ = std::move(clock);
}

PictureWork MediaDelivery::Work() const {
    return {work_.checks.load(), work_.decodes.load(), work_.scaledDecodes.load(),
            work_.tilePictures.load()};
}

bool MediaDelivery::DeliverLive(FrameTools& tools, std::string_view record,
                                const AnswerRecord& read, SharedPart asReceived,
                                bool verdictNeeded) {
    auto& table = tables_.CamUsers;
    // Who takes this frame and what they need, so that their pictures are made unlocked: the
    // widths of the camera's mobile viewers, the sizes of the tiles whose schedule takes it.
    tools.widths.clear();
    tools.tileSizes.clear();
    bool asSent = false; // a viewer takes the record as received
    const std::uint64_t frame = ++frameCount_;
    TileChooser tiles(clock_());
    const bool looked = WithTableLock(table, liveHoldObserver_, [&] {
        table.Lock().AssertHeld();
        table.ForEachLocked([&](CamUser& user) {
            if (user.CamNumber != read.key)
                return;
            if (user.Tile) {
                if (tiles.Takes(*user.Tile)) {
                    user.Tile->TakenFrame = frame;
                    AddTileSize(tools.tileSizes, user.Tile->Width, user.Tile->Height);
                }
            } else if (user.Mobile) {
                AddWidth(tools.widths, user.Width);
            } else {
                asSent = true;
            }
        });
    });
    if (!verdictNeeded && !asSent && tools.widths.empty() && tools.tileSizes.empty())
        return true; // nobody takes it, and its verdict ends no walk
    FrameParts parts(tools, work_, record, read, std::move(asReceived));
    if (!parts.Prepare(tools.widths, tools.tileSizes))
        return false;
    if (!looked)
        return true; // the table stayed locked: this frame reaches nobody
    WithTableLock(table, liveHoldObserver_, [&] {
        table.Lock().AssertHeld();
        table.ForEachLocked([&](CamUser& user) {
            if (user.CamNumber != read.key)
                return;
            if (user.Tile) {
                if (user.Tile->TakenFrame != frame)
                    return;
                if (const SharedPart part = parts.ForTile(user.Tile->Width, user.Tile->Height))
                    HandOverTilePicture(user, part);
            } else if (const SharedPart part = parts.ForViewer(user.Mobile, user.Width)) {
                HandOverLiveFrame(user, part);
            }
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
    FrameParts parts(tools_, work_, record, read);
    if (picture && !parts.Prepare(tools_.widths, {}))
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
