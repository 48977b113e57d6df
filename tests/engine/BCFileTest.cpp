/*
 * Tests BFile over plain files, raw disk and volume paths, and remote objects. The plain-file
 * tests write into scratch folders. The device tests map a fixture disk image as two disks and a
 * D: volume through a DeviceMap held in ScopedStorage for the test's life. They check that device
 * paths refuse every kind of write, and that sizes, sector sizes and labels come from the map.
 */
#include "engine/BCFile.h"

#include "platform/DeviceMap.h"
#include "tests/support/Fixture.h"
#include "tests/support/ScopedStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1 << 20;

std::string Utf8(const BString& text)
{
    return BString(text).ToStr();
}

std::string Utf8(const char16_t* text)
{
    return Utf8(BString(text));
}

// Binary mode keeps the \r and \n bytes exactly as the cases give them.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BFile, NamesExtensionsAndRootPaths)
{
    struct Case {
        const char16_t* path;
        const char* name;
        const char* extension;
        const char* show;
        const char* root;
    };
    // Worked cases: only the last dot starts the extension ("photo.raw" shown), a leading-dot name
    // is its own extension, a dot in a folder name is ignored, a trailing separator keeps the
    // whole path as the name, and only a drive-letter device path has a root.
    const Case cases[] = {
        {u"D:\\x\\photo.raw.jpg", "photo.raw.jpg", ".jpg", "photo.raw", "D:\\"},
        {u".hidden", ".hidden", ".hidden", ".hidden", ""},
        {u"\\\\.\\C:", "C:", "", "C:", "C:\\"},
        {u"\\\\.\\PhysicalDrive0", "PhysicalDrive0", "", "PhysicalDrive0", ""},
        {u"/home/me/a.b/notes", "notes", "", "notes", ""},
        {u"/srv/images/", "/srv/images/", "", "/srv/images/", ""},
        {u"Data/Feature.txt", "Feature.txt", ".txt", "Feature", ""},
    };
    for (const Case& c : cases) {
        BFile file{BString(c.path)};
        SCOPED_TRACE(Utf8(c.path));
        EXPECT_EQ(Utf8(file.Name()), c.name);
        EXPECT_EQ(Utf8(file.ExName()), c.extension);
        EXPECT_EQ(Utf8(file.ShowName()), c.show);
        EXPECT_EQ(Utf8(file.GetRootPath()), c.root);
        EXPECT_EQ(Utf8(file.Path()), Utf8(c.path));
    }
}

TEST(BFile, ReadsTextLinesInEveryEncoding)
{
    const std::string dir = testsupport::scratchDirectory("BFileLines");
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The UTF-16 bytes carry an explicit length of 12 because they contain zeros; blank lines in
    // every encoding are skipped rather than returned as empty lines.
    const Case cases[] = {
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\n\0b\0",
                     12),
         {"a", "b"}},
        {"UTF-8 with BOM",
         "\xEF\xBB\xBF"
         "x\r\n\r\ny\xC3\xA9\n",
         {"x", "y\xC3\xA9"}},
        // Each narrow line by the string's narrow rule: malformed UTF-8 is replaced.
        {"narrow", "caf\xE9\rnext", {"caf\xEF\xBF\xBD", "next"}},
        {"line breaks only", "\r\n\n\r", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/lines.txt";
        WriteBytes(path, c.bytes);
        BFile file{BString(path.c_str())};
        for (const std::string& line : c.lines)
            EXPECT_EQ(Utf8(file.ReadLine()), line);
        // Past the last line ReadLine returns empty and AtEnd turns true; "line breaks only"
        // yields no line at all.
        EXPECT_EQ(Utf8(file.ReadLine()), "");
        EXPECT_TRUE(file.AtEnd());
        if (!c.lines.empty()) {
            // SetLine(0) rewinds so the first line can be read again.
            EXPECT_TRUE(file.SetLine(0));
            EXPECT_FALSE(file.AtEnd());
            EXPECT_EQ(Utf8(file.ReadLine()), c.lines[0]);
        }
    }
}

TEST(BFile, WritesReadsAndResizesPlainFiles)
{
    const std::string path = testsupport::scratchDirectory("BFilePlain") + "/out.bin";
    BFile file{BString(path.c_str())};
    // A file that does not exist yet cannot be opened for reading.
    EXPECT_FALSE(file.Open(BFAM_Read, BDT_ImageFile)); // missing
    char data[] = "0123456789";
    // A positioned write on a closed object opens it for writing and lands
    // where it was asked to.
    EXPECT_EQ(file.Write(data, 10, 100), 10u);
    // Position and size are 100 + 10; the unpositioned write below continues from there to 114.
    EXPECT_EQ(file.Tell(), 110u);
    EXPECT_EQ(file.Size(), 110u);
    EXPECT_EQ(file.Write(data, 4), 4u);
    EXPECT_EQ(file.Size(), 114u);
    char back[10] = {};
    EXPECT_EQ(file.Read(back, 10, 100), 10u);
    EXPECT_EQ(std::string(back, 10), "0123456789");
    // A read that starts past the end, or into a null buffer, returns 0.
    EXPECT_EQ(file.Read(back, 10, 1000), 0u);
    EXPECT_EQ(file.Read(nullptr, 10, 0), 0u);
    EXPECT_TRUE(file.Resize(50));
    EXPECT_EQ(file.Size(), 50u);
    // A plain file reports 512-byte sectors and its own size as both device and volume size.
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_EQ(file.GetDeviceSize(), 50u);
    EXPECT_EQ(file.GetVolumeSize(), 50u);
    EXPECT_FALSE(file.IsFilterDevice());
    EXPECT_FALSE(file.IsMobileDevice());
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.Size(), 50u); // opens again lazily
    EXPECT_EQ(fs::file_size(path), 50u);

    // CreateObj gives a separate, unopened object for the same path, which is freed with Release.
    IBFile* copy = file.CreateObj();
    EXPECT_FALSE(copy->IsOpen());
    EXPECT_EQ(Utf8(copy->Name()), "out.bin");
    copy->Release();

    EXPECT_TRUE(BFile::IsExist(BString(path.c_str())));
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(fs::exists(path));
    // A second Delete fails because the file is already gone.
    EXPECT_FALSE(file.Delete());
}

// The MBR fixture as a removable disk 0, its first partition as D: mounted at
// a scratch folder.
class BFileDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture is unpacked to an image file; both disks below read that same image.
        image = testsupport::unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        ASSERT_FALSE(image.empty());
        folder = testsupport::scratchDirectory(std::string("BFileDevice.") +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        map = std::make_shared<platform::DeviceMap>();
        // Disk 0 is removable with 512-byte sectors; disk 1 reports 4096-byte sectors; volume D
        // has size 2 MiB and is mounted at the scratch folder.
        map->AddDisk(0, image, 0, 0, 512, platform::DriveKind::Removable);
        map->AddDisk(1, image, 0, 0, 4096);
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, folder);
        scope = std::make_unique<testsupport::ScopedStorage>(map);
    }

    std::string image, folder;
    std::shared_ptr<platform::DeviceMap> map;
    std::unique_ptr<testsupport::ScopedStorage> scope;
};

TEST_F(BFileDeviceTest, DevicePathsNeverOpenForWriting)
{
    // The image bytes are kept so the end of the test can show that none of the four paths,
    // including the unmapped PhysicalDrive9, changed it.
    const std::string before = ReadBytes(image);
    char sector[512] = {'x'};
    for (const char16_t* name : {u"\\\\.\\PhysicalDrive0", u"\\\\.\\D:",
                                 u"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", u"\\\\.\\PhysicalDrive9"}) {
        SCOPED_TRACE(Utf8(name));
        BFile file{BString(name)};
        EXPECT_FALSE(file.Open(BFAM_ReadWrite, BDT_PhysicalDisk));
        EXPECT_EQ(file.Write(sector, sizeof sector, 0), 0u);
        EXPECT_FALSE(file.Resize(0));
        EXPECT_FALSE(file.Delete());
        // Even a device that opens for reading accepts no write.
        if (file.Open(BFAM_Read, BDT_PhysicalDisk)) {
            EXPECT_EQ(file.Write(sector, sizeof sector), 0u);
        } // open for reading only
    }
    EXPECT_TRUE(ReadBytes(image) == before);
    EXPECT_TRUE(fs::exists(image));
}

TEST_F(BFileDeviceTest, MeasuresDisksAndVolumes)
{
    BFile disk{BString(u"\\\\.\\PhysicalDrive0")};
    ASSERT_TRUE(disk.Open(BFAM_Read, BDT_PhysicalDisk));
    EXPECT_FALSE(disk.IsFilterDevice());
    // The whole 8 MiB image is the disk.
    EXPECT_EQ(disk.Size(), 8 * MiB);
    EXPECT_EQ(disk.GetDeviceSize(), 8 * MiB);
    EXPECT_EQ(disk.GetDeviceSectorSize(), 512u);
    EXPECT_FALSE(disk.IsMobileDevice()); // no drive letter to ask about
    EXPECT_EQ(disk.GetVolumeSize(), 8 * MiB);
    char boot[2] = {};
    EXPECT_EQ(disk.Read(boot, 2, 510), 2u);
    EXPECT_EQ(std::string(boot, 2), "\x55\xAA");
    // Reading 2 bytes at 510 leaves the position at 512.
    EXPECT_EQ(disk.Tell(), 512u);
    EXPECT_FALSE(disk.AtEnd());

    EXPECT_EQ(BFile(BString(u"\\\\.\\PhysicalDrive1")).GetDeviceSectorSize(), 4096u);
    // An unmapped drive number reports as a filter device.
    EXPECT_TRUE(BFile(BString(u"\\\\.\\PhysicalDrive5")).IsFilterDevice());

    BFile volume{BString(u"\\\\.\\D:")};
    EXPECT_EQ(volume.GetDeviceSize(), 2 * MiB);
    // D: lies on disk 0, which was added as removable.
    EXPECT_TRUE(volume.IsMobileDevice());
    // The mounted file system's size, as the free-space query reports it.
    platform::DiskSpace space;
    ASSERT_TRUE(map->GetDiskSpace(u"D:", space));
    EXPECT_EQ(volume.GetVolumeSize(), space.totalBytes);

    EXPECT_EQ(Utf8(BFile::GetVolumeShowName(BString(u"D:"), BDT_Volume)), "ORLPHOTOS");
    // An unknown letter, and any physical disk, give "UnKnow".
    EXPECT_EQ(Utf8(BFile::GetVolumeShowName(BString(u"E:"), BDT_Volume)), "UnKnow");
    EXPECT_EQ(Utf8(BFile::GetVolumeShowName(BString(u"PhysicalDrive0"), BDT_PhysicalDisk)), "UnKnow");
    // IsExist is false for a volume device path, even a mapped one.
    EXPECT_FALSE(BFile::IsExist(BString(u"\\\\.\\D:")));
}

TEST(BFile, RemoteObjectsRefuseWithoutAService)
{
    // The true argument makes a remote object; with no service behind it every operation below
    // refuses.
    BFile file(BString(u"\\\\.\\PhysicalDrive0"), true);
    EXPECT_FALSE(file.Open(BFAM_Read, BDT_RemoteDisk));
    char buffer[16] = {};
    EXPECT_EQ(file.Write(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Read(buffer, sizeof buffer, 0), 0u);
    // A refused remote object still reports 512-byte sectors and counts as a filter device.
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_TRUE(file.IsFilterDevice());
    EXPECT_FALSE(file.Resize(1));
    EXPECT_FALSE(file.Delete());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(Utf8(file.ReadLine()), "");
    // Unlike a plain file, ReadLine returns empty here while AtEnd stays false.
    EXPECT_FALSE(file.AtEnd());
    IBFile* copy = file.CreateObj();
    EXPECT_EQ(copy->Write(buffer, sizeof buffer), 0u);
    copy->Release();
}

} // namespace
