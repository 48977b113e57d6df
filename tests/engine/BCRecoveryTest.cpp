// The scan-object factory: which scanner each scan type gets on each file
// system, the refusals, and the scanned-type lists.

#include "engine/BCRecovery.h"

#include "engine/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/BCFile.h"
#include "engine/scanners/bc_beep.h"
#include "engine/scanners/bc_exfatdel.h"
#include "engine/scanners/bc_fat32del.h"
#include "engine/scanners/bc_make_feature.h"
#include "engine/scanners/bc_ntfs_del.h"
#include "tests/support/DeepTables.h"
#include "tests/support/Fixture.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/RecordingCallback.h"
#include "tests/support/VolumeBuilders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Deleter that frees devices through Release rather than delete.
struct DeviceRelease {
    void operator()(BCDevice* device) const { device->Release(); }
};
using Device = std::unique_ptr<BCDevice, DeviceRelease>;

// Opens an image-file device over path; a failed open is reported as a test failure, but the
// device is still returned.
Device OpenImage(const std::string& path)
{
    BFile file(BString(path.c_str()));
    Device device(BCDevice::GetInstance(BDT_ImageFile));
    EXPECT_TRUE(device->Open(&file)) << path;
    return device;
}

Device OpenBytes(const std::string& name, const Bytes& bytes)
{
    // Writes bytes to a file in the recovery_factory scratch directory, then opens that file as an
    // image.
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
        // NTFS gets BCNTFSDel, FAT32 BCFat32Del and exFAT BCExFatDel, and each must use the
        // device's own file manager.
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

        // A null callback and scan type 9 are refused even on a scannable device.
        EXPECT_EQ(BCRecovery::CreateScanObject(device.get(), nullptr, BST_Deleted, BFS_Unknown), nullptr);
        EXPECT_EQ(BCRecovery::CreateScanObject(device.get(), &callback, BScanType(9), BFS_Unknown), nullptr);
    }
    // Deleting a null scan object is allowed.
    BCRecovery::DeleteScanObject(nullptr);
    EXPECT_EQ(BCRecovery::CreateScanObject(nullptr, &callback, BST_Deleted, BFS_FAT32), nullptr);
}

TEST(BCRecovery, NoDeletedFileScanWithoutAFileSystemThatHasOne)
{
    RecordingCallback callback;
    Device hfsp = OpenBytes("hfsp.img", makeHfspVolume());
    ASSERT_EQ(hfsp->GetFileSystemType(), BFS_HFSP);
    // HFS+ and a blank image of unknown type have no deleted-file scanner, so the factory returns
    // null.
    EXPECT_EQ(BCRecovery::CreateScanObject(hfsp.get(), &callback, BST_Deleted, BFS_Unknown), nullptr);
    Device blank = OpenBytes("blank.img", Bytes(64 * 1024));
    ASSERT_EQ(blank->GetFileSystemType(), BFS_Unknown);
    EXPECT_EQ(BCRecovery::CreateScanObject(blank.get(), &callback, BST_Deleted, BFS_Unknown), nullptr);

    // A device that is no engine device has no file manager to fill.
    MemoryDevice memory(makeExFatVolume());
    // Forcing the exFAT type leaves the missing engine file manager as the only cause of the
    // refusal.
    memory.fileSystem = BFS_ExFAT;
    EXPECT_EQ(BCRecovery::CreateScanObject(&memory, &callback, BST_Deleted, BFS_Unknown), nullptr);
}

// Returns the parser list in order and sets deep to what GetDeepParsers returned.
std::vector<BCParserType> Parsers(BScanType type, BFileSystemType fs, bool& deep)
{
    BList<BCParserType> list;
    deep = BCRecovery::GetDeepParsers(type, fs, list);
    std::vector<BCParserType> out;
    for (uint32_t i = 0; i < list.Count(); ++i)
        out.push_back(list.GetAt(i));
    return out;
}

TEST(BCRecovery, DeepParsersFollowScanTypeAndFileSystem)
{
    using P = std::vector<BCParserType>;
    // Each row pairs a scan type and file system with the expected flag and parser values; with
    // the bare 9, deep-all and carve still list parsers, while deep-structure lists none, and scan
    // type 7 lists none.
    const struct {
        BScanType type;
        BFileSystemType fs;
        bool deep;
        P parsers;
    } rows[] = {
        {BST_Deleted, BFS_NTFS, false, {}},        {BST_Deleted, BFS_FAT16, true, {3}},
        {BST_Deleted, BFS_HFSP, false, {}},        {BST_Deleted, BFS_Unknown, false, {}},
        {BST_DeepAll, BFS_NTFS, true, {2, 1}},     {BST_DeepAll, BFS_FAT32, true, {3, 1}},
        {BST_DeepAll, BFS_FAT16, true, {3, 1}},    {BST_DeepAll, BFS_ExFAT, true, {5, 1}},
        {BST_DeepAll, BFS_HFSP, true, {2, 5, 3, 1}}, {BST_DeepAll, BFS_Unknown, true, {2, 5, 3, 1}},
        {BST_DeepAll, 9, true, {2, 5, 3, 1}},      {BST_DeepStructure, BFS_NTFS, true, {2}},
        {BST_DeepStructure, BFS_FAT32, true, {3}}, {BST_DeepStructure, BFS_ExFAT, true, {5}},
        {BST_DeepStructure, BFS_HFSP, false, {}},  {BST_DeepStructure, BFS_Unknown, true, {2, 5, 3}},
        {BST_DeepStructure, 9, false, {}},         {BST_Carve, BFS_HFSP, true, {1}},
        {BST_Carve, 9, true, {1}},                 {7, BFS_NTFS, false, {}},
    };
    for (const auto& row : rows) {
        bool deep = false;
        EXPECT_EQ(Parsers(row.type, row.fs, deep), row.parsers) << row.type << "/" << row.fs;
        EXPECT_EQ(deep, row.deep) << row.type << "/" << row.fs;
    }
}

// An image device over `bytes`.
struct Image {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    BCDevice* device;
    // A zero-filled image of size bytes, opened as a volume image through a MemoryFile that shares
    // the buffer.
    explicit Image(size_t size) : bytes(std::make_shared<const std::vector<uint8_t>>(size)), device(nullptr)
    {
        MemoryFile file(u"image.img", bytes);
        device = BCDevice::GetInstance(BDT_VolumeImage);
        EXPECT_TRUE(device->Open(&file));
    }
    ~Image() { device->Release(); }
};

TEST(BCRecovery, ScanObjectsRunTheParsersThatExist)
{
    DeepTables tables("factory");
    Image image(1 << 20);
    RecordingCallback callback;
    // A null device or callback is refused, and so is a deleted-file scan of a device with no file
    // system.
    EXPECT_EQ(BCRecovery::CreateScanObject(nullptr, &callback, BST_Carve, 0), nullptr);
    EXPECT_EQ(BCRecovery::CreateScanObject(image.device, nullptr, BST_Carve, 0), nullptr);
    EXPECT_EQ(BCRecovery::CreateScanObject(image.device, &callback, BST_Deleted, 0), nullptr);
    // A device without a file system: the raw analysers in the factory's
    // order, then the carver for a full deep scan.
    const std::vector<std::pair<BScanType, std::vector<BCParserType>>> cases = {
        {BST_Carve, {BCPT_Carve}},
        {BST_DeepStructure, {BCPT_NTFS, BCPT_ExFAT, BCPT_FAT}},
        {BST_DeepAll, {BCPT_NTFS, BCPT_ExFAT, BCPT_FAT, BCPT_Carve}},
    };
    for (const auto& [type, parsers] : cases) {
        // BFS_NTFS is passed, yet the parsers follow the blank device, which has no file system.
        IBScan* scan = BCRecovery::CreateScanObject(image.device, &callback, type, BFS_NTFS);
        ASSERT_NE(scan, nullptr);
        auto* deep = static_cast<BCDeep*>(scan);
        ASSERT_EQ(deep->GetParserCount(), parsers.size());
        for (size_t i = 0; i < parsers.size(); ++i)
            EXPECT_EQ(deep->m_ParserTypes[i], parsers[i]);
        // The parser array ends with a 0 entry after the last parser.
        EXPECT_EQ(deep->m_ParserTypes[parsers.size()], 0u);
        BCRecovery::DeleteScanObject(scan);
    }
    BCRecovery::DeleteScanObject(nullptr);
    // The carving device is the one child named "Deep", made once, whose
    // clusters are its sectors.
    int deepChildren = 0;
    // Walks the image's children through GetChild and GetBrother; the three scans above must have
    // left exactly one named Deep.
    for (IBDevice* child = image.device->GetChild(); child; child = child->GetBrother()) {
        if (child->GetShowName().ICmp(BString(u"Deep")) == 0) {
            ++deepChildren;
            EXPECT_EQ(child->GetClusterSize(), child->GetSectorSize());
            EXPECT_EQ(child->GetFirstClusterOffset(), 0u);
        }
    }
    EXPECT_EQ(deepChildren, 1);
    // GetDeviceEnum hands out the BCDeviceEnum singleton.
    EXPECT_EQ(BCRecovery::GetDeviceEnum(), static_cast<IBDeviceEnum*>(BCDeviceEnum::GetInstance()));
}

// Copies the list's strings into std::string for comparison.
std::vector<std::string> Names(BList<BString>& list)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.Count(); ++i)
        names.push_back(BString(list.GetAt(i)).ToStr());
    return names;
}

TEST(BCRecovery, ScannedTypesComeFromTheTableOrTheChoice)
{
    DeepTables tables("factory-types");
    BList<BString> jpg;
    jpg.Add(BString("jpg"));
    // With a chosen type, GetFeatureExName appends it after what the list already holds.
    ASSERT_TRUE(BCRecovery::SetScanFileType(&jpg));
    BList<BString> got;
    got.Add(BString("kept"));
    ASSERT_TRUE(BCRecovery::GetFeatureExName(&got));
    EXPECT_EQ(Names(got), (std::vector<std::string>{"kept", "jpg"}));

    BList<BString> none;
    // An empty choice lists the whole table: 72 extensions, from max to ape.
    BCRecovery::SetScanFileType(&none);
    BList<BString> all;
    BCRecovery::GetFeatureExName(&all);
    ASSERT_EQ(all.Count(), 72u);
    EXPECT_EQ(Names(all).front(), "max");
    EXPECT_EQ(Names(all).back(), "ape");

    // Without the table there is nothing to list.
    tables.Write("Feature.txt", "");
    BList<BString> empty;
    BCRecovery::GetFeatureExName(&empty);
    EXPECT_EQ(empty.Count(), 0u);
}

TEST(BCRecovery, MakeFeatureWritesWhatTheMakerFinds)
{
    DeepTables tables("factory-make");
    const std::string dir = tables.Dir();
    // Both samples share their first 8 bytes, 0x41 to 0x48; after that, fill + 3i differs by one
    // between the two files at every offset.
    std::vector<uint8_t> sample(600, 0);
    for (size_t i = 0; i < 8; ++i)
        sample[i] = uint8_t(0x41 + i);
    auto write = [&](const std::string& name, uint8_t fill) {
        std::vector<uint8_t> b = sample;
        for (size_t i = 8; i < b.size(); ++i)
            b[i] = uint8_t(fill + i * 3);
        FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        // Opens the written file as an engine file object, freed below with DeleteFileObj.
        return BCRecovery::CreateFileObjWin(BString((dir + "/" + name).c_str()));
    };
    IBFile* a = write("a.abc", 1);
    IBFile* b = write("b.abc", 2);
    BList<IBFile*> samples;
    samples.Add(a);
    samples.Add(b);
    EXPECT_TRUE(BCRecovery::MakeFeature(&samples, BString((dir + "/made.txt").c_str())));
    BCRecovery::DeleteFileObj(a);
    BCRecovery::DeleteFileObj(b);
    BCMakeFeature made;
    ASSERT_TRUE(made.LoadText(BString((dir + "/made.txt").c_str())));
    // The made feature has 8 pairs, the number of leading bytes the two samples share.
    EXPECT_EQ(made.GetFeatureList()->GetAt(0)->pairs.Count(), 8u);
    BList<IBFile*> one;
    // With no samples, MakeFeature fails.
    EXPECT_FALSE(BCRecovery::MakeFeature(&one, BString((dir + "/none.txt").c_str())));
}

} // namespace
