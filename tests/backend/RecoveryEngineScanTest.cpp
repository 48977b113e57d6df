// The scan backend running the engine's deleted-file scans on the real volume
// fixtures: what arrives on the main thread is exactly what the engine found
// of the chosen categories.

#include "tests/support/EngineScans.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecoveredFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace testsupport;

class DeletedFileScanTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DeletedFileScanTest, DeliversExactlyTheEnginesFilesOfTheChosenCategories)
{
    const std::string fixture = GetParam();
    const QString image =
        QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/" + fixture + ".img.gz"));
    ASSERT_FALSE(image.isEmpty());
    BCDeviceEnum::GetInstance()->Clear();
    expectBackendDeliversEngineFiles(image, 1, {recovery::fileCategories(), {Q("音频"), Q("视频")}});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeletedFileScanTest, ::testing::Values("ntfs-4k", "ntfs-512", "fat32", "exfat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
