#include "platform/AtomicFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pellmar;

// A name that nearly fills the file system's limit must still be writable: the temporary
// file beside it may not take the whole name plus a suffix.
TEST(AtomicFile, LongNamesAndNoTemporaryLeftBehind) {
    test::TempDir dir;
    for (std::size_t length : {1u, 100u, 240u, 255u}) {
        const auto file = dir / std::string(length, 'a');
        ReplaceFileAtomically(file, "first", 0600);
        ReplaceFileAtomically(file, "second", 0600);
        EXPECT_EQ(test::TempDir::ReadFile(file), "second") << length;
        std::filesystem::remove(file);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_THROW(ReplaceFileAtomically(dir / std::string(256, 'b'), "x", 0600), FileWriteError);
}
