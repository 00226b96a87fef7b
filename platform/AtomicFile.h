// Replacing a small file as a whole: the new contents go to a temporary file in the same
// directory, are flushed to disk and then renamed over the old file, so that a reader sees
// either the old or the new file and never a half-written one. The settings file and the
// autostart entry are written this way.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <sys/types.h>

namespace pellmar {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes bytes as the new contents of file. An existing file keeps its permission bits;
// a new one gets newFileMode. Throws FileWriteError with the
// path and the system's reason when the directory cannot take the file.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           mode_t newFileMode = 0644);

} // namespace pellmar
