// Reading a whole file into memory for an answer body: the file service below "htdocs" and
// the administrator's reading of a log file. Only regular files are read.
#pragma once
#include "platform/Bytes.h"

#include <filesystem>
#include <stdexcept>

namespace pellmar {

// The file cannot be opened or read, or is not a regular file.
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class LinkRule {
    Follow,   // a symbolic link is read as the file it points to
    NoFollow, // a symbolic link is refused
};

// All bytes of the file; throws FileReadError.
Bytes ReadWholeFile(const std::filesystem::path& file, LinkRule links);

} // namespace pellmar
