// The texts of the diagnostics window's areas, built from the gateway's state without any
// widget: the window (`TDiagForm`) fills its areas from them once a second. `DiagSource` is
// what the window may ask of the running gateway; the main state implements it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/log/DiagEcho.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/sessions/ClientRegistry.h"

namespace pellmar {

class DiagSource {
public:
    virtual ~DiagSource() = default;
    virtual bool LinkOpen() = 0;                          // the link socket connecting or up
    virtual std::uint16_t LinkPort() = 0;                 // port the link was opened with
    virtual bool WebListening() = 0;                      // the web service listens
    virtual std::uint16_t WebPort() = 0;                  // its port
    virtual std::vector<std::int32_t> WebThreadIds() = 0; // its connection threads
    virtual ClientRegistry& Registry() = 0;
    virtual SessionTables& Tables() = 0;
    virtual DiagEcho& Echo() = 0;
};

using AreaLines = std::vector<std::string>;

// The first lines of `VeltorArea` after a refresh. With keepEcho they take the place of the
// area's first lines and the echo below them stays; otherwise they are all the area holds.
struct VeltorAreaHead {
    AreaLines lines;
    bool keepEcho = false;
};

VeltorAreaHead VeltorHead(bool linkOpen, std::uint16_t linkPort);
AreaLines SessionsAreaLines(bool listening, std::uint16_t port,
                            const std::vector<std::int32_t>& threadIds);
// Each table is read under its own lock, released before returning.
AreaLines ConnectionsAreaLines(ClientRegistry& registry);
AreaLines LiveVideoAreaLines(SessionTable<CamUser>& table);
AreaLines ArchiveVideoAreaLines(SessionTable<ArchiveUser>& table);
AreaLines LiveSoundAreaLines(SessionTable<SoundUser>& table);
AreaLines ProtocolAreaLines(SessionTable<ProtocolUser>& table);
AreaLines ArchiveSoundAreaLines();

// Everything one refresh shows, gathered in the order of the areas; one lock at a time.
struct DiagAreaTexts {
    VeltorAreaHead veltor;
    AreaLines sessions;
    AreaLines connections;
    AreaLines liveVideo;
    AreaLines archiveVideo;
    AreaLines liveSound;
    AreaLines protocol;
    AreaLines archiveSound;
};

DiagAreaTexts BuildDiagAreas(DiagSource& source);

} // namespace pellmar
