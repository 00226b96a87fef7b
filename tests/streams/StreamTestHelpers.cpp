/*
 * Helpers for stream tests. DecodeRequest turns a built request back into its command, requester
 * and u32 fields. FakeLink records requests and can hold their senders blocked until released.
 * StreamClient is a loopback TCP client whose reader thread gathers everything received, so tests
 * can wait on its contents. StreamFixture runs an HTTP server on a system-chosen port, sends each
 * request to RunNumericCommand and each disconnect to ServerDisconnect while recording thread ids,
 * and seals records into packets for its dispatcher. The builders at the end make answer records
 * with small fixed contents.
 */
#include "streams/StreamTestHelpers.h"

#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Packet.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/web/RequestParams.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {

SentRequest DecodeRequest(const Bytes& built) {
    // Seals a copy so the request parses as it would on the wire; the payload is then split into
    // u32 fields, and trailing bytes short of 4 are ignored.
    Bytes sealed = built;
    SealPacket(sealed);
    const auto view = ParseRequest(sealed);
    if (!view) {
        ADD_FAILURE() << "malformed request sent";
        return {};
    }
    SentRequest out;
    out.command = view->command;
    out.requester = view->requester;
    for (std::size_t at = 0; at + 4 <= view->payload.size(); at += 4)
        out.fields.push_back(GetU32(view->payload, at));
    return out;
}

// Decoding happens before the lock is taken. heldSenders_ counts senders waiting on hold_, and the
// notify wakes WaitHeldSender; the request is recorded only once it is released, so Sent() never
// shows a held request.
void FakeLink::SendPacket(const Bytes& built) {
    const SentRequest decoded = DecodeRequest(built);
    std::unique_lock lock(mutex_);
    ++heldSenders_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    --heldSenders_;
    sent_.push_back(decoded);
    changed_.notify_all();
}

std::vector<SentRequest> FakeLink::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

bool FakeLink::WaitSent(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns the predicate's value at the time limit, so the result is
    // false only if fewer than count requests were sent by then.
    return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

void FakeLink::Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

void FakeLink::Release() {
    {
        std::lock_guard lock(mutex_);
        // hold_ is cleared under the lock and the waiters are woken after it is released.
        hold_ = false;
    }
    changed_.notify_all();
}

bool FakeLink::WaitHeldSender(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return heldSenders_ > 0; });
}

void FakeLink::Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

StreamClient::StreamClient(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed connect the socket is closed before the throw, since no destructor runs for a
    // half-built object.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
    std::string_view rest = request;
    while (!rest.empty()) {
        // Loops over partial sends and stops silently on an error. MSG_NOSIGNAL makes a closed
        // peer give an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The reader thread starts only after the whole request was sent, and it uses fd_ until Close
    // joins it.
    reader_ = std::thread([this] { ReadLoop(); });
}

StreamClient::~StreamClient() {
    Close();
}

void StreamClient::ReadLoop() {
    char buffer[65536];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms poll timeout lets the loop notice stop_ soon after Close sets it.
        const int n = ::poll(&p, 1, 20);
        if (n <= 0)
            continue;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        // End of file or a recv error marks the stream closed, wakes the waiters and ends the
        // thread.
        if (got <= 0) {
            closed_ = true;
            changed_.notify_all();
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

bool StreamClient::WaitFor(std::string_view needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Waiting ends early when the peer closes; the result is true only if the needle was received.
    return changed_.wait_for(lock, limit, [&] {
        return received_.find(needle) != std::string::npos || closed_;
    }) && received_.find(needle) != std::string::npos;
}

bool StreamClient::WaitBody(std::size_t bytes, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto enough = [&] {
        const auto end = received_.find("\r\n\r\n");
        // Counts the bytes after the first blank line that ends the head; for example, a head
        // ending at index 100 puts the body at 104.
        return end != std::string::npos && received_.size() - (end + 4) >= bytes;
    };
    return changed_.wait_for(lock, limit, [&] { return enough() || closed_; }) && enough();
}

bool StreamClient::WaitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
}

std::string StreamClient::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string StreamClient::Head() const {
    const std::string all = Received();
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(0, end + 4);
}

std::string StreamClient::Body() const {
    const std::string all = Received();
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
}

void StreamClient::Close() {
    if (fd_ < 0)
        return;
    // The thread is joined before the descriptor is closed, so the reader never polls a closed
    // descriptor. Once fd_ is -1, a later call returns at once.
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    ::close(fd_);
    fd_ = -1;
}

std::string GetRequest(std::string_view path, const std::vector<std::string>& lines) {
    std::string request = "GET /" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : lines)
        request += line + "\r\n";
    return request + "\r\n";
}

StreamFixture::StreamFixture()
    : server(
          [this](const http::Connection& connection, const http::Request& request,
                 http::Response& response) {
              {
                  std::lock_guard lock(mutex_);
                  handlerIds_.push_back(connection.threadId);
              }
              // The leading slash is stripped, so the command sees a path like "x".
              std::string_view path = request.document;
              if (!path.empty() && path.front() == '/')
                  path.remove_prefix(1);
              const RequestParams params(request.headerLines);
              RunNumericCommand(gateway, path, connection, request, params, response, options);
          },
          [this](const http::Connection& connection) {
              ServerDisconnect(tables, disconnectLock, connection.threadId);
              std::lock_guard lock(mutex_);
              disconnectIds_.push_back(connection.threadId);
          }) {
    tables.onArchiveUsersEmpty = [this] { ++archiveEmptyCalls; };
    // Port 0 lets the system choose, and the server listens on loopback only.
    server.Start(0, "127.0.0.1");
}

StreamFixture::~StreamFixture() {
    // Release comes first, so no sender stays blocked in SendPacket while the server stops.
    link.Release();
    server.Stop();
}

void StreamFixture::Dispatch(std::initializer_list<std::string_view> records) {
    Bytes all;
    for (auto r : records)
        all.append(r);
    // All records go into one packet, sealed before dispatch.
    Bytes packet = BuildPacket(all);
    SealPacket(packet);
    dispatcher.DispatchPacket(packet);
}

std::vector<std::int32_t> StreamFixture::HandlerIds() const {
    std::lock_guard lock(mutex_);
    return handlerIds_;
}

std::vector<std::int32_t> StreamFixture::DisconnectIds() const {
    std::lock_guard lock(mutex_);
    return disconnectIds_;
}

const Bytes& TinyJpeg() {
    // A 16×16 patterned picture is encoded once at quality 50; the static local makes later calls
    // reuse the same bytes.
    static const Bytes jpeg = [] {
        Bitmap picture;
        picture.Resize(16, 16);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i)
            picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
        JpegCodec codec;
        return codec.Encode(picture, 50);
    }();
    return jpeg;
}

Bytes LiveFrameRecord(std::uint32_t camNumber, char tag) {
    // Camera number, 16 opaque bytes, then three blocks: three copies of tag, the tiny JPEG and
    // "end"; the tag lets a test tell frames apart.
    return RecordBuilder(kLiveVideoCommand, 0)
        .U32(camNumber)
        .Opaque(16)
        .Block(std::string(3, tag))
        .Block(TinyJpeg())
        .Block("end")
        .Get();
}

Bytes ArchiveFrameRecord(std::uint32_t id, std::uint32_t frameKind, std::string_view picture) {
    // Id, 36 opaque bytes, frame kind, 8 opaque bytes, then the picture block.
    return RecordBuilder(kArchiveCommand, 0)
        .U32(id)
        .Opaque(36)
        .U32(frameKind)
        .Opaque(8)
        .Block(picture)
        .Get();
}

Bytes SoundRecord(std::uint32_t micNumber, std::string_view sound) {
    return RecordBuilder(kLiveSoundCommand, 0).U32(micNumber).Block(sound).Get();
}

Bytes JournalRecord(std::uint32_t id, std::string_view text) {
    return RecordBuilder(kJournalCommand, 0).U32(id).Opaque(28).Block(text).Get();
}

Bytes StateRecord(char tag) {
    // The payload is 16 bytes, all filled with tag.
    return RecordBuilder(kStateStreamCommand, 0).Opaque(16, tag).Get();
}

} // namespace pellmar::test
