/*
 * Reads one request off a SocketReader. ReadRequestHead gathers bytes until the blank line, within
 * limits on size, line count and time. ReadRequestBodyTo then reads the body as its framing says,
 * through a BodySource that owns the body deadlines: it refuses a body that stays silent for
 * bodyTimeout or runs past a whole deadline that grows as bytes are announced. ReadRequestBody and
 * DiscardRequestBody wrap it, one collecting the pieces and the other dropping them. Each step
 * consumes only its own bytes from the reader's buffer, so whatever follows the head or the body
 * stays there for the next step.
 */
#include "platform/http/RequestReader.h"

#include "platform/http/HttpErrors.h"

#include <algorithm>
#include <limits>

namespace pellmar::http {
namespace {

// A chunk-size line or a chunk's closing line end that reaches this many bytes with no LF in sight
// is refused.
constexpr std::size_t kMaxChunkLine = 4096;  // chunk size and extensions
// The reservation for a Content-Length body is at most 1 MiB (1,048,576 bytes); a larger body
// grows as it arrives.
constexpr std::size_t kReserveCap = 1 << 20; // never trust a declared length for memory

[[noreturn]] void TooLarge() {
    throw RequestError(413, "request body too large");
}
[[noreturn]] void BadChunk(const char* why) {
    throw RequestError(400, why);
}

using Sink = std::function<void(std::string_view)>;

// The body's bytes as they arrive, within its deadlines: bodyTimeout of silence, and the whole
// deadline that grows with what the body announces (Limits::bodyRate).
class BodySource {
public:
    // The whole deadline starts at construction, which comes after beforeBody, so the time spent
    // sending "100 Continue" is not charged to the body.
    BodySource(SocketReader& reader, const Limits& limits)
        : reader_(reader), limits_(limits), deadline_(Clock::now() + limits.bodyTimeout) {}

    // The body says `bytes` more are coming: its deadline moves on by their time at bodyRate.
    void Announce(std::uint64_t bytes) {
        // The rate is at least 1 so that the division cannot be by zero. Splitting into quotient
        // and remainder avoids forming bytes × 1000 in one piece: 2500 bytes at 1000 per second
        // give 2 × 1000 + 500 × 1000 / 1000 = 2500 ms.
        const std::uint64_t rate = std::max<std::uint64_t>(limits_.bodyRate, 1);
        const auto extra = std::chrono::milliseconds(
            std::min<std::uint64_t>(bytes / rate * 1000 + bytes % rate * 1000 / rate, kMaxExtraMs));
        deadline_ += extra;
    }

    // Ensures at least one unread byte; false at the end of the stream.
    bool More() {
        // Bytes already buffered, such as those read along with the head, are used without
        // waiting.
        if (!reader_.Data().empty())
            return true;
        return Fill();
    }
    void MoreOrEnded() {
        if (!More())
            throw ConnectionEnded("the client closed before the body was complete");
    }
    SocketReader& Reader() { return reader_; }

    // One line of the chunked coding, without its terminator (LF, optionally after CR).
    std::string ReadLine(std::size_t maxLength) {
        for (;;) {
            const std::string_view data = reader_.Data();
            const std::size_t lf = data.find('\n');
            if (lf != std::string_view::npos) {
                std::string line(data.substr(0, lf));
                reader_.Consume(lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // CR is dropped before this check, so only a CR inside the line counts as a
                // control byte.
                for (unsigned char c : line)
                    if ((c < 0x20 && c != '\t') || c == 0x7F)
                        BadChunk("control character in the chunked coding");
                return line;
            }
            // The length bound is checked only while the buffer holds no LF, that is, before each
            // further Fill.
            if (data.size() > maxLength)
                BadChunk("chunked coding line too long");
            if (!Fill())
                throw ConnectionEnded("the client closed inside the chunked coding");
        }
    }

    // Hands exactly `count` bytes to `sink`.
    void ReadExactly(std::uint64_t count, const Sink& sink) {
        // Each round hands out whatever is buffered, up to count, so the sink sees pieces of the
        // sizes the socket delivers rather than one block.
        while (count > 0) {
            MoreOrEnded();
            const std::string_view data = reader_.Data();
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, data.size()));
            sink(data.substr(0, take));
            reader_.Consume(take);
            count -= take;
        }
    }

private:
    // One week in milliseconds (604,800,000), the most a single Announce can add.
    static constexpr std::uint64_t kMaxExtraMs = 1000ull * 60 * 60 * 24 * 7;

    // Each wait ends at the earlier of bodyTimeout from now (silence) and the whole deadline. Once
    // the whole deadline has passed, the call throws without waiting.
    bool Fill() {
        const auto now = Clock::now();
        if (now >= deadline_)
            throw ConnectionEnded("the body did not arrive in time");
        return reader_.Fill(std::min(now + limits_.bodyTimeout, deadline_));
    }

    SocketReader& reader_;
    const Limits& limits_;
    Clock::time_point deadline_;
};

// Only the digits before ';' count, and chunk extensions are ignored; blanks around the size are
// refused. At most 15 hex digits keep the size within 60 bits, so the loop cannot overflow:
// "1a;x=y" gives 1 × 16 + 10 = 26.
std::uint64_t ParseChunkSize(std::string_view line) {
    const std::size_t end = line.find(';');
    const std::string_view digits = line.substr(0, end);
    if (digits.empty() || digits.size() > 15)
        BadChunk("bad chunk size");
    std::uint64_t size = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            BadChunk("bad chunk size");
        size = size * 16 + static_cast<std::uint64_t>(v);
    }
    return size;
}

void ReadChunked(BodySource& source, const Limits& limits, const Sink& sink) {
    std::uint64_t total = 0;
    for (;;) {
        const std::uint64_t size = ParseChunkSize(source.ReadLine(kMaxChunkLine));
        if (size == 0)
            break;
        // Testing size first keeps maxBody − size from wrapping. With maxBody 100, total 80 and
        // size 30, 30 > 20 gives 413 before any byte of the chunk is read.
        if (size > limits.maxBody || total > limits.maxBody - size)
            TooLarge();
        total += size;
        // Each chunk extends the deadline by its own size only, once its size line has arrived.
        source.Announce(size);
        source.ReadExactly(size, sink);
        // The line right after the chunk data must be empty, that is, just CR LF or LF.
        if (!source.ReadLine(kMaxChunkLine).empty())
            BadChunk("chunk data not followed by a line end");
    }
    // Trailer lines are read and dropped, within the limits of a head.
    std::size_t trailerBytes = 0, trailerLines = 0;
    for (;;) {
        const std::string line = source.ReadLine(limits.maxHeadBytes);
        if (line.empty())
            return;
        // Each trailer line counts two more bytes for its terminator, even when it ended with a
        // bare LF.
        trailerBytes += line.size() + 2;
        if (++trailerLines > limits.maxHeaderLines || trailerBytes > limits.maxHeadBytes)
            throw RequestError(431, "chunked trailer too large");
        // Trailer lines are only checked for shape, and their contents are dropped.
        if (line.front() == ' ' || line.front() == '\t' || line.find(':') == std::string::npos)
            BadChunk("malformed chunked trailer line");
    }
}

void ReadUntilClose(BodySource& source, const Limits& limits, const Sink& sink) {
    std::uint64_t total = 0;
    while (source.More()) {
        const std::string_view data = source.Reader().Data();
        // total never exceeds maxBody, so the subtraction cannot wrap. Each buffered block counts
        // whole, so 413 comes as soon as one block would pass the limit.
        if (data.size() > limits.maxBody - total)
            TooLarge();
        total += data.size();
        source.Announce(data.size());
        sink(data);
        // Consume comes after the sink call, so the view stays valid while the sink uses it.
        source.Reader().Consume(data.size());
    }
}

} // namespace

std::string ReadRequestHead(SocketReader& reader, const Limits& limits,
                            Clock::time_point deadline) {
    // These offsets survive each Fill, so each byte is examined once while data is fetched again
    // after every Fill.
    std::size_t scanned = 0;   // bytes already looked at
    std::size_t lineStart = 0; // start of the line being scanned
    std::size_t lines = 0;     // complete lines, the request line included
    for (;;) {
        const std::string_view data = reader.Data();
        for (; scanned < data.size(); ++scanned) {
            if (data[scanned] != '\n')
                continue;
            const std::size_t length = scanned - lineStart;
            // A blank line is a lone LF or CR LF.
            const bool blank = length == 0 || (length == 1 && data[lineStart] == '\r');
            // The limit includes the terminator: with maxHeadBytes 8192, a head whose final LF is
            // its 8193rd byte is refused.
            if (scanned + 1 > limits.maxHeadBytes)
                throw RequestError(431, "request head too large");
            if (blank) {
                std::string head(data.substr(0, scanned + 1));
                reader.Consume(scanned + 1);
                return head;
            }
            // The bound allows one more line than maxHeaderLines because the request line is
            // counted too.
            if (++lines > limits.maxHeaderLines + 1)
                throw RequestError(431, "too many header lines");
            lineStart = scanned + 1;
        }
        // The buffer holds no blank line yet and already exceeds the limit, so waiting longer
        // cannot help.
        if (data.size() > limits.maxHeadBytes)
            throw RequestError(431, "request head too large");
        if (Clock::now() >= deadline)
            throw ConnectionEnded("the request head did not arrive in time");
        if (!reader.Fill(deadline))
            throw ConnectionEnded("the client closed before the request head was complete");
    }
}

void ReadRequestBodyTo(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                       const std::function<void()>& beforeBody, const Sink& sink) {
    using Kind = BodyFraming::Kind;
    // An empty body returns before beforeBody, so no "100 Continue" is sent for it.
    if (framing.kind == Kind::None || (framing.kind == Kind::Length && framing.length == 0))
        return;
    // A declared length over the limit is refused before beforeBody runs and before any body byte
    // is awaited.
    if (framing.kind == Kind::Length && framing.length > limits.maxBody)
        TooLarge();
    if (beforeBody)
        beforeBody();
    BodySource source(reader, limits);
    switch (framing.kind) {
    case Kind::Length:
        source.Announce(framing.length);
        source.ReadExactly(framing.length, sink);
        return;
    case Kind::Chunked:
        ReadChunked(source, limits, sink);
        return;
    case Kind::UntilClose:
        ReadUntilClose(source, limits, sink);
        return;
    case Kind::None:
        return;
    }
}

void DiscardRequestBody(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                        const std::function<void()>& beforeBody) {
    Limits small = limits;
    // The lower of the two limits applies, and the bytes go to a sink that drops them.
    small.maxBody = std::min(limits.maxBody, limits.maxDiscardedBody);
    ReadRequestBodyTo(reader, framing, small, beforeBody, [](std::string_view) {});
}

Bytes ReadRequestBody(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                      const std::function<void()>& beforeBody) {
    Bytes body;
    // Only a declared length is known in advance; chunked and to-the-close bodies start with no
    // reservation.
    if (framing.kind == BodyFraming::Kind::Length)
        body.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(framing.length, kReserveCap)));
    ReadRequestBodyTo(reader, framing, limits, beforeBody,
                      [&body](std::string_view piece) { body.append(piece); });
    return body;
}

} // namespace pellmar::http
