// The scan backend running the engine's deep scans on the real volume
// fixtures: what arrives on the main thread is exactly what the engine found
// of the chosen categories, and a carving scan stopped midway and resumed
// finds what an uninterrupted one finds.

#include "tests/support/DeepTables.h"
#include "tests/support/EngineScans.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecoveredFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace testsupport;
using recovery::RecoveredFile;

// The scanned types narrowed to `categories` as the application narrows them:
// each type name once, the built-in carvers' names last.
void narrowTypes(const QStringList& categories)
{
    BList<BString> none;
    BCRecovery::SetScanFileType(&none);
    BList<BString> all;
    BCRecovery::GetFeatureExName(&all);
    QStringList names;
    for (auto* node = all.Head(); node; node = node->next)
        names << fromEngine(node->value);
    names << "JPG" << "BMP";
    names.removeDuplicates();
    BList<BString> chosen;
    for (const QString& name : names)
        if (categories.contains(recovery::categoryFor(name)))
            chosen.Add(toEngine(name));
    BCRecovery::SetScanFileType(&chosen);
}

struct ScanCase {
    const char* fixture;
    int mode;
};

class DeepScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(DeepScanTest, DeliversExactlyTheEnginesFilesOfTheChosenCategories)
{
    const ScanCase c = GetParam();
    const QString image = QString::fromStdString(
        unpackedFixture(std::string("tests/engine/scanners/fixtures/") + c.fixture + ".img.gz"));
    ASSERT_FALSE(image.isEmpty());
    DeepTables tables(std::string("DeepScan.") + c.fixture + "." + std::to_string(c.mode));
    BCDeviceEnum::GetInstance()->Clear();
    // A FAT16 volume's deleted files come from the deep scan's FAT parser.
    expectBackendDeliversEngineFiles(image, c.mode, {recovery::fileCategories(), {Q("音频"), Q("视频")}},
                                     narrowTypes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepScanTest,
                         ::testing::Values(ScanCase{"ntfs-4k", 0}, ScanCase{"ntfs-4k", 2}, ScanCase{"ntfs-4k", 3},
                                           ScanCase{"fat32", 0}, ScanCase{"fat32", 2}, ScanCase{"fat32", 3},
                                           ScanCase{"fat16", 1}, ScanCase{"exfat", 0}, ScanCase{"exfat", 2},
                                           ScanCase{"exfat", 3}),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             std::string name = info.param.fixture;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_mode" + std::to_string(info.param.mode);
                         });

// Four volumes on one 256 MiB image, so that a carving scan reads four 64 MiB
// buffers: FAT32 from 1 MiB (no boot sector at the start, so the image is one
// device of unknown file system and full length), NTFS across the first
// buffer boundary, exFAT in the third buffer and FAT16 in the fourth.
std::string compositeImage()
{
    const std::string path = scratchDirectory("DeepScan.Composite") + "/composite.img";
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    const std::pair<const char*, uint64_t> parts[] = {{"fat32", 1}, {"ntfs-4k", 50}, {"exfat", 140}, {"fat16", 200}};
    for (const auto& [fixture, mib] : parts) {
        const std::vector<uint8_t> bytes =
            readFileBytes(unpackedFixture(std::string("tests/engine/scanners/fixtures/") + fixture + ".img.gz"));
        EXPECT_FALSE(bytes.empty());
        out.seekp(std::streamoff(mib << 20));
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    out.close();
    std::filesystem::resize_file(path, uint64_t(256) << 20);
    return path;
}

// A carved file by its folder and what it holds: its type, first sector and
// size. Its name is a running number, and a resumed scan numbers the files it
// carves anew after the indices its carvers' folders take; its folder is the
// one the scan filed it under before the stop.
using Carved = std::tuple<QString, QString, uint64_t, quint64>;

// The files of the last end-of-scan re-publication, by application id.
std::map<int, RecoveredFile> lastFiles(EngineWorker& worker)
{
    std::map<int, RecoveredFile> last;
    for (const RecoveredFile& f : worker.files(true))
        last[f.id] = f;
    EXPECT_EQ(int(last.size()), worker.engine->handleCount());
    return last;
}

std::multiset<Carved> carved(EngineWorker& worker)
{
    std::multiset<Carved> all;
    for (const auto& [id, f] : lastFiles(worker))
        all.emplace(f.path, f.extension, worker.engine->startOf(id), f.bytes);
    return all;
}

// Without its signature table a carving scan has nothing to carve with: it
// ends with an error that says so, not as a complete scan that found nothing.
TEST(DeepScanTables, ACarvingScanWithoutItsSignatureTableFailsAndSaysWhy)
{
    DeepTables tables("DeepScan.NoTables", false);
    BCDeviceEnum::GetInstance()->Clear();
    const QString image =
        QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/carving-devices.img.gz"));
    EngineWorker worker;
    worker.scan(image, true, 3, recovery::fileCategories());
    ASSERT_TRUE(worker.waitFinished());
    EXPECT_FALSE(worker.finished[0].ok);
    EXPECT_FALSE(worker.finished[0].cancelled);
    EXPECT_EQ(worker.finished[0].message, Q("无法读取文件特征表（Data/Feature.txt），无法按文件特征扫描。"));
    EXPECT_TRUE(worker.engine->resumeMap().isEmpty());
}

TEST(DeepScanResume, ACarvingScanStoppedMidwayAndResumedFindsWhatAWholeScanFinds)
{
    DeepTables tables("DeepScan.Resume");
    BCDeviceEnum::GetInstance()->Clear();
    const QString image = QString::fromStdString(compositeImage());

    std::multiset<Carved> whole;
    int polls = 0;
    {
        EngineWorker worker;
        worker.scan(image, true, 3, recovery::fileCategories());
        ASSERT_TRUE(worker.waitFinished());
        ASSERT_TRUE(worker.finished[0].ok);
        whole = carved(worker);
        polls = worker.engine->polls;
    }
    ASSERT_GT(whole.size(), 100u);

    EngineWorker worker;
    // A stop late in the scan.
    worker.engine->stopAtPoll = polls * 3 / 4;
    worker.scan(image, true, 3, recovery::fileCategories());
    ASSERT_TRUE(worker.waitFinished());
    ASSERT_TRUE(worker.finished[0].cancelled);
    const QVariantMap state = worker.engine->resumeMap();
    EXPECT_EQ(state.value("kind").toString(), "raw");
    const quint64 offset = state.value("offset").toString().toULongLong();
    EXPECT_GT(offset, 0u) << "the scan stopped before any checkpoint";
    EXPECT_EQ(offset % (64 << 20), 0u);
    const std::map<int, RecoveredFile> stopped = lastFiles(worker);
    EXPECT_GT(stopped.size(), 0u);
    EXPECT_LT(stopped.size(), whole.size());

    // A table changed since the stop: the regions already read may hold
    // other files now, so they are not skipped.
    worker.engine->stopAtPoll = 0;
    tables.Write("UserFeature.txt", "changed\n");
    worker.resume();
    ASSERT_TRUE(worker.waitFinished(2));
    EXPECT_TRUE(worker.finished[1].cancelled);
    EXPECT_EQ(worker.finished[1].message, Q("扫描特征配置已变化，无法安全跳过之前的扫描区域。已有结果保留，请恢复原配置后续扫，"
                                             "或重新完整扫描。"));
    EXPECT_EQ(worker.engine->resumeMap(), state);

    tables.Write("UserFeature.txt", "");
    const int pollsBefore = worker.engine->polls;
    worker.resume();
    ASSERT_TRUE(worker.waitFinished(3));
    EXPECT_LT(worker.engine->polls - pollsBefore, polls) << "the resumed scan read the device from its start";
    EXPECT_TRUE(worker.finished[2].ok);
    EXPECT_FALSE(worker.finished[2].cancelled);
    const auto resumedAt = std::find_if(worker.progress.begin(), worker.progress.end(), [](const auto& p) {
        return p.phase == Q("正在从检查点继续扫描");
    });
    ASSERT_NE(resumedAt, worker.progress.end());
    EXPECT_EQ(resumedAt->bytes, offset);
    EXPECT_DOUBLE_EQ(resumedAt->fraction, double(offset) / double(256 << 20));
    const std::multiset<Carved> resumed = carved(worker);
    EXPECT_EQ(resumed, whole);
    EXPECT_EQ(std::set<Carved>(resumed.begin(), resumed.end()).size(), resumed.size()) << "duplicates";
    // What was found before the stop keeps its id, name and folder.
    const std::map<int, RecoveredFile> after = lastFiles(worker);
    for (const auto& [id, f] : stopped) {
        ASSERT_TRUE(after.count(id));
        EXPECT_EQ(after.at(id).name, f.name);
        EXPECT_EQ(after.at(id).path, f.path);
    }
}

} // namespace
