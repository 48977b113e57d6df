// The device list over a device map: two disks made from the committed
// volumes, a lettered volume on each, image files added beside them.

#include "engine/BCDeviceEnum.h"

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BFileInfor.h"
#include "platform/DebugOutput.h"
#include "platform/DeviceMap.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScopedStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// MiB is uint64_t, so products such as 20 * MiB below are computed in 64 bits.
constexpr uint64_t MiB = 1 << 20;
const std::string kFixtures = "tests/engine/scanners/fixtures/";

std::string Utf8(BString text)
{
    return text.ToStr();
}

BString Text(const std::string& path)
{
    return BString(path.c_str());
}

// Walks the linked list from Head through each node's `next` and collects the names in list order,
// so the tests can assert the order as well as the contents.
std::vector<std::string> Names(BList<IBDevice*>* list)
{
    std::vector<std::string> names;
    for (auto* node = list->Head(); node; node = node->next)
        names.push_back(Utf8(node->value->GetName()));
    return names;
}

class DeviceEnumTest : public testing::Test {
protected:
    // Unpacks the three compressed fixtures, fails the test if any is missing, then installs the
    // full map for the rest of the test.
    void SetUp() override
    {
        ntfs = unpackedFixture(kFixtures + "ntfs-512.img.gz");
        fat16 = unpackedFixture(kFixtures + "fat16.img.gz");
        exfat = unpackedFixture(kFixtures + "exfat.img.gz");
        ASSERT_FALSE(ntfs.empty());
        ASSERT_FALSE(fat16.empty());
        ASSERT_FALSE(exfat.empty());
        // The storage is held through a pointer so that tests can reset it and install a different
        // map partway through.
        scope = std::make_unique<ScopedStorage>(Map(true));
    }

    // Disk 0 with C:, removable disk 1 with D: (its FAT16 volume) and E: (a
    // stretch of it holding nothing recognisable). Without `all`, disk 1 is
    // pulled out and its volumes go with it.
    std::shared_ptr<platform::DeviceMap> Map(bool all)
    {
        auto map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, ntfs);
        map->AddVolume(u'C', 0, 0, 20 * MiB, "");
        if (all) {
            // Disk 1 is marked removable. D: spans its first 16 MiB, and E: starts at 15 MiB, so
            // E: lies inside D:'s last MiB.
            map->AddDisk(1, fat16, 0, 0, 512, platform::DriveKind::Removable);
            map->AddVolume(u'D', 1, 0, 16 * MiB, "");
            map->AddVolume(u'E', 1, 15 * MiB, 1 * MiB, "");
        }
        return map;
    }

    std::string ntfs, fat16, exfat;
    std::unique_ptr<ScopedStorage> scope;
    // Each test gets its own enumerator instead of the shared instance, so lists do not carry over
    // between tests.
    BCDeviceEnum devices;
};

TEST_F(DeviceEnumTest, ListsDisksThenVolumesOnceEach)
{
    std::vector<std::string> lines;
    // setDebugSink returns the sink it replaces. The lambda collects every log line, and the old
    // sink is put back once both enumerations are done.
    platform::DebugSink previous = platform::setDebugSink([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(devices.EnumLocalDevice());
    // A second enumeration must not list anything twice: the list still holds five devices.
    EXPECT_TRUE(devices.EnumLocalDevice());
    platform::setDebugSink(std::move(previous));
    // Every disk that opens is logged, listed before or not.
    const std::string disk0 = "\\\\.\\PhysicalDrive0  [BC]\r\n", disk1 = "\\\\.\\PhysicalDrive1  [BC]\r\n";
    EXPECT_EQ(lines, (std::vector<std::string>{disk0, disk1, disk0, disk1}));
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&list));
    // Disks come first in disk order, then the volumes in the order they were mapped.
    ASSERT_EQ(Names(list), (std::vector<std::string>{"PhysicalDrive0", "PhysicalDrive1", "C:", "D:", "E:"}));
    EXPECT_EQ(Utf8(list->GetAt(1)->GetShowName()), "Disk 1");
    EXPECT_EQ(list->GetAt(2)->GetFileSystemType(), BFS_NTFS);
    IBDevice* d = list->GetAt(3);
    EXPECT_EQ(d->GetType(), BDT_Volume);
    EXPECT_EQ(d->GetFileSystemType(), BFS_FAT16);
    EXPECT_EQ(Utf8(d->GetShowName()), "ORLENVUE");
    EXPECT_EQ(list->GetAt(4)->GetFileSystemType(), BFS_Unknown);
    EXPECT_EQ(Utf8(list->GetAt(4)->GetShowName()), "UnKnow");

    // Lookups by name ignore case.
    EXPECT_TRUE(devices.IsDeviceExist(BString(u"physicaldrive1")));
    EXPECT_TRUE(devices.IsDeviceExist(BString(u"d:")));
    EXPECT_FALSE(devices.IsDeviceExist(BString(u"F:")));
    // Without somewhere to store the list pointer the call fails.
    EXPECT_FALSE(devices.GetDeivceList(nullptr));

    // Found again by name and window; the same name with another base is not it.
    EXPECT_EQ(devices.FindDevice(BString(u"D:"), 0, d->GetSize(), d->GetClusterSize(), d->GetFirstClusterOffset()),
              d);
    // The name matches but the base differs, so no device is returned.
    EXPECT_EQ(devices.FindDevice(BString(u"D:"), 512, d->GetSize(), d->GetClusterSize(), d->GetFirstClusterOffset()),
              nullptr);

    // No remote service answers.
    EXPECT_FALSE(devices.EnumInternetDevice(BString(u"127.0.0.1"), 10000));
    // Nothing is added when no service answers, and the list keeps its five entries.
    EXPECT_FALSE(devices.IsDiskAssistant(BString(u"127.0.0.1"), 10000));
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 5u);
}

TEST_F(DeviceEnumTest, APulledOutDiskIsDroppedWithItsVolumes)
{
    ASSERT_TRUE(devices.EnumLocalDevice());
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&list));
    ASSERT_EQ(list->Count(), 5u);
    // Raw pointers to disk 1, D: and E: are kept across the refresh. They stay usable because
    // dropping a device does not release it.
    std::vector<IBDevice*> pulled = {list->GetAt(1), list->GetAt(3), list->GetAt(4)};
    IBDevice* c = list->GetAt(2);

    // Resetting first destroys the old storage before the new one is constructed, so the two maps
    // are never installed at once.
    scope.reset();
    scope = std::make_unique<ScopedStorage>(Map(false));
    ASSERT_TRUE(devices.EnumLocalDevice());
    ASSERT_TRUE(devices.GetDeivceList(&list));
    // D: and E: are adjacent: both go in the same refresh.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"PhysicalDrive0", "C:"}));
    EXPECT_EQ(list->GetAt(1), c);
    // Dropped, not released: whoever still holds them releases them.
    for (IBDevice* device : pulled) {
        // A dropped device reports that it no longer exists, and the test releases it because the
        // enumerator no longer does.
        EXPECT_FALSE(device->IsDevcieExist());
        device->Release();
    }

    // Plugged in again: listed anew.
    scope.reset();
    scope = std::make_unique<ScopedStorage>(Map(true));
    ASSERT_TRUE(devices.EnumLocalDevice());
    ASSERT_TRUE(devices.GetDeivceList(&list));
    // The returning disk and its volumes are appended after the entries that stayed, not put back
    // at their old place.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"PhysicalDrive0", "C:", "PhysicalDrive1", "D:", "E:"}));
}

TEST_F(DeviceEnumTest, ImageFilesComeLastAndReplaceTheirNamesakes)
{
    ASSERT_TRUE(devices.EnumLocalDevice());
    BFile image(Text(exfat));
    // Passing false asks that an earlier entry for the same file be replaced. The generic image
    // kind is resolved from the file's contents into a volume image.
    IBDevice* added = devices.AddDevice(&image, BDT_ImageFile, false);
    ASSERT_NE(added, nullptr);
    // AddDevice leaves the caller's file open.
    EXPECT_TRUE(image.IsOpen());
    EXPECT_EQ(Utf8(added->GetShowName()), "exfat");
    EXPECT_EQ(added->GetType(), BDT_VolumeImage);
    EXPECT_EQ(added->GetFileSystemType(), BFS_ExFAT);

    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&list));
    BList<IBDevice*>* again = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&again));
    // Both calls hand out the same list object, so the pointer shows later additions and removals.
    EXPECT_EQ(list, again);
    ASSERT_EQ(list->Count(), 6u);
    EXPECT_EQ(list->GetAt(5), added);

    // Added again: replaced, unless kept.
    IBDevice* replaced = devices.AddDevice(&image, BDT_ImageFile, false);
    // Adding the same file again without keeping the old entry takes its slot: the count stays at
    // 6 and the new device is last.
    ASSERT_NE(replaced, nullptr);
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 6u);
    EXPECT_EQ(list->GetAt(5), replaced);
    // With keep set to true a second entry for the same file is appended, bringing the count to 7.
    EXPECT_NE(devices.AddDevice(&image, BDT_VolumeImage, true), nullptr);
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 7u);
    // The image name is matched without regard to case.
    EXPECT_TRUE(devices.IsImgDeviceExist(list, BString(u"EXFAT.img")));

    // Only image kinds, only files that open.
    BFile disk(BString(u"\\\\.\\PhysicalDrive0"));
    // A non-image kind is refused even though the path names a disk the map provides. The missing
    // file below is refused because it does not open.
    EXPECT_EQ(devices.AddDevice(&disk, BDT_PhysicalDisk, true), nullptr);
    BFile missing(Text(exfat + ".missing"));
    EXPECT_EQ(devices.AddDevice(&missing, BDT_ImageFile, true), nullptr);

    // Only one of the two entries for the file is removed: the count drops from 7 to 6.
    devices.DeleteImgDevice(BString(u"exfat.IMG"));
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 6u);
}

TEST_F(DeviceEnumTest, MovedDevicesBelongToTheCaller)
{
    ASSERT_TRUE(devices.EnumLocalDevice());
    BFile image(Text(fat16));
    IBDevice* added = devices.AddDevice(&image, BDT_ImageFile, true);
    ASSERT_NE(added, nullptr);
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&list));
    IBDevice* disk0 = list->GetAt(0);

    // A device the enumerator never listed is ignored by MoveDevice, and the test still owns it.
    BCDevice* stranger = BCDevice::GetInstance(BDT_Volume);
    devices.MoveDevice(stranger);
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 6u);
    stranger->Release();

    // Moving takes a device out of the list and leaves its release to the caller. Disk 0's volume
    // C: stays listed.
    devices.MoveDevice(disk0);
    devices.MoveDevice(added);
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"PhysicalDrive1", "C:", "D:", "E:"}));
    // A refresh lists the disk anew; the moved device is the caller's.
    ASSERT_TRUE(devices.EnumLocalDevice());
    // The refresh finds disk 0 missing from the list and appends a new object for it. C: is still
    // listed and is not added again.
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"PhysicalDrive1", "C:", "D:", "E:", "PhysicalDrive0"}));
    EXPECT_NE(list->GetAt(4), disk0);
    disk0->Release();
    added->Release();
}

TEST_F(DeviceEnumTest, ClearStartsAfresh)
{
    ASSERT_TRUE(devices.EnumLocalDevice());
    BFile image(Text(fat16));
    ASSERT_NE(devices.AddDevice(&image, BDT_ImageFile, true), nullptr);
    // Clear also drops image entries added with keep set to true. The list stays available and is
    // empty.
    devices.Clear();
    BList<IBDevice*>* list = nullptr;
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 0u);
    ASSERT_TRUE(devices.EnumLocalDevice());
    ASSERT_TRUE(devices.GetDeivceList(&list));
    EXPECT_EQ(list->Count(), 5u);
}

TEST(BCDeviceEnum, OneInstanceAndTheOwnersOfFoundFiles)
{
    // GetInstance returns the same object on every call.
    EXPECT_EQ(BCDeviceEnum::GetInstance(), BCDeviceEnum::GetInstance());
    EXPECT_TRUE(BCDeviceEnum::IsImgDevice(BDT_ImageFile));
    EXPECT_TRUE(BCDeviceEnum::IsImgDevice(BDT_VolumeImage));
    EXPECT_FALSE(BCDeviceEnum::IsImgDevice(BDT_RemoteVolume));

    BFileInfor record;
    // The record's owner is pointed at the record itself only to have a recognisable non-null
    // value. The lookup returns that owner.
    record.owner = reinterpret_cast<BFileManager*>(&record);
    // The output starts non-null so the test can see that a failed lookup clears it.
    void* manager = &manager;
    EXPECT_TRUE(BCDeviceEnum::GetFileManagerFromFileID(&record, &manager));
    EXPECT_EQ(manager, &record);
    EXPECT_FALSE(BCDeviceEnum::GetFileManagerFromFileID(nullptr, &manager));
    EXPECT_EQ(manager, nullptr);
    // With no output location the call fails without writing anything.
    EXPECT_FALSE(BCDeviceEnum::GetFileManagerFromFileID(nullptr, nullptr));

    BList<IBDevice*> empty;
    EXPECT_FALSE(BCDeviceEnum::IsDeviceExist(&empty, BString(u"C:")));
    // These static overloads search the list they are given. An empty list or a null list finds
    // nothing.
    EXPECT_FALSE(BCDeviceEnum::IsDeviceExist(&empty, static_cast<IBFile*>(nullptr)));
    EXPECT_FALSE(BCDeviceEnum::IsDeviceExist(nullptr, BString(u"C:")));
}

} // namespace
