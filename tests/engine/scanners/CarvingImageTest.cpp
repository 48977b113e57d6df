// A carving-only scan of a raw image holding real photos, audio and video
// between random bytes (fixtures/make-carving.sh), through the factory as the
// scan backend runs it.

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/scanners/bc_beep.h"
#include "tests/support/DeepTables.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

struct Placed {
    uint64_t offset, size;
    std::string kind, name;
};

std::vector<Placed> PlacedFiles(const std::string& image = "carving")
{
    std::vector<Placed> placed;
    for (const std::string& line : readLines("tests/engine/scanners/fixtures/reference/" + image + ".placed.tsv")) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        Placed p;
        std::string sha;
        in >> p.offset >> p.size >> sha >> p.kind >> p.name;
        placed.push_back(p);
    }
    return placed;
}

// The extensions a file of each kind may be carved as.
const std::map<std::string, std::set<std::string>> g_Names = {
    {"jfif", {"jpg"}}, {"progressive", {"jpg"}}, {"exifle", {"JPG"}}, {"exifbe", {"jpg", "JPG"}},
    {"png", {"png"}},  {"gif", {"gif"}},         {"bmp", {"bmp"}},    {"tif", {"tif"}},
    {"mp4", {"mp4"}},  {"mov", {"mov"}},         {"avi", {"avi"}},    {"mp3", {"mp3"}},
    {"wav", {"wav"}},  {"noisewav", {"wav"}},    {"flac", {"flac"}},  {"ogg", {"ogg"}},
    {"m4a", {"m4a"}},  {"3gp", {"3gp"}},         {"flv", {"flv"}},    {"wma", {"wma"}},
    {"wmv", {"wmv"}},  {"mpg", {"mpg"}},         {"vob", {"vob"}},    {"mp2", {"mp2"}},
    {"aac", {"aac"}},  {"psd", {"psd"}},         {"pcx", {"pcx"}},    {"tga", {"tga"}},
    {"swf", {"swf"}},  {"wv", {"wv"}},           {"mmf", {"mmf"}},
};
// Kinds whose files state no length that the carvers read.
const std::set<std::string> g_Unsized = {"psd", "pcx", "tga"};

struct Carved {
    BFileInfor* record;
    std::string extension;
};

class CarvingImage : public ::testing::Test {
protected:
    void SetUp() override { Load("carving"); }
    void Load(const std::string& name)
    {
        image = unpackedFixture("tests/engine/scanners/fixtures/" + name + ".img.gz");
        ASSERT_FALSE(image.empty());
        bytes = readFileBytes(image);
    }
    void TearDown() override
    {
        if (device)
            device->Release();
    }

    // Scans the image with the tables of `tables` and maps every carved file by its first byte.
    void Scan(BScanType type = BST_Carve)
    {
        BFile file{BString(image.c_str())};
        device = BCDevice::GetInstance(BDT_VolumeImage);
        ASSERT_TRUE(device->Open(&file));
        IBScan* scan = BCRecovery::CreateScanObject(device, &callback, type, 0);
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(scan->Scan());
        BCRecovery::DeleteScanObject(scan);
        for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
            if (child->GetShowName().ICmp(BString(u"Deep")) == 0)
                deep = static_cast<BCDevice*>(child);
        ASSERT_NE(deep, nullptr);
        void* root = nullptr;
        ASSERT_TRUE(deep->GetFileManager()->GetRoot(root));
        Collect(static_cast<BFileInfor*>(root));
    }
    void Collect(BFileInfor* folder)
    {
        for (BFileInfor* c = folder->child; c; c = c->brother) {
            if (c->attributes & BFA_Directory) {
                Collect(c);
                continue;
            }
            const std::string name = BString(c->name).ToStr();
            const uint64_t start = c->runList->StartCluster() * 512;
            EXPECT_EQ(carved.count(start), 0u) << "two files carved at " << start;
            carved[start] = {c, name.substr(name.find('.') + 1)};
        }
    }
    std::vector<uint8_t> Read(BFileInfor* r)
    {
        std::vector<uint8_t> data((r->size + 511) / 512 * 512);
        EXPECT_TRUE(deep->GetFileManager()->ReadFile(r, 0, data.data(), uint32_t(data.size())));
        data.resize(size_t(r->size));
        return data;
    }

    std::string image;
    std::vector<uint8_t> bytes;
    RecordingCallback callback;
    BCDevice* device = nullptr;
    BCDevice* deep = nullptr;
    std::map<uint64_t, Carved> carved;
};

TEST_F(CarvingImage, EveryHeadIsFoundAndSizedFilesComeOutWhole)
{
    DeepTables tables("carving-image");
    Scan();
    const std::vector<Placed> placed = PlacedFiles();
    ASSERT_EQ(placed.size(), 37u);
    for (const Placed& p : placed) {
        auto it = carved.find(p.offset);
        ASSERT_NE(it, carved.end()) << p.name << " at " << p.offset;
        EXPECT_TRUE(g_Names.at(p.kind).count(it->second.extension)) << p.name << " as " << it->second.extension;
        if (g_Unsized.count(p.kind)) {
            EXPECT_GT(it->second.record->size, p.size) << p.name;
            continue;
        }
        ASSERT_EQ(it->second.record->size, p.size) << p.name;
        const std::vector<uint8_t> data = Read(it->second.record);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + ptrdiff_t(p.offset))) << p.name;
    }
    // Nothing reaches past the device; between the files lie random bytes
    // only, so little else is carved.
    for (const auto& [start, c] : carved)
        EXPECT_LE(start + c.record->size, bytes.size());
    EXPECT_LE(carved.size(), placed.size() + 3);
    EXPECT_EQ(callback.progress.back().done, bytes.size() / 512);
}

// A carving scan without its signature table reports failure instead of a
// complete scan that found nothing; a scan with structure parsers still runs them.
TEST_F(CarvingImage, MissingSignatureTableFailsTheScan)
{
    DeepTables tables("carving-no-table");
    tables.Write("Feature.txt", "");
    for (BScanType type : {BST_Carve, BST_DeepAll}) {
        BFile file{BString(image.c_str())};
        BCDevice* d = BCDevice::GetInstance(BDT_VolumeImage);
        ASSERT_TRUE(d->Open(&file));
        IBScan* scan = BCRecovery::CreateScanObject(d, &callback, type, 0);
        ASSERT_NE(scan, nullptr);
        EXPECT_FALSE(scan->Scan()) << type;
        EXPECT_TRUE(static_cast<BCDeep*>(scan)->IsTablesMissing()) << type;
        BCRecovery::DeleteScanObject(scan);
        d->Release();
    }
    // With the table back the same scan completes.
    const std::vector<uint8_t> shipped = readFileBytes(sourcePath("resources/config/Feature.txt"));
    tables.Write("Feature.txt", std::string(shipped.begin(), shipped.end()));
    Scan();
    EXPECT_FALSE(carved.empty());
}

TEST_F(CarvingImage, OnlyTheChosenTypesAreCarved)
{
    DeepTables tables("carving-chosen");
    BList<BString> chosen;
    chosen.Add(BString("png"));
    chosen.Add(BString("WAV"));
    BCRecovery::SetScanFileType(&chosen);
    Scan();
    std::set<std::string> extensions;
    for (const auto& [start, c] : carved)
        extensions.insert(c.extension);
    EXPECT_EQ(extensions, (std::set<std::string>{"png", "wav"}));
    size_t expected = 0;
    for (const Placed& p : PlacedFiles())
        expected += p.kind == "png" || p.kind == "wav" || p.kind == "noisewav";
    EXPECT_EQ(carved.size(), expected);
}

TEST_F(CarvingImage, ResumedScanMergesWhatItFindsAgain)
{
    DeepTables tables("carving-resume");
    Scan();
    const size_t first = carved.size();
    // A second pass over the same device in resume-merge mode, from a
    // restart offset: every file found again merges into the one it was.
    device->EnableResumeMerge();
    IBScan* again = BCRecovery::CreateScanObject(device, &callback, BST_Carve, 0);
    ASSERT_NE(again, nullptr);
    static_cast<BCDeep*>(again)->m_RestartOffset = 0;
    EXPECT_TRUE(again->Scan());
    BCRecovery::DeleteScanObject(again);
    carved.clear();
    void* root = nullptr;
    ASSERT_TRUE(deep->GetFileManager()->GetRoot(root));
    Collect(static_cast<BFileInfor*>(root));
    EXPECT_EQ(carved.size(), first);
}

// Media as cameras, phones and desktop tools write them (metadata kept,
// default muxer settings; fixtures/make-carving-devices.sh): every file comes
// back whole, under the extension of its kind.
const std::map<std::string, std::set<std::string>> g_DeviceNames = {
    {"jpgexif", {"JPG"}},   {"jpgprog", {"jpg"}},   {"png", {"png"}},       {"gif", {"gif"}},
    {"bmp", {"bmp"}},       {"tifle", {"tif"}},     {"tifbe", {"tif"}},     {"dng", {"dng"}},
    {"nef", {"nef"}},       {"webp", {"webp"}},     {"heic", {"heic"}},     {"mp4h264", {"mp4"}},
    {"mp4mp42", {"mp4"}},   {"mp4hevc", {"mp4"}},   {"mov", {"mov"}},       {"m4v", {"m4v"}},
    {"3gp", {"3gp"}},       {"3g2", {"3gp"}},       {"mkv", {"mkv"}},       {"webm", {"webm"}},
    {"webmvp9", {"webm"}},  {"ts", {"mts"}},        {"m2ts", {"m2ts"}},     {"mpg", {"vob", "mpg"}},
    {"avi", {"avi"}},       {"wmv", {"wmv"}},       {"flv", {"flv"}},       {"ogv", {"ogv"}},
    {"mp3id3v24", {"mp3"}}, {"mp3id3v23", {"mp3"}}, {"mp3id3flags", {"mp3"}}, {"mp3bare", {"mp3"}},
    {"wav", {"wav"}},       {"aiff", {"aif"}},      {"flac", {"flac"}},     {"ogg", {"ogg"}},
    {"opus", {"opus"}},     {"m4a", {"m4a"}},       {"aac", {"aac"}},       {"wma", {"wma"}},
};

TEST_F(CarvingImage, MediaAsDevicesWriteThemComeOutWhole)
{
    Load("carving-devices");
    DeepTables tables("carving-devices");
    Scan();
    const std::vector<Placed> placed = PlacedFiles("carving-devices");
    ASSERT_EQ(placed.size(), g_DeviceNames.size());
    for (const Placed& p : placed) {
        auto it = carved.find(p.offset);
        ASSERT_NE(it, carved.end()) << p.name << " at " << p.offset;
        EXPECT_TRUE(g_DeviceNames.at(p.kind).count(it->second.extension)) << p.name << " as " << it->second.extension;
        EXPECT_EQ(it->second.record->size, p.size) << p.name;
        if (it->second.record->size != p.size)
            continue;
        const std::vector<uint8_t> data = Read(it->second.record);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + ptrdiff_t(p.offset))) << p.name;
    }
    // Heads inside a file whose length is known are not looked for, and
    // random bytes between the files make next to no heads.
    EXPECT_LE(carved.size(), placed.size() + 2);
}

} // namespace
