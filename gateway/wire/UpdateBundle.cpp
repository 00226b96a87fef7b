/*
 * Writes, cuts and reads back the update bundle. BuildUpdateBundle checks every file and works out
 * the exact size before it writes the count and then each name and content, each behind a 4-byte
 * little-endian size. ChunkBundle splits the finished bytes into kChunkSize views tagged with the
 * first, middle and last chunk commands. ParseUpdateBundle reads a reassembled bundle through
 * BundleReader, which throws std::runtime_error as soon as a size runs past the bytes left. The
 * chunks view into the string passed to ChunkBundle, so that string must outlive them.
 */
#include "gateway/wire/UpdateBundle.h"

#include "gateway/wire/Requests.h"

#include <limits>
#include <stdexcept>

namespace pellmar {

namespace {

constexpr std::size_t kSizeField = 4;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Reads the bundle front to back; every size is checked against what is left.
class BundleReader {
public:
    // `rest` only shrinks from the front as fields are consumed; Left() is what has not been read
    // yet.
    explicit BundleReader(std::string_view bundle) : rest(bundle) {}

    // Throws when fewer than 4 bytes remain; otherwise decodes a little-endian u32 and consumes
    // it. `what` names the field in the error message.
    std::uint32_t ReadSize(const char* what) {
        if (rest.size() < kSizeField)
            throw std::runtime_error(std::string("update bundle truncated in ") + what);
        const std::uint32_t value = GetU32(rest, 0);
        rest.remove_prefix(kSizeField);
        return value;
    }
    std::string_view ReadBytes(std::uint32_t size, const char* what) {
        // Comparing size with rest.size() directly avoids adding an offset that could overflow.
        if (size > rest.size())
            throw std::runtime_error(std::string("update bundle truncated in ") + what);
        // The view points into the bundle, not a copy.
        const std::string_view bytes = rest.substr(0, size);
        rest.remove_prefix(size);
        return bytes;
    }
    std::size_t Left() const { return rest.size(); }

private:
    std::string_view rest;
};

} // namespace

bool IsBareFileName(std::string_view name) {
    // The explicit length 4 puts the NUL into the set of refused characters; the literal alone
    // would end at the NUL.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Bytes BuildUpdateBundle(const std::vector<BundleFile>& files) {
    // The count has to fit its 4-byte field.
    if (files.size() > kU32Max)
        throw std::invalid_argument("update bundle: too many files");
    // Starts with the count field; each file adds two size fields plus its bytes. For one file
    // "a.txt" with 10 bytes: 4 + 8 + 5 + 10 = 27.
    std::size_t total = kSizeField;
    for (const BundleFile& file : files) {
        if (!IsBareFileName(file.name))
            throw std::invalid_argument("update bundle: not a bare file name: " + file.name);
        // This check is what makes the narrowing casts below lossless.
        if (file.name.size() > kU32Max || file.content.size() > kU32Max)
            throw std::invalid_argument("update bundle: file too large: " + file.name);
        total += 2 * kSizeField + file.name.size() + file.content.size();
    }
    Bytes bundle;
    bundle.reserve(total);
    PutU32(bundle, static_cast<std::uint32_t>(files.size()));
    for (const BundleFile& file : files) {
        PutU32(bundle, static_cast<std::uint32_t>(file.name.size()));
        bundle += file.name;
        PutU32(bundle, static_cast<std::uint32_t>(file.content.size()));
        bundle += file.content;
    }
    return bundle;
}

std::vector<BundleChunk> ChunkBundle(std::string_view bundle) {
    if (bundle.empty())
        throw std::invalid_argument("update bundle is empty");
    // Rounds up. 250000 bytes give (250000 + 99999) / 100000 = 3 chunks: 13 carrying count 3, then
    // 14, then 15 with 50000 bytes. A bundle of one chunk is first and last at once; the first
    // test wins, so only a 13 is sent.
    const std::uint64_t count = (bundle.size() + kChunkSize - 1) / kChunkSize;
    if (count > kU32Max)
        throw std::invalid_argument("update bundle: too many chunks");
    std::vector<BundleChunk> chunks;
    chunks.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == count;
        BundleChunk chunk;
        chunk.command = first ? kFirstChunkCommand : last ? kLastChunkCommand : kMiddleChunkCommand;
        chunk.chunkCount = first ? static_cast<std::uint32_t>(count) : 0;
        // substr clips at the end of the bundle, which is what makes the last chunk shorter.
        chunk.bytes = bundle.substr(static_cast<std::size_t>(i) * kChunkSize, kChunkSize);
        chunks.push_back(chunk);
    }
    return chunks;
}

std::vector<BundleFile> ParseUpdateBundle(std::string_view bundle) {
    BundleReader reader(bundle);
    const std::uint32_t count = reader.ReadSize("the file count");
    // Every file takes at least its two size fields: a larger count cannot be whole.
    if (static_cast<std::uint64_t>(count) * 2 * kSizeField > reader.Left())
        throw std::runtime_error("update bundle truncated: file count exceeds its bytes");
    std::vector<BundleFile> files;
    // The check above limits count by the bytes actually present, so a forged count cannot request
    // a huge reserve.
    files.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        BundleFile file;
        // The length is read as an argument before ReadBytes runs. The name bytes are copied into
        // the std::string.
        file.name = reader.ReadBytes(reader.ReadSize("a name length"), "a file name");
        if (!IsBareFileName(file.name))
            throw std::runtime_error("update bundle: not a bare file name");
        file.content = reader.ReadBytes(reader.ReadSize("a file size"), "a file's content");
        files.push_back(std::move(file));
    }
    if (reader.Left() != 0)
        throw std::runtime_error("update bundle: bytes after the last file");
    return files;
}

} // namespace pellmar
