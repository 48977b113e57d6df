// Snapshots of the trees that the deleted-file scans make of the volumes the
// real tools wrote: saved, loaded and saved again to the same bytes.

#include "engine/BCScanState.h"

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "tests/support/Fixture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

using namespace testsupport;

namespace {

// Deleter that releases a device and tolerates null, since Load may return none.
struct Release {
    void operator()(BCDevice* device) const
    {
        if (device)
            device->Release();
    }
};
using DevicePtr = std::unique_ptr<BCDevice, Release>;

// One fixture image: its name, the file system the device must detect, and a sector size to force.
struct Fixture {
    const char* name;
    BFileSystemType fileSystem;
    // An image device has 512-byte sectors; a volume of 4096-byte sectors
    // gets its own, as the disk it came from had.
    uint32_t sectorSize = 0;
};

// Lets gtest print a parameter by its fixture name.
void PrintTo(const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

// Saves the device's scan state into memory and returns the bytes; a failed save fails the test
// and shows the state module's last error.
std::vector<uint8_t> Snapshot(IBDevice* device)
{
    MemoryStream stream;
    EXPECT_TRUE(device->Save(&stream)) << BCScanState::LastError();
    return stream.bytes;
}

class ScanStateOfFixtures : public testing::TestWithParam<Fixture> {};

TEST_P(ScanStateOfFixtures, SaveLoadSaveIsByteIdentical)
{
    const std::string image =
        unpackedFixture(std::string("tests/engine/scanners/fixtures/") + GetParam().name + ".img.gz");
    ASSERT_FALSE(image.empty());
    BFile file(BString(image.c_str()));
    DevicePtr device(BCDevice::GetInstance(BDT_ImageFile));
    ASSERT_TRUE(device->Open(&file));
    // Zero keeps the image device's 512-byte sectors.
    if (GetParam().sectorSize)
        device->SetSectorSize(GetParam().sectorSize);
    ASSERT_EQ(device->GetFileSystemType(), GetParam().fileSystem);
    RecordingCallback callback;
    IBScan* scan = BCRecovery::CreateScanObject(device.get(), &callback, BST_Deleted, BFS_Unknown);
    ASSERT_TRUE(scan);
    scan->Scan();
    // A scan saves the snapshot of its device.
    MemoryStream saved;
    // The scan's own Save must match saving the device afterward, byte for byte.
    const bool savedByScan = scan->Save(&saved);
    BCRecovery::DeleteScanObject(scan);
    ASSERT_TRUE(savedByScan) << BCScanState::LastError();
    const uint64_t records = device->GetFileManager()->GetRecordCount();
    // More than 10 records shows the scan built a real tree, so the round trip is not tested on an
    // empty one.
    ASSERT_GT(records, 10u);
    const std::vector<uint8_t> first = Snapshot(device.get());
    EXPECT_TRUE(saved.bytes == first);

    MemoryStream stream(first);
    // Load builds a separate device from the snapshot, and saving that device must reproduce the
    // first bytes exactly.
    DevicePtr loaded(BCScanState::Load(&stream, device.get()));
    ASSERT_TRUE(loaded) << BCScanState::LastError();
    EXPECT_EQ(loaded->GetFileManager()->GetRecordCount(), records);
    EXPECT_EQ(loaded->GetFileSystemType(), GetParam().fileSystem);
    const std::vector<uint8_t> second = Snapshot(loaded.get());
    EXPECT_TRUE(second == first) << first.size() << " bytes, then " << second.size();
}

// Each test instance is named by testIdentifier applied to its fixture name.
INSTANTIATE_TEST_SUITE_P(MadeByTools, ScanStateOfFixtures,
                         testing::Values(Fixture{"ntfs-512", BFS_NTFS}, Fixture{"ntfs-4k", BFS_NTFS},
                                         Fixture{"ntfs-4kn", BFS_NTFS, 4096},
                                         Fixture{"fat32", BFS_FAT32}, Fixture{"exfat", BFS_ExFAT}),
                         [](const testing::TestParamInfo<Fixture>& info) { return testIdentifier(info.param.name); });

} // namespace
