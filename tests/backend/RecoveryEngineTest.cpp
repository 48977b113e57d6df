// The scan backend on a real worker thread, with scans that stand in for the
// engine's: batches, flow control, pause, stop, the keep rules, resuming, and
// the device list through a device map.

#include "backend/RecoveryEngine.h"

#include "engine/BCDeviceEnum.h"
#include "engine/BCTime.h"
#include "platform/DeviceMap.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace testsupport;
using recovery::RecoveredFile;
using Clock = std::chrono::steady_clock;

// Fixed record ids for the folder tree: addTree files the DCIM folder under RootId, and addFile
// always parents its records to DcimId, so every photo's path ends in "/DCIM".
constexpr uint64_t RootId = 5;
constexpr uint64_t DcimId = 10;
// The shift is an int shift that fits easily; DeviceListTest uses it for volume placement and the
// expected disk size, so 8 * MiB is 8388608 bytes.
constexpr quint64 MiB = 1 << 20;

// The function-local static unpacks the fixture once per process and reuses the path. An empty
// result means unpacking failed, which SetUp asserts against.
QString imagePath()
{
    static const std::string path = unpackedFixture("tests/engine/scanners/fixtures/ntfs-4k.img.gz");
    return QString::fromStdString(path);
}

// The single category most tests choose, so only .jpg records are kept.
const QStringList Photos{Q("图片")};

// Adds a file record under DCIM, reported to the callback by the manager.
BFileInfor* addFile(BFileManager* manager, uint64_t id, const char16_t* name, uint32_t attributes = BFA_File)
{
    // The size field is 1000 + id, so id 101 gives the 1101 bytes the first test expects. The
    // fixed time lets that test rebuild the expected modified string with the engine's own
    // formatter.
    BFileInfor* r = FileRecord(id, DcimId, name, 1000 + id, 100 + id, attributes);
    r->time2 = 1615708800; // 2021-03-14
    manager->AddFile(r, BCAFM_Add);
    return r;
}

void addTree(BFileManager* manager)
{
    // The root id must be set before DCIM is filed under it. Files then resolve to "<root
    // name>/DCIM", where an image's root is named after the image.
    manager->SetRootID(RootId);
    manager->AddFile(FolderRecord(DcimId, RootId, u"DCIM"), BCAFM_Add);
}

// "prefix" + i + ".jpg" as a record name.
std::u16string photoName(const char* prefix, int i)
{
    // For example, ("IMG_", 3) gives u"IMG_3.jpg". Callers keep the returned string alive while
    // addFile reads its c_str().
    return (QString::fromLatin1(prefix) + QString::number(i) + ".jpg").toStdU16String();
}

// Keeps the order of the files, so comparing against a literal vector checks discovery order as
// well as content.
std::vector<QString> names(const std::vector<RecoveredFile>& files)
{
    std::vector<QString> all;
    for (const RecoveredFile& f : files)
        all.push_back(f.name);
    return all;
}

// Clearing the device enumerator's singleton keeps devices opened by an earlier test out of this
// one.
class RecoveryEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(imagePath().isEmpty());
        BCDeviceEnum::GetInstance()->Clear();
    }
};

TEST_F(RecoveryEngineTest, KeepsFilesOfTheChosenCategoriesOnceEach)
{
    EngineWorker worker;
    // The body runs on the worker's scan thread in place of the engine's scan. Everything it files
    // reaches the backend through the manager and callback it is handed.
    worker.engine->body = [](IBDevice* device, BFileManager* manager, BICallback* callback) {
        addTree(manager);
        BFileInfor* kept = addFile(manager, 100, u"a.jpg");
        addFile(manager, 101, u"B.JPG", BFA_File | BFA_Deleted);
        addFile(manager, 102, u"song.mp3");
        addFile(manager, 103, u"clip.mp4");
        addFile(manager, 104, u"notes.txt");
        addFile(manager, 105, u"archive.zip");
        addFile(manager, 106, u"noextension");
        // A folder and a second report of a kept file make no handle.
        void* folder = nullptr;
        // This fetches the DCIM folder record of the kept file. The three reports below (a folder,
        // a repeat and a null) must each be ignored rather than create a second or empty entry.
        manager->GetParentID(kept, folder);
        callback->Callback(device, BCT_FileAdded, folder);
        callback->Callback(device, BCT_FileAdded, kept);
        callback->Callback(device, BCT_FileAdded, nullptr);
        return true;
    };
    // The chosen categories mix one that yields nothing here, a duplicate and an unknown name.
    // Only the two photos come through, once each, and the extra entries do not fail the scan.
    worker.scan(imagePath(), true, 0, {Q("文档"), Q("图片"), Q("图片"), QStringLiteral("bogus")});
    ASSERT_TRUE(worker.waitFinished());
    // Lets signals still queued behind the finished signal reach the main thread before the counts
    // are checked.
    settle(100);

    ASSERT_EQ(worker.finished.size(), 1u);
    EXPECT_TRUE(worker.finished[0].ok);
    EXPECT_FALSE(worker.finished[0].cancelled);
    EXPECT_EQ(worker.finished[0].message, Q("扫描完成"));
    // Mode 0 asks the factory for exactly one scan type.
    EXPECT_EQ(worker.engine->requestedTypes, std::vector<BScanType>{BST_DeepAll});

    const std::vector<RecoveredFile> found = worker.files();
    EXPECT_EQ(names(found), (std::vector<QString>{"a.jpg", "B.JPG"}));
    // files(true) is the re-publication at the scan's end; it must name the same files in the same
    // order.
    EXPECT_EQ(names(worker.files(true)), names(found));
    ASSERT_EQ(found.size(), 2u);
    const RecoveredFile& b = found[1];
    // Ids are dense from 0 in discovery order, so B.JPG, the second kept file, is 1. The
    // upper-case name still matches the photo category, and its extension is reported in lower
    // case.
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(b.extension, "jpg");
    EXPECT_EQ(b.category, Q("图片"));
    // The root of an image's tree is named after the image.
    EXPECT_EQ(b.path, "ntfs-4k/DCIM");
    // 1000 + 101, from addFile's size field.
    EXPECT_EQ(b.bytes, 1101u);
    EXPECT_TRUE(b.deleted);
    EXPECT_FALSE(found[0].deleted);
    const BString time = BCTime::GetTimeString(1615708800);
    EXPECT_EQ(b.modified, QString(reinterpret_cast<const QChar*>(time.Buffer()), time.Length()));
    EXPECT_TRUE(b.thumbnail.isEmpty());
    // A complete scan leaves nothing to resume.
    ASSERT_FALSE(worker.resumeStates.empty());
    // Each resume state is a pair of (resumable, note); a scan that completed leaves false with an
    // empty note.
    EXPECT_EQ(worker.resumeStates.back(), std::make_pair(false, QString()));
}

// The engine is both a QObject and the engine's callback interface.
TEST(RecoveryEngine, IsTheEnginesCallbackThroughItsMetaObject)
{
    recovery::RecoveryEngine engine;
    EXPECT_EQ(engine.qt_metacast("recovery::RecoveryEngine"), &engine);
    // Casting to the BICallback base can move the pointer, so the expected value is the
    // static_cast, not &engine.
    EXPECT_EQ(engine.qt_metacast("BICallback"), static_cast<BICallback*>(&engine));
    EXPECT_NE(qobject_cast<recovery::ScanBackend*>(&engine), nullptr);
}

TEST_F(RecoveryEngineTest, ModesMapToScanTypesWithOneEndEach)
{
    EngineWorker worker;
    worker.engine->body = [](IBDevice*, BFileManager*, BICallback*) { return true; };
    // Modes outside 1 to 3, here 4 and -1, fall back to the same type as mode 0.
    const std::pair<int, BScanType> modes[] = {
        {0, BST_DeepAll}, {1, BST_Deleted}, {2, BST_DeepStructure}, {3, BST_Carve}, {4, BST_DeepAll}, {-1, BST_DeepAll},
    };
    std::vector<BScanType> expected;
    for (const auto& [mode, type] : modes) {
        worker.scan(imagePath(), true, mode, Photos);
        expected.push_back(type);
        // waitFinished(n) waits until n ends have arrived in total, so each scan ends before the
        // next is queued.
        ASSERT_TRUE(worker.waitFinished(expected.size())) << "mode " << mode;
    }
    settle(100);
    EXPECT_EQ(worker.finished.size(), expected.size());
    EXPECT_EQ(worker.engine->requestedTypes, expected);
}

TEST_F(RecoveryEngineTest, RefusalsEndTheScanWithTheirMessage)
{
    EngineWorker worker;
    worker.engine->body = [](IBDevice*, BFileManager* manager, BICallback*) {
        addTree(manager);
        addFile(manager, 100, u"a.jpg");
        // Returning false after a file was found is the incomplete case: the end is neither ok nor
        // cancelled, and the scan is left resumable.
        return false;
    };
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(1));
    EXPECT_EQ(worker.finished[0].message, Q("扫描未能完整完成；已发现的文件仍可尝试恢复"));
    EXPECT_FALSE(worker.finished[0].ok);
    EXPECT_FALSE(worker.finished[0].cancelled);
    ASSERT_TRUE(worker.resumeStates.back().first);

    // Each case is refused. The first has no photo, audio or video category; the next three name
    // sources that cannot be opened; the last is refused by the scan factory.
    const struct {
        QString source;
        bool image;
        QStringList categories;
        bool refuse;
        const char* message;
    } cases[] = {
        {imagePath(), true, {Q("文档")}, false, "请选择照片、音频或视频类型。"},
        {imagePath() + ".missing", true, Photos, false,
         "无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"},
        {"partition:0:1:1048576:2097152:abc", false, Photos, false,
         "无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"},
        {"PhysicalDrive77", false, Photos, false,
         "无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"},
        {imagePath(), true, Photos, true, "当前文件系统不支持此扫描方式，请选择智能诊断。"},
    };
    // The scan above already produced one end.
    size_t expected = 1;
    for (const auto& c : cases) {
        // Only the last case makes the factory refuse, so every earlier case has to be turned away
        // before the factory is asked.
        worker.engine->refuse = c.refuse;
        const size_t resumeSignals = worker.resumeStates.size();
        worker.scan(c.source, c.image, 0, c.categories);
        ASSERT_TRUE(worker.waitFinished(++expected));
        const EngineWorker::Finished& end = worker.finished.back();
        EXPECT_FALSE(end.ok);
        EXPECT_FALSE(end.cancelled);
        EXPECT_EQ(end.message, Q(c.message)) << c.source.toStdString();
        // The earlier results went first: nothing is left to resume.
        settle(20);
        ASSERT_GT(worker.resumeStates.size(), resumeSignals);
        EXPECT_EQ(worker.resumeStates.back(), std::make_pair(false, QString()));
    }
    // Only the refused factory call reached the factory: the other refusals come before it.
    EXPECT_EQ(worker.engine->requestedTypes.size(), 2u);
    settle(100);
    // Exactly one end per scan, with no late duplicates.
    EXPECT_EQ(worker.finished.size(), expected);
}

TEST_F(RecoveryEngineTest, AWaitingBatchGoesOutWhenAnyRecordArrivesLate)
{
    EngineWorker worker;
    // Counts filesFound signals as they are delivered on the main thread; the scan body reads the
    // counter from its own thread.
    std::atomic<int> arrived{0};
    QObject::connect(worker.engine, &TestEngine::filesFound, &worker.context, [&] { ++arrived; });
    worker.engine->body = [&arrived](IBDevice*, BFileManager* manager, BICallback*) {
        addTree(manager);
        // The pauses give the batch timer time to fire between records, so each record arrives
        // with nothing waiting or with b.jpg waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        addFile(manager, 100, u"a.jpg"); // the timer publishes this one at once
        addFile(manager, 101, u"b.jpg");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        addFile(manager, 102, u"notes.txt"); // not kept, but late: b.jpg goes out
        // Waits up to 500 × 10 ms = 5 s for the second batch. Returning false otherwise turns the
        // end into a failure, which the check below reports.
        for (int i = 0; i < 500 && arrived < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return arrived == 2;
    };
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished());
    EXPECT_TRUE(worker.finished[0].ok) << "b.jpg did not go out before the end";
    ASSERT_GE(worker.found.size(), 2u);
    EXPECT_EQ(names(worker.files()), (std::vector<QString>{"a.jpg", "b.jpg"}));
    // The second batch holds only b.jpg, which the late, unkept record pushed out.
    EXPECT_EQ(worker.found[1].size(), 1);
}

// A scan that files `count` photos as fast as it can, polling for a stop after each.
FakeScan::Body manyPhotos(int count, std::atomic<int>* added)
{
    // Ids start at 1000 so they cannot collide with RootId or DcimId. Polling IsStop after each
    // file lets a stop end the loop early.
    return [count, added](IBDevice*, BFileManager* manager, BICallback* callback) {
        addTree(manager);
        for (int i = 0; i < count && !callback->IsStop(); ++i) {
            const std::u16string name = photoName("IMG_", i);
            addFile(manager, 1000 + uint64_t(i), name.c_str());
            added->store(i + 1);
        }
        return true;
    };
}

TEST_F(RecoveryEngineTest, TheFifthUnacknowledgedBatchWaitsForAnAcknowledgement)
{
    // With acknowledgement off, no batch is acknowledged unless the test calls acknowledgeBatch.
    // 256 × 8 = 2048 photos are more than five batches of at most 256 can hold.
    EngineWorker worker(/*acknowledge=*/false);
    std::atomic<int> added{0};
    worker.engine->body = manyPhotos(256 * 8, &added);
    worker.scan(imagePath(), true, 1, Photos);

    ASSERT_TRUE(waitUntil([&] { return worker.found.size() == 4; }));
    settle(300);
    EXPECT_EQ(worker.found.size(), 4u);
    // Fewer than 2048 added, with the count frozen over the next 100 ms, shows the publisher
    // blocked the scan thread itself.
    const int heldAt = added.load();
    EXPECT_LT(heldAt, 256 * 8);
    settle(100);
    EXPECT_EQ(added.load(), heldAt) << "the scan went on while its batch waited";

    // One acknowledgement lets exactly one more batch out; the publisher then blocks again at five
    // unacknowledged batches.
    worker.engine->acknowledgeBatch();
    ASSERT_TRUE(waitUntil([&] { return worker.found.size() == 5; }));
    settle(300);
    EXPECT_EQ(worker.found.size(), 5u);
    for (const recovery::FileBatch& batch : worker.found) {
        EXPECT_GT(batch.size(), 0);
        EXPECT_LE(batch.size(), 256);
    }

    // Shutting down releases the blocked publisher; its batch is dropped.
    const Clock::time_point start = Clock::now();
    // Must return within 5 s even though the publisher is blocked.
    worker.stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    settle(50);
    EXPECT_EQ(worker.found.size(), 5u);
    // The end-of-scan re-publication never happens for a scan that was shut down.
    EXPECT_TRUE(worker.refreshed.empty());
}

TEST_F(RecoveryEngineTest, WithoutFlowControlPublishingNeverWaits)
{
    // Without flow control the same 2048 photos all arrive without any acknowledgement.
    EngineWorker worker(/*acknowledge=*/false, /*flowControl=*/false);
    std::atomic<int> added{0};
    worker.engine->body = manyPhotos(256 * 8, &added);
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished());
    settle(50);
    EXPECT_EQ(worker.files().size(), size_t(256 * 8));
    EXPECT_EQ(worker.files(true).size(), size_t(256 * 8));
    std::vector<int> ids;
    for (const RecoveredFile& f : worker.files())
        ids.push_back(f.id);
    for (int i = 0; i < int(ids.size()); ++i)
        ASSERT_EQ(ids[size_t(i)], i) << "ids are dense in discovery order";
    // The end-of-scan re-publication is split into batches of at most 256 as well.
    for (const recovery::FileBatch& batch : worker.refreshed)
        EXPECT_LE(batch.size(), 256);
}

TEST_F(RecoveryEngineTest, PauseHoldsTheScanAndAStopIsSeenPromptly)
{
    EngineWorker worker;
    std::atomic<int> steps{0};
    // Holds steady_clock ticks; 0 means the scan has not yet seen the stop.
    std::atomic<Clock::rep> stopSeen{0};
    worker.engine->body = [&](IBDevice* device, BFileManager* manager, BICallback* callback) {
        addTree(manager);
        for (int i = 0;; ++i) {
            if (callback->IsStop()) {
                stopSeen.store(Clock::now().time_since_epoch().count());
                return true;
            }
            const std::u16string name = photoName("P", i);
            addFile(manager, 1000 + uint64_t(i), name.c_str());
            // Here done is the step number and total is 1000000, in the scanning phase.
            BCProgress record{uint64_t(i), 1000000, BCPH_Scanning};
            callback->Callback(device, BCT_Progress, &record);
            steps.store(i + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(waitUntil([&] { return worker.progress.size() >= 3; }));

    // The 200 ms pause lets a step already in flight finish before the held counts are sampled.
    worker.engine->pause(true);
    settle(200);
    const int heldSteps = steps.load();
    const size_t heldProgress = worker.progress.size();
    settle(400);
    // Over the next 400 ms neither the scan loop nor its progress records may move.
    EXPECT_EQ(steps.load(), heldSteps);
    EXPECT_EQ(worker.progress.size(), heldProgress);

    worker.engine->pause(false);
    ASSERT_TRUE(waitUntil([&] { return worker.progress.size() > heldProgress + 1; }));

    // A stop reaches a paused scan at once.
    worker.engine->pause(true);
    settle(200);
    const Clock::time_point cancelled = Clock::now();
    worker.engine->cancel();
    ASSERT_TRUE(waitUntil([&] { return stopSeen.load() != 0; }));
    // A stop issued while paused must be seen by the scan within 200 ms.
    EXPECT_LT(Clock::time_point(Clock::duration(stopSeen.load())) - cancelled, std::chrono::milliseconds(200));

    ASSERT_TRUE(worker.waitFinished());
    EXPECT_TRUE(worker.finished[0].ok);
    // A stopped scan still ends ok, but marked cancelled.
    EXPECT_TRUE(worker.finished[0].cancelled);
    EXPECT_EQ(worker.finished[0].message, Q("扫描已停止，可恢复已发现的文件"));
    settle(50);
    ASSERT_FALSE(worker.resumeStates.empty());
    EXPECT_EQ(worker.resumeStates.back().first, true);
    EXPECT_EQ(worker.resumeStates.back().second,
              Q("此扫描器需要从头重建目录/解析阶段，已有结果保留并去重合并；不是扇区级断点续扫。"));
    // Every file reached the main thread: during the scan and again at its end.
    EXPECT_EQ(worker.files().size(), size_t(steps.load()));
    EXPECT_EQ(worker.files(true).size(), size_t(steps.load()));

    // prepare() clears the stop, so the next scan runs.
    worker.engine->body = [](IBDevice*, BFileManager*, BICallback* callback) { return !callback->IsStop(); };
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(2));
    EXPECT_TRUE(worker.finished[1].ok);
    EXPECT_FALSE(worker.finished[1].cancelled);
}

TEST_F(RecoveryEngineTest, ProgressRecordsBecomePhasesAtMostEveryHundredMilliseconds)
{
    EngineWorker worker;
    worker.engine->body = [](IBDevice* device, BFileManager*, BICallback* callback) {
        const auto send = [&](uint64_t done, uint64_t total, uint32_t phase, int waitMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            BCProgress record{done, total, phase};
            callback->Callback(device, BCT_Progress, &record);
        };
        // Each wait of 120 ms exceeds the 100 ms gap, so only the record sent with no wait is
        // dropped.
        send(5, 10, BCPH_OrganisingFolders, 120);
        send(0, 0, BCPH_CountingFiles, 120);
        send(1, 2, BCPH_DiscardingOrphans, 120);
        send(2, 2, BCPH_DiscardingOrphans, 0); // too soon: dropped
        send(50, 100, BCPH_Scanning, 120);
        return true;
    };
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished());
    // The first entry is emitted at the scan's start. Traced: 5/10 gives 0.5; a total of 0 gives
    // 0.0 rather than dividing; 1/2 gives 0.5; the dropped 2/2 never appears; 50/100 gives 0.5
    // with bytes 50. Only the scanning-phase record reports bytes.
    const std::vector<std::tuple<double, QString, qulonglong>> expected = {
        {0.0, Q("正在扫描"), 0},      {0.5, Q("正在整理目录"), 0}, {0.0, Q("正在统计文件"), 0},
        {0.5, Q("正在扫描"), 0},      {0.5, Q("正在扫描"), 50},
    };
    ASSERT_EQ(worker.progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(worker.progress[i].fraction, std::get<0>(expected[i])) << i;
        EXPECT_EQ(worker.progress[i].phase, std::get<1>(expected[i])) << i;
        EXPECT_EQ(worker.progress[i].bytes, std::get<2>(expected[i])) << i;
    }
}

TEST_F(RecoveryEngineTest, ResumingMergesFilesFoundAgainAndKeepsTheIds)
{
    EngineWorker worker;
    // Resuming before any scan is refused and ends cancelled.
    worker.resume();
    ASSERT_TRUE(worker.waitFinished(1));
    EXPECT_EQ(worker.finished[0].message, Q("当前状态不能继续扫描，已有结果保留。"));
    EXPECT_TRUE(worker.finished[0].cancelled);

    // Builds a scan that files R<from> to R<to - 1> and then ends with the given result.
    const auto photos = [](int from, int to, bool ok) {
        return [=](IBDevice*, BFileManager* manager, BICallback*) {
            addTree(manager);
            for (int i = from; i < to; ++i) {
                const std::u16string name = photoName("R", i);
                addFile(manager, 1000 + uint64_t(i), name.c_str());
            }
            return ok;
        };
    };
    // R0 to R4 are found, then the scan fails, which leaves it resumable.
    worker.engine->body = photos(0, 5, false);
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(2));
    settle(20);
    ASSERT_TRUE(worker.resumeStates.back().first);

    // The resumed scan finds R0 to R9 again; the first five must merge with the files already
    // held.
    worker.engine->body = photos(0, 10, true);
    const size_t before = worker.files().size();
    const size_t refreshedBatches = worker.refreshed.size();
    worker.resume();
    ASSERT_TRUE(worker.waitFinished(3));
    settle(20);
    EXPECT_TRUE(worker.finished[2].ok);
    EXPECT_FALSE(worker.finished[2].cancelled);
    EXPECT_EQ(worker.progress.back().phase, Q("正在重建解析阶段并合并结果"));

    // Only the five new files are new; the re-publication names all ten once.
    const std::vector<RecoveredFile> all = worker.files();
    // Ids continue where the earlier results stopped, so R5 gets id 5.
    ASSERT_EQ(all.size() - before, 5u);
    for (size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, int(i));
        EXPECT_EQ(all[i].name, QString("R%1.jpg").arg(i));
    }
    std::vector<RecoveredFile> last;
    for (size_t b = refreshedBatches; b < worker.refreshed.size(); ++b)
        last.insert(last.end(), worker.refreshed[b].begin(), worker.refreshed[b].end());
    // The re-publication after the resume carries all ten files, each once.
    ASSERT_EQ(last.size(), 10u);
    QSet<QString> unique;
    for (const RecoveredFile& f : last)
        unique.insert(f.name);
    EXPECT_EQ(unique.size(), 10);
    EXPECT_EQ(worker.resumeStates.back(), std::make_pair(false, QString()));
}

// ------------------------------------------------------------ the device list

// The MBR fixture as disk 0 with D: on its partition 1; the GPT fixture as
// disk 1 with C:, the system volume, on its data partition.
class DeviceListTest : public ::testing::Test {
protected:
    // Disk 0 holds the MBR image with volume D on it, and disk 1 holds the GPT image with C on it.
    // Each volume has its own scratch directory.
    void SetUp() override
    {
        const std::string mbr = unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        const std::string gpt = unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        ASSERT_FALSE(mbr.empty());
        ASSERT_FALSE(gpt.empty());
        auto map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, mbr);
        map->AddDisk(1, gpt);
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, scratchDirectory("DeviceList.D"));
        map->AddVolume(u'C', 1, 4 * MiB, 3 * MiB, scratchDirectory("DeviceList.C"));
        // The storage scope keeps the map installed for the whole test and is released with the
        // fixture.
        scope = std::make_unique<ScopedStorage>(map);
        BCDeviceEnum::GetInstance()->Clear();
    }
    // Clears the devices enumerated here before the next test runs.
    void TearDown() override { BCDeviceEnum::GetInstance()->Clear(); }

    // The enumeration runs on the worker thread. The list is taken once the device-list count
    // grows; the result is empty if none arrived in time.
    QVariantList enumerate(EngineWorker& worker)
    {
        const size_t lists = worker.deviceLists.size();
        worker.post([&worker] { worker.engine->enumerate(); });
        EXPECT_TRUE(waitUntil([&] { return worker.deviceLists.size() > lists; }));
        return worker.deviceLists.empty() ? QVariantList() : worker.deviceLists.back();
    }

    // Returns the first row whose source matches, or an empty map.
    static QVariantMap row(const QVariantList& rows, const QString& source)
    {
        for (const QVariant& r : rows)
            if (r.toMap().value("source").toString() == source)
                return r.toMap();
        return {};
    }

    std::unique_ptr<ScopedStorage> scope;
};

TEST_F(DeviceListTest, EveryRowCarriesAllItsKeys)
{
    EngineWorker worker;
    const QVariantList rows = enumerate(worker);
    QStringList sources;
    for (const QVariant& r : rows)
        sources << r.toMap().value("source").toString();
    // Disks and volumes in the engine's order, then the partitions that no
    // volume covers: the Linux and FAT32 logical partitions of disk 0.
    ASSERT_EQ(sources.size(), 6) << sources.join(' ').toStdString();
    EXPECT_EQ(sources.mid(0, 4), (QStringList{"PhysicalDrive0", "PhysicalDrive1", "C:", "D:"}));
    EXPECT_TRUE(sources[4].startsWith("partition:0:5:"));
    EXPECT_TRUE(sources[5].startsWith("partition:0:6:"));

    // Every row carries these keys, and partition rows add "partition". Comparing sorted key lists
    // catches extra keys as well as missing ones.
    const QStringList common{"name", "source", "size", "filesystem", "image", "windowsSystemVolume", "usageKnown",
                             "usageRatio", "usedBytes", "freeBytes", "usageTotalBytes", "usageText", "usageHint"};
    for (const QVariant& r : rows) {
        const QVariantMap map = r.toMap();
        const bool partition = map.value("source").toString().startsWith("partition:");
        QStringList keys = common;
        if (partition)
            keys << "partition";
        QStringList actual = map.keys();
        actual.sort();
        keys.sort();
        EXPECT_EQ(actual, keys) << map.value("source").toString().toStdString();
        EXPECT_FALSE(map.value("image").toBool());
        EXPECT_FALSE(map.value("name").toString().isEmpty());
    }

    const QVariantMap disk = row(rows, "PhysicalDrive0");
    // The size of disk 0 is its whole 8 MiB, in the backend's own byte format.
    EXPECT_EQ(disk.value("size").toString(), recovery::formatBytes(8 * MiB));
    EXPECT_FALSE(disk.value("usageKnown").toBool());
    // A row whose usage is unknown reports -1 used bytes.
    EXPECT_EQ(disk.value("usedBytes").toLongLong(), -1);
    const QVariantMap system = row(rows, "C:");
    EXPECT_TRUE(system.value("windowsSystemVolume").toBool());
    EXPECT_TRUE(system.value("usageKnown").toBool());
    const QVariantMap photos = row(rows, "D:");
    EXPECT_FALSE(photos.value("windowsSystemVolume").toBool());
    EXPECT_TRUE(photos.value("usageKnown").toBool());
    EXPECT_GT(photos.value("usageTotalBytes").toLongLong(), 0);
    EXPECT_TRUE(row(rows, sources[4]).value("partition").toBool());
    EXPECT_FALSE(row(rows, sources[4]).value("usageKnown").toBool());
}

TEST_F(DeviceListTest, ScansVolumesAndPartitionsByTheirSourceAndHidesScannedImages)
{
    EngineWorker worker;
    const QVariantList rows = enumerate(worker);
    ASSERT_EQ(rows.size(), 6);
    // Row 4 is partition 5 of disk 0, which no volume covers.
    const QString linuxPartition = rows[4].toMap().value("source").toString();

    std::vector<std::pair<QString, uint64_t>> opened;
    // Records each opened device's show name and size, then files one photo directly under the
    // root.
    worker.engine->body = [&opened](IBDevice* device, BFileManager* manager, BICallback*) {
        const BString name = device->GetShowName();
        opened.emplace_back(QString(reinterpret_cast<const QChar*>(name.Buffer()), name.Length()), device->GetSize());
        // A file straight under the root, which is named after the device.
        manager->SetRootID(RootId);
        manager->AddFile(FileRecord(100, RootId, u"top.jpg"), BCAFM_Add);
        return true;
    };
    // The three scans are queued and run in order on the worker thread.
    worker.scan("D:", false, 1, Photos);
    worker.scan(linuxPartition, false, 1, Photos);
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(3));
    for (const auto& end : worker.finished)
        EXPECT_TRUE(end.ok) << end.message.toStdString();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].first, "ORLPHOTOS");
    // A partition without a volume is opened under its (empty MBR) name, as
    // large as its table entry says.
    EXPECT_EQ(opened[1], std::make_pair(QString(), uint64_t(MiB)));
    EXPECT_EQ(opened[2].first, "ntfs-4k");
    const std::vector<RecoveredFile> files = worker.files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, "ORLPHOTOS");
    EXPECT_EQ(files[1].path, Q("丢失路径")) << "a root without a name is no folder";
    EXPECT_EQ(files[2].path, "ntfs-4k");

    // A key that no longer names a listed partition is refused.
    worker.scan(QString(linuxPartition).replace(":5:", ":9:"), false, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(4));
    EXPECT_EQ(worker.finished[3].message,
              Q("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"));

    // A listed partition that is no longer where the list saw it is refused:
    // disk 0 now holds the GPT image.
    {
        // Disk 0 now holds the GPT image, installed only while this block runs.
        auto moved = std::make_shared<platform::DeviceMap>();
        moved->AddDisk(0, unpackedFixture("tests/platform/fixtures/gpt.img.gz"));
        ScopedStorage swapped(moved);
        worker.scan(linuxPartition, false, 1, Photos);
        ASSERT_TRUE(worker.waitFinished(5));
    }
    EXPECT_EQ(worker.finished[4].message, worker.finished[3].message);
    // Neither refused scan reached the body.
    EXPECT_EQ(opened.size(), 3u);

    // The image the third scan added to the engine's list is no source row.
    worker.scan(imagePath(), true, 1, Photos);
    ASSERT_TRUE(worker.waitFinished(6));
    const QVariantList after = enumerate(worker);
    // The image does not show up as an extra row.
    EXPECT_EQ(after.size(), rows.size());
    for (const QVariant& r : after)
        EXPECT_NE(r.toMap().value("source").toString(), imagePath());
}

// ------------------------------------------------------------ configuration fingerprint

TEST(ScanConfigurationFingerprint, FollowsEveryByteOfTheThreeTables)
{
    // The fingerprint reads relative "Data/..." paths, so the test runs in a scratch directory.
    // The scope guard restores the working directory even when an ASSERT returns early.
    const QString previous = QDir::currentPath();
    const QString scratch = QString::fromStdString(scratchDirectory("Fingerprint"));
    ASSERT_TRUE(QDir::setCurrent(scratch));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    // An ASSERT inside this void lambda only leaves the lambda, not the test.
    const auto write = [](const char* path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };

    // With all three tables missing, the fingerprint hashes the tag and each path followed by
    // "missing".
    const QString none = recovery::scanConfigurationFingerprint();
    // Spelled out once: the tag, then each path and "missing".
    EXPECT_EQ(none, QCryptographicHash::hash("scan-checkpoint-v1Data/DeepConfig.txtmissingData/Feature.txtmissing"
                                             "Data/UserFeature.txtmissing",
                                             QCryptographicHash::Sha256)
                        .toHex());
    ASSERT_TRUE(QDir().mkpath("Data"));
    write("Data/DeepConfig.txt", "jpg 100\n");
    write("Data/Feature.txt", "sig\n");
    const QString base = recovery::scanConfigurationFingerprint();
    // A SHA-256 digest in hex is 64 characters.
    EXPECT_EQ(base.size(), 64);
    EXPECT_NE(base, none);
    // The same bytes give the same fingerprint.
    EXPECT_EQ(recovery::scanConfigurationFingerprint(), base);

    // A single changed byte changes the fingerprint.
    write("Data/Feature.txt", "sih\n");
    const QString changed = recovery::scanConfigurationFingerprint();
    EXPECT_NE(changed, base);
    // An empty file counts differently from a missing one.
    write("Data/UserFeature.txt", "");
    const QString added = recovery::scanConfigurationFingerprint();
    EXPECT_NE(added, changed);
    // Removing the table brings back the earlier fingerprint.
    ASSERT_TRUE(QFile::remove("Data/UserFeature.txt"));
    EXPECT_EQ(recovery::scanConfigurationFingerprint(), changed);

    // A table that is there but cannot be read gives no fingerprint.
    ASSERT_TRUE(QDir().mkpath("Data/UserFeature.txt"));
    EXPECT_TRUE(recovery::scanConfigurationFingerprint().isEmpty());
}

} // namespace
