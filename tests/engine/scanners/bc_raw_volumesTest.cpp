/*
 * These tests cover `BCRawVolumes`. It registers volume windows on a parent device as child
 * devices, clipped to the parent's end. It finds the newest window covering an offset. It holds
 * parked file records until `FilePendingByOffset` finds a volume for them. A volume registered on
 * a partition is also shown to be placed from the partition's base.
 */
#include "engine/scanners/bc_raw_volumes.h"

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <fstream>

using testsupport::RecordingCallback;

namespace {

// An image file of `size` zero bytes opened as a device.
BCDevice* OpenBlank(const std::string& name, uint64_t size)
{
    const std::string path = testsupport::scratchDirectory(name) + "/blank.img";
    // Seeking to `size - 1` and writing one byte makes the file exactly `size` bytes long. `size`
    // must be at least 1.
    std::ofstream(path, std::ios::binary).seekp(std::streamoff(size - 1)).put('\0');
    BFile file(BString(path.c_str()));
    BCDevice* device = BCDevice::GetInstance(BDT_ImageFile);
    // On failure the device is released here and null returned; otherwise the caller must
    // `Release` it.
    if (!device->Open(&file)) {
        device->Release();
        return nullptr;
    }
    return device;
}

BVolumeBrief Brief(uint64_t base, uint64_t limit)
{
    BVolumeBrief b;
    b.base = base;
    b.limit = limit;
    // `size` is derived from the window, so `limit` must not be below `base`.
    b.size = limit - base;
    b.clusterSize = 4096;
    b.fileSystem = BFS_NTFS;
    return b;
}

BFileInfor* Record(uint64_t id)
{
    // The record's ownership passes to `Park`, which frees any left pending with the list.
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = id;
    r->parentId = 5;
    r->attributes = BFA_Directory;
    r->name = BString(u"folder") + BString::Number(unsigned(id), 10);
    return r;
}

} // namespace

TEST(BCRawVolumes, NewestVolumeWinsAndChildrenAreCutAtTheDeviceEnd)
{
    BCDevice* device = OpenBlank("raw_volumes_order", 1 << 20);
    ASSERT_TRUE(device);
    RecordingCallback callback;
    {
        BCRawVolumes volumes(device, &callback);
        ASSERT_TRUE(volumes.AddVolume(Brief(0, 1 << 20), 5, 0));
        // Runs past the device: cut at its end.
        BCDevice* inner = volumes.AddVolume(Brief(65536, 4 << 20), 5, 0);
        ASSERT_TRUE(inner);
        // The window 65536 up to 4 MiB is clipped at 1 MiB, leaving 1048576 - 65536 = 983040
        // bytes.
        EXPECT_EQ(inner->GetSize(), (1u << 20) - 65536);
        EXPECT_EQ(volumes.Volumes()[0].limit, 1u << 20);
        // Both windows cover 70000; the one added later is returned.
        EXPECT_EQ(volumes.Find(70000)->base, 65536u);
        EXPECT_EQ(volumes.Find(100)->base, 0u);
        // `limit` is exclusive, so the device's end belongs to no volume.
        EXPECT_EQ(volumes.Find(1 << 20), nullptr);
        // Nothing starts on or past the device's end.
        EXPECT_FALSE(volumes.AddVolume(Brief(1 << 20, 2 << 20), 5, 0));
        EXPECT_EQ(volumes.FindBase(65536)->device, inner);
        EXPECT_EQ(inner->GetFileManager()->GetRootID(), 5u);
    }
    device->Release();
}

TEST(BCRawVolumes, ChildOfAPartitionStartsAtThePartitionsBase)
{
    BCDevice* disk = OpenBlank("raw_volumes_base", 1 << 20);
    ASSERT_TRUE(disk);
    auto* partition = static_cast<BCDevice*>(disk->CreateChild(262144, 1 << 20, 4096, 0, BFS_NTFS));
    ASSERT_TRUE(partition);
    BCRawVolumes volumes(partition, nullptr);
    // The partition's own window, counted from its first byte.
    ASSERT_TRUE(volumes.CreateSelfDevice(BFS_NTFS, 5));
    EXPECT_EQ(volumes.Volumes()[0].base, 0u);
    // The self window runs from 0 to 786432, which is 1 MiB minus the partition's 262144 start.
    EXPECT_EQ(volumes.Volumes()[0].limit, 786432u);
    BCDevice* inner = volumes.AddVolume(Brief(4096, 8192), 5, BCRawVolumes::AtEnd);
    ASSERT_TRUE(inner);
    BVolumeBrief own;
    inner->GetVolumeBrief(own);
    // The child's own brief adds the partition's base 262144 to the 4096 given.
    EXPECT_EQ(own.base, 262144u + 4096);
    EXPECT_EQ(own.limit, 262144u + 8192);
    EXPECT_FALSE(volumes.CreateSelfDevice(BFS_FAT32, 0));
    disk->Release();
}

TEST(BCRawVolumes, PendingRecordsWaitForTheirVolume)
{
    BCDevice* device = OpenBlank("raw_volumes_pending", 1 << 20);
    ASSERT_TRUE(device);
    {
        BCRawVolumes volumes(device, nullptr);
        volumes.Park(Record(30), 70000);
        volumes.Park(Record(31), 500000);
        // No volume exists yet, so both records stay pending.
        volumes.FilePendingByOffset();
        EXPECT_EQ(volumes.PendingList().size(), 2u);
        BCDevice* child = volumes.AddVolume(Brief(65536, 131072), 5, 0);
        ASSERT_TRUE(child);
        // 70000 now falls inside 65536 to 131072 and is filed; 500000 stays pending.
        volumes.FilePendingByOffset();
        ASSERT_EQ(volumes.PendingList().size(), 1u);
        EXPECT_EQ(volumes.PendingList()[0].offset, 500000u);
        volumes.Finish(false);
        void* root = nullptr;
        ASSERT_TRUE(child->GetFileManager()->GetRoot(root));
        // The record left pending is freed with the list.
    }
    device->Release();
}
