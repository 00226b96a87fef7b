/*
 * Implements the shared bench for the numeric command tests. The constructor wires an HTTP server
 * whose request handler logs the connection's thread id, strips one leading slash from the path
 * and routes "wall" to RunCameraWall and every other path to RunNumericCommand. Its disconnect
 * handler runs ServerDisconnect and then logs the thread id. Tests drive answers through Dispatch,
 * which packs the records built here into one sealed packet for the real dispatcher. The id lists
 * are written from server threads and read by the test thread, so both go through mutex_.
 */
#include "numeric/StreamTestHelpers.h"

#include "gateway/media/JpegCodec.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/web/RequestParams.h"
#include "gateway/web/numeric/CameraWall.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {

// The fixture's members are declared before server, so tables, gateway, link and the others
// already exist when the server is built and started.
StreamFixture::StreamFixture()
    : server(
          [this](const http::Connection& connection, const http::Request& request,
                 http::Response& response) {
              {
                  // The id is logged before the command runs, so HandlerIds already holds it while
                  // a handler blocks inside a request or a stream.
                  std::lock_guard lock(mutex_);
                  handlerIds_.push_back(connection.threadId);
              }
              // A request for "/22" becomes "22", the command code RunNumericCommand receives.
              std::string_view path = request.document;
              if (!path.empty() && path.front() == '/')
                  path.remove_prefix(1);
              const RequestParams params(request.headerLines);
              if (path == "wall")
                  RunCameraWall(gateway, connection.threadId, params, response);
              else
                  RunNumericCommand(gateway, path, connection, request, params, response, options);
          },
          [this](const http::Connection& connection) {
              // ServerDisconnect runs before the id is logged, so a test that sees the id in
              // DisconnectIds also sees everything ServerDisconnect did to the tables.
              ServerDisconnect(tables, disconnectLock, connection.threadId);
              std::lock_guard lock(mutex_);
              disconnectIds_.push_back(connection.threadId);
          }) {
    // The hook only counts its calls; tests read archiveEmptyCalls to learn how often the archive
    // table ran empty.
    tables.onArchiveUsersEmpty = [this] { ++archiveEmptyCalls; };
    // The server is bound to the loopback address only, and tests reach it through the port that
    // Port() reports.
    server.Start(0, "127.0.0.1");
}

// The link is released before Stop, so a handler that a test left held inside SendPacket can
// return and does not keep Stop waiting.
StreamFixture::~StreamFixture() {
    link.Release();
    server.Stop();
}

// All records go into a single packet in the order given, so several records in one call arrive
// together, as in the journal ordering test.
void StreamFixture::Dispatch(std::initializer_list<std::string_view> records) {
    Bytes all;
    for (auto r : records)
        all.append(r);
    Bytes packet = BuildPacket(all);
    SealPacket(packet);
    dispatcher.DispatchPacket(packet);
    dispatcher.WaitLiveFrames(); // frames ending a packet are delivered on a lane
}

// Returns a copy taken under the lock, so the caller can read it while handlers go on appending.
std::vector<std::int32_t> StreamFixture::HandlerIds() const {
    std::lock_guard lock(mutex_);
    return handlerIds_;
}

std::vector<std::int32_t> StreamFixture::DisconnectIds() const {
    std::lock_guard lock(mutex_);
    return disconnectIds_;
}

// The picture is encoded once, on first use, and the same bytes are returned to every caller after
// that.
const Bytes& TinyJpeg() {
    static const Bytes jpeg = [] {
        Bitmap picture;
        picture.Resize(16, 16);
        // The pixel values wrap modulo 256, which gives the codec a varied 16 by 16 picture, not a
        // flat one.
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
        JpegCodec codec;
        return codec.Encode(picture, 50);
    }();
    return jpeg;
}

// The record holds the camera number, 16 opaque bytes, a block of three tag characters, the JPEG
// and an "end" block; a different tag makes the frames of different tests tell apart.
Bytes LiveFrameRecord(std::uint32_t camNumber, char tag) {
    return RecordWriter(kLiveVideoCommand, 0)
        .U32(camNumber)
        .Opaque(16)
        .Block(std::string(3, tag))
        .Block(TinyJpeg())
        .Block("end")
        .Get();
}

// The frame kind comes after 36 opaque bytes that follow the id, and 8 more opaque bytes come
// before the picture block.
Bytes ArchiveFrameRecord(std::uint32_t id, std::uint32_t frameKind, std::string_view picture) {
    return RecordWriter(kArchiveCommand, 0)
        .U32(id)
        .Opaque(36)
        .U32(frameKind)
        .Opaque(8)
        .Block(picture)
        .Get();
}

Bytes SoundRecord(std::uint32_t micNumber, std::string_view sound) {
    return RecordWriter(kLiveSoundCommand, 0).U32(micNumber).Block(sound).Get();
}

// The id is the journal session id that the record is matched against; 28 opaque bytes separate it
// from the text block.
Bytes JournalRecord(std::uint32_t id, std::string_view text) {
    return RecordWriter(kJournalCommand, 0).U32(id).Opaque(28).Block(text).Get();
}

// The whole body is 16 copies of the tag character, with no number or block.
Bytes StateRecord(char tag) {
    return RecordWriter(kStateStreamCommand, 0).Opaque(16, tag).Get();
}

} // namespace pellmar::test
