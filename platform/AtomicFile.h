// Replacing a small file as a whole: the new contents go to a temporary file in the same
// directory, are flushed to disk and then renamed over the old file, so that a reader sees
// either the old or the new file and never a half-written one. The settings file and the
// autostart entry are written this way.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pellmar {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file replaced whole from contents that arrive in pieces (an upload): the pieces go to a
// temporary file beside the target, and only Commit puts it in the target's place. Ended
// without Commit (an error, a client that went away), the temporary file is removed and the
// target is untouched.
class AtomicFileWriter {
public:
    // Creates the temporary file. An existing target's permission bits are kept; a new
    // target gets newFileMode.
    explicit AtomicFileWriter(std::filesystem::path file, mode_t newFileMode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void Write(std::string_view bytes);
    // Flushes the contents to disk and renames them into the target's place.
    void Commit();

private:
    std::filesystem::path file_;
    std::string tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes bytes as the new contents of file. An existing file keeps its permission bits;
// a new one gets newFileMode. Throws FileWriteError with the
// path and the system's reason when the directory cannot take the file.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           mode_t newFileMode = 0644);

} // namespace pellmar
