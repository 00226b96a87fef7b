// Reading whole files for answer bodies: contents across read blocks, and the refusals.
#include "gateway/web/WholeFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace pellmar;
using namespace pellmar::test;

// 200001 bytes, an odd size, filled with a pattern that shifts by one every 256 bytes, so a block
// that is read twice, skipped or placed out of order cannot match.
TEST(WholeFile, ReadsEveryByteAndRefusesWhatIsNoReadableRegularFile) {
    TempDir dir;
    std::string big(200001, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + i / 256);
    const auto file = dir.WriteFile("big.bin", big);
    EXPECT_EQ(ReadWholeFile(file, LinkRule::NoFollow), big);
    EXPECT_EQ(ReadWholeFile(dir.WriteFile("empty", ""), LinkRule::NoFollow), "");

    // The symlink is read through only with Follow; even with Follow, a missing path, a directory
    // and a device file all throw FileReadError.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_EQ(ReadWholeFile(dir / "link", LinkRule::Follow), big);
    EXPECT_THROW(ReadWholeFile(dir / "link", LinkRule::NoFollow), FileReadError);
    EXPECT_THROW(ReadWholeFile(dir / "missing", LinkRule::Follow), FileReadError);
    EXPECT_THROW(ReadWholeFile(dir.Path(), LinkRule::Follow), FileReadError);
    EXPECT_THROW(ReadWholeFile("/dev/null", LinkRule::Follow), FileReadError);
}
