// Test utility: a copy of a stamped executable with other version numbers, to make "newer"
// and "older" gateways for the updater and restart tests.
#pragma once
#include <filesystem>

#include "platform/FileVersion.h"

namespace pellmar::test {

// Copies from to to (replacing it, keeping the permission bits) and rewrites the four numbers
// of the copy's version note. Throws std::runtime_error when from carries no version note.
void WriteStampedCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                      FileVersionInfo v);

} // namespace pellmar::test
