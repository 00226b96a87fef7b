// The helpers ship with the same file version as the rest of the build.
#include <gtest/gtest.h>

#include "platform/FileVersion.h"

TEST(HelperVersion, BothHelpersCarryTheBuildsFileVersion) {
    const auto own = pellmar::ReadFileVersion("/proc/self/exe");
    ASSERT_TRUE(own);
    for (const char* helper : {"Tamblo.exe", "Quendal.exe"}) {
        SCOPED_TRACE(helper);
        const auto version =
            pellmar::ReadFileVersion(std::filesystem::path(PELLMAR_BIN_DIR) / helper);
        ASSERT_TRUE(version);
        EXPECT_EQ(*version, *own);
    }
}
