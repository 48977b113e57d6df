// The scan-object factory: which scanner a deleted-file scan gets on each file
// system, and the refusals.

#include "engine/BCRecovery.h"

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/scanners/bc_exfatdel.h"
#include "engine/scanners/bc_fat32del.h"
#include "engine/scanners/bc_ntfs_del.h"
#include "tests/support/Fixture.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"
#include "tests/support/VolumeBuilders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace testsupport;

namespace {

struct DeviceRelease {
    void operator()(BCDevice* device) const { device->Release(); }
};
using Device = std::unique_ptr<BCDevice, DeviceRelease>;

Device OpenImage(const std::string& path)
{
    BFile file(BString(path.c_str()));
    Device device(BCDevice::GetInstance(BDT_ImageFile));
    EXPECT_TRUE(device->Open(&file)) << path;
    return device;
}

Device OpenBytes(const std::string& name, const Bytes& bytes)
{
    const std::string path = scratchDirectory("recovery_factory") + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return OpenImage(path);
}

TEST(BCRecovery, DeletedFileScansOfNtfsFat32AndExFat)
{
    RecordingCallback callback;
    for (const char* fixture : {"ntfs-4k", "fat32", "exfat"}) {
        SCOPED_TRACE(fixture);
        Device device = OpenImage(unpackedFixture(std::string("tests/engine/scanners/fixtures/") + fixture + ".img.gz"));
        // The file-system argument is not used: the device's own counts.
        IBScan* scan = BCRecovery::CreateScanObject(device.get(), &callback, BST_Deleted, BFS_HFSP);
        ASSERT_NE(scan, nullptr);
        if (device->GetFileSystemType() == BFS_NTFS) {
            ASSERT_NE(dynamic_cast<BCNTFSDel*>(scan), nullptr);
            EXPECT_EQ(static_cast<BCNTFSDel*>(scan)->GetFileManager(), device->GetFileManager());
        } else {
            if (device->GetFileSystemType() == BFS_FAT32)
                EXPECT_NE(dynamic_cast<BCFat32Del*>(scan), nullptr);
            else
                EXPECT_NE(dynamic_cast<BCExFatDel*>(scan), nullptr);
            EXPECT_EQ(static_cast<BCFatDelScan*>(scan)->GetFileManager(), device->GetFileManager());
        }
        BCRecovery::DeleteScanObject(scan);

        EXPECT_EQ(BCRecovery::CreateScanObject(device.get(), nullptr, BST_Deleted, BFS_Unknown), nullptr);
        EXPECT_EQ(BCRecovery::CreateScanObject(device.get(), &callback, BScanType(9), BFS_Unknown), nullptr);
    }
    BCRecovery::DeleteScanObject(nullptr);
    EXPECT_EQ(BCRecovery::CreateScanObject(nullptr, &callback, BST_Deleted, BFS_FAT32), nullptr);
}

TEST(BCRecovery, NoDeletedFileScanWithoutAFileSystemThatHasOne)
{
    RecordingCallback callback;
    Device hfsp = OpenBytes("hfsp.img", makeHfspVolume());
    ASSERT_EQ(hfsp->GetFileSystemType(), BFS_HFSP);
    EXPECT_EQ(BCRecovery::CreateScanObject(hfsp.get(), &callback, BST_Deleted, BFS_Unknown), nullptr);
    Device blank = OpenBytes("blank.img", Bytes(64 * 1024));
    ASSERT_EQ(blank->GetFileSystemType(), BFS_Unknown);
    EXPECT_EQ(BCRecovery::CreateScanObject(blank.get(), &callback, BST_Deleted, BFS_Unknown), nullptr);

    // A device that is no engine device has no file manager to fill.
    MemoryDevice memory(makeExFatVolume());
    memory.fileSystem = BFS_ExFAT;
    EXPECT_EQ(BCRecovery::CreateScanObject(&memory, &callback, BST_Deleted, BFS_Unknown), nullptr);
}

} // namespace
