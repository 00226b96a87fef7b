// The file version of our executables: four numbers stamped at build time into the ELF note
// section ".note.pellmar.version" (owner "Pellmar", type 1, description four little-endian
// 16-bit numbers: major, minor, release, build). The start banner reads it from Pellmar.exe;
// the updater and the restart tests compare versions with it. A file without the note has
// no version information.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pellmar {

inline constexpr const char* kVersionNoteSection = ".note.pellmar.version";

struct FileVersionInfo {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;

    // The most and least significant version double words: major:minor, release:build.
    std::uint32_t Ms() const { return static_cast<std::uint32_t>(major) << 16 | minor; }
    std::uint32_t Ls() const { return static_cast<std::uint32_t>(release) << 16 | build; }
    bool operator==(const FileVersionInfo&) const = default;
};

// Nothing when the file is missing, is not a little-endian ELF file, is damaged or truncated,
// or carries no version note.
std::optional<FileVersionInfo> ReadFileVersion(const std::filesystem::path& file);

// File offset of the four version numbers inside the note, for tools that restamp a copy.
std::optional<std::uint64_t> FindFileVersionOffset(const std::filesystem::path& file);

} // namespace pellmar
