// Byte buffers and little-endian field access. The gateway's memory streams, packets,
// bodies and file images are std::string holding raw bytes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pellmar {

using Bytes = std::string;

inline void PutU16(Bytes& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void SetU32(Bytes& out, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Callers check that the field lies inside the buffer.
inline std::uint16_t GetU16(std::string_view in, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[offset]) |
                                      static_cast<unsigned char>(in[offset + 1]) << 8);
}
inline std::uint32_t GetU32(std::string_view in, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(in[offset + i]);
    return v;
}

} // namespace pellmar
