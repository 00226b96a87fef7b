// Answer records of the Veltor server written field by field (head, 4-byte values, opaque
// groups, counted blocks), and records wrapped into sealed answer packets.
#pragma once
#include "gateway/wire/Packet.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pellmar::test {

class RecordWriter {
public:
    // Fields without a record head: the items of list answers.
    RecordWriter() = default;
    explicit RecordWriter(std::uint16_t command, std::int32_t requester = 0x01020304) {
        PutU16(bytes, command);
        PutU32(bytes, static_cast<std::uint32_t>(requester));
    }
    RecordWriter& U32(std::uint32_t value) {
        PutU32(bytes, value);
        return *this;
    }
    RecordWriter& Opaque(std::size_t size, char fill = '\x5A') {
        bytes.append(size, fill);
        return *this;
    }
    RecordWriter& Raw(std::string_view raw) {
        bytes.append(raw);
        return *this;
    }
    RecordWriter& Block(std::string_view content) {
        PutU32(bytes, static_cast<std::uint32_t>(content.size()));
        bytes.append(content);
        return *this;
    }
    // `count` blocks of different sizes (0, 1, 2, ... bytes), so a miscount shows.
    RecordWriter& Blocks(int count) {
        for (int i = 0; i < count; ++i)
            Block(std::string(static_cast<std::size_t>(i), static_cast<char>('a' + i)));
        return *this;
    }
    operator const Bytes&() const { return bytes; }
    operator std::string_view() const { return bytes; }
    const Bytes& Get() const { return bytes; }

private:
    Bytes bytes;
};

// A sealed answer packet holding the records back to back.
inline Bytes SealedAnswer(std::initializer_list<std::string_view> records) {
    Bytes all;
    for (std::string_view record : records)
        all.append(record);
    Bytes packet = BuildPacket(all);
    SealPacket(packet);
    return packet;
}

// Bytes from a list of byte values, for the exact vectors of the wire format.
inline Bytes Hex(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace pellmar::test
