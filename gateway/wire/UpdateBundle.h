// The update bundle: the files an administrator uploads for the Veltor server, forwarded
// over the link as one byte string cut into chunk packets (commands 13, 14, 15).
//   u32 file count, then per file:
//   u32 name length | name (bare file name, cp1251 bytes) | u32 file size | content
// The update upload builds and chunks it; the simulator reassembles and parses it.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

// Bytes of the bundle per chunk packet; the last chunk may be shorter.
constexpr std::size_t kChunkSize = 100000;

struct BundleFile {
    std::string name; // as it goes on the wire: cp1251 bytes
    Bytes content;
    bool operator==(const BundleFile&) const = default;
};

// A bare file name: not empty, not "." or "..", without '/', '\\', ':' or NUL.
bool IsBareFileName(std::string_view name);

// Bundles the files in the order given. A name that is not bare, or a name or content too
// large for its 4-byte size, is refused with std::invalid_argument.
Bytes BuildUpdateBundle(const std::vector<BundleFile>& files);

struct BundleChunk {
    std::uint16_t command;    // 13 first, 15 last (when not first), 14 between
    std::uint32_t chunkCount; // the number of chunks for 13, else 0
    std::string_view bytes;   // views into the bundle passed in
};

// Cuts the bundle into chunks of kChunkSize bytes, in sending order. A bundle always holds
// its file count, so an empty one is refused (std::invalid_argument).
std::vector<BundleChunk> ChunkBundle(std::string_view bundle);

// Reads a reassembled bundle. Truncation, bytes after the last file and names that are not
// bare file names are errors (std::runtime_error).
std::vector<BundleFile> ParseUpdateBundle(std::string_view bundle);

} // namespace pellmar
