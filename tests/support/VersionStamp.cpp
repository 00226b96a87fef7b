/*
 * Makes a copy of an executable and overwrites the copy's version note at the offset found in the
 * source with four 16-bit numbers: major, minor, release and build.
 */
#include "support/VersionStamp.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/Bytes.h"

namespace pellmar::test {

void WriteStampedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                      FileVersionInfo v) {
    const auto offset = FindFileVersionOffset(from);
    if (!offset)
        throw std::runtime_error(from.string() + " carries no version note");
    // The offset comes from the source, so it applies to the copy only because the bytes are
    // identical.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    Bytes desc;
    for (std::uint16_t n : {v.major, v.minor, v.release, v.build})
        PutU16(desc, n);
    // Opening for both reading and writing keeps the copy's contents; writing alone would truncate
    // it.
    std::fstream file(to, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(*offset));
    file.write(desc.data(), static_cast<std::streamsize>(desc.size()));
    if (!file)
        throw std::runtime_error("cannot restamp " + to.string());
}

} // namespace pellmar::test
