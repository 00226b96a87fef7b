// Feeds the input to the link's receive side as the Veltor server's byte stream and hands
// every verified packet to the dispatcher, with viewers, listeners, readers and registry
// entries waiting or busy. The records of every complete packet found are also resealed
// into a packet of their own, so the dispatcher and the media deliveries see deep inputs
// whatever their check byte. Afterwards every slot must hold whole parts within its
// backlog bound.
//
// Input: byte 0 chooses the cut points of the reads; the rest is the stream.
#include "gateway/log/DiagEcho.h"
#include "gateway/wire/AnswerFrames.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/sessions/HandOverRules.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/PacketAssembler.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/sessions/ClientRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace pellmar;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool IsPart(std::string_view bytes) {
    return bytes.substr(0, kPartHeadText.size()) == kPartHeadText;
}

// Every part held is a whole multipart part, and the byte count adds up.
bool IsParts(const PartStream& stream) {
    std::size_t bytes = 0;
    for (const auto& part : stream.Parts()) {
        if (!part || !IsPart(*part))
            return false;
        bytes += part->size();
    }
    return bytes == stream.size();
}

struct World {
    ClientRegistry connections{[](unsigned, const std::string&) {}};
    SessionTables tables;
    DiagEcho echo;
    Dispatcher dispatcher{connections, tables, echo};

    World() {
        echo.SetSink([](const std::string&) {});
        echo.SetOn(true);
        for (int i = 0; i < 3; ++i) {
            const std::string address = "10.0.0." + std::to_string(i);
            connections.AddConnection(address, "user");
            LockGuard guard(connections.Lock());
            auto entry = connections.FindByAddressLocked(address);
            entry->ThreadId = 5 + 5 * i;
            entry->Answer.Waiting = i != 2;
            entry->State.Waiting = i == 1;
        }
        auto viewer = [&](std::int32_t thread, bool mobile, std::uint16_t width, bool waiting) {
            auto user = tables.AddCamUser(thread, 1);
            user->Mobile = mobile;
            user->Width = width;
            user->Waiting = waiting;
        };
        viewer(5, false, 0, true);
        viewer(6, true, 16, true);
        viewer(7, true, 3, true);
        viewer(8, true, 16, false);
        auto session = tables.AddArchiveUser(4, 9, 1, 0);
        session->Mobile = true;
        session->Width = 20;
        tables.AddSoundUser(6, 1);
        tables.AddProtocolUser(9, 7, 0)->Waiting = true;
    }

    void Check() {
        for (const auto& e : connections.Snapshot()) {
            Require(e->State.BacklogCount <= kStateBacklogLimit);
            Require(IsParts(e->State.ReadyStream) && IsParts(e->State.BacklogStream));
        }
        for (const auto& u : tables.CamUsers.Snapshot())
            Require(u->BacklogCount <= 1 && IsParts(u->ReadyStream) && IsParts(u->BacklogStream));
        for (const auto& u : tables.SoundUsers.Snapshot())
            Require(u->BacklogCount <= kSoundBacklogLimit && IsParts(u->BacklogStream));
        for (const auto& u : tables.ArchiveUsers.Snapshot()) {
            Require(u->BacklogStream.PartCount() <= kArchiveBacklogMaxParts);
            Require(IsParts(u->ReadyStream) && IsParts(u->BacklogStream));
        }
        for (const auto& u : tables.ProtocolUsers.Snapshot())
            Require(IsParts(u->ReadyStream) && IsParts(u->BacklogStream));
    }
};

// The records of every complete packet in the stream, check byte or not, resealed.
void DispatchResealed(World& world, std::string_view stream) {
    std::size_t at = 0;
    while (const auto start = FindPacketStart(stream, at)) {
        const std::uint32_t length = GetU32(stream, *start);
        if (!IsCollectableLength(length) || stream.size() - *start < length) {
            at = *start + kMagicOffset + 4;
            continue;
        }
        Bytes packet =
            BuildPacket(stream.substr(*start + kPacketHeadSize, length - kMinPacketLength));
        SealPacket(packet);
        world.dispatcher.DispatchPacket(packet);
        at = *start + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    unsigned cuts = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    World world;
    PacketAssembler assembler;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t piece = 1 + (cuts & 0x3F) * 7;
        cuts = cuts * 33 + 7;
        const std::string_view read = stream.substr(at, piece);
        at += read.size();
        assembler.Feed(read, [&](std::string_view packet) {
            Require(VerifyPacket(packet));
            world.dispatcher.DispatchPacket(packet);
        });
    }
    world.Check();
    DispatchResealed(world, stream);
    world.Check();
    return 0;
}
