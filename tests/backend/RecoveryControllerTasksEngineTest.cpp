// Recoveries and scan-state files through the recovery controller over the
// real scan backend: the fixtures' files recovered byte-exact, the gates of
// the destination and scan-state checks on mapped disks, and a stopped scan
// saved, loaded into a new controller and resumed.

#include "backend/FileAccess.h"
#include "backend/RecoveryController.h"

#include "engine/BCDeviceEnum.h"
#include "platform/DeviceMap.h"
#include "tests/engine/scanners/FixtureScan.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/JobFolders.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/Sha256.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace testsupport;
using recovery::FileAccess;
using recovery::RecoveredFile;
using recovery::RecoveryController;

// Drives a RecoveryController over a TestEngine, scanning unpacked filesystem images or disks
// mapped through a DeviceMap, and checks what reaches the disk. The fixture clears settings and
// the device enumerator around each test and installs storage. make() builds a controller on a
// fresh engine, and scanImage or scanDevice must follow it to bring that controller to a finished
// scan. Recovered files are compared with the fixture manifest by SHA-256. The mapped-disk tests
// check that destinations and scan-state files on the scanned disk are refused or held for
// confirmation, and the last test saves a stopped scan, loads it into a new controller and resumes
// it.
constexpr quint64 MiB = 1 << 20;

// Returns the path of the unpacked copy of the named gzip image among the scanner fixtures.
QString fixtureImage(const std::string& name)
{
    return QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/" + name + ".img.gz"));
}

class TasksEngineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Stored settings survive between runs, so they are wiped to keep earlier choices from
        // changing what the controller starts with.
        QSettings().clear();
        // The default storage has an empty device map; MappedTasksTest replaces it with one
        // holding two disks.
        storage = std::make_unique<ScopedStorage>(std::make_shared<platform::DeviceMap>());
        // The enumerator is a process-wide singleton, so devices cached by an earlier test are
        // dropped here and again in TearDown.
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override
    {
        // The controller is destroyed before the enumerator singleton is cleared, so the clear
        // happens with no controller alive.
        controller.reset();
        BCDeviceEnum::GetInstance()->Clear();
    }

    void make()
    {
        // Resetting first ends the previous controller before a second one is built. The engine
        // pointer is kept raw only so tests can set body and stopAtPoll on it and read polls
        // afterwards.
        controller.reset();
        engine = new TestEngine;
        controller = std::make_unique<RecoveryController>(engine);
    }
    // Polls busy() until it turns false, for up to two minutes by default; a timeout returns
    // false, which every caller turns into a fatal assertion.
    bool waitIdle(int ms = 120000)
    {
        return waitUntil([&] { return !controller->busy(); }, ms);
    }
    // A deleted-file scan of an image.
    void scanImage(const QString& image)
    {
        // The scenario change may itself keep the controller busy, so the wait comes before the
        // image is set; setImage returning false means the image was rejected.
        controller->selectScenario(1);
        ASSERT_TRUE(waitIdle());
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(image)));
        controller->startScan();
        ASSERT_TRUE(waitIdle());
    }
    // Chooses `source` from the device list and scans it, one photo found on it.
    void scanDevice(const QString& source)
    {
        controller->refreshDevices();
        ASSERT_TRUE(waitIdle());
        const QVariantList rows = controller->devices();
        // The last row whose source matches wins; index stays -1 when none matches, and the
        // assertion below ends the test.
        int index = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value("source").toString() == source)
                index = i;
        ASSERT_GE(index, 0);
        controller->selectDevice(index);
        // Replaces the scan so it reports a single file, top.jpg under root 5, instead of reading
        // the device; set before startScan so this scan uses it.
        engine->body = [](IBDevice*, BFileManager* manager, BICallback*) {
            manager->SetRootID(5);
            // Within one cluster of the 512-byte clusters of these devices.
            manager->AddFile(FileRecord(100, 5, u"top.jpg", 500, 10), BCAFM_Add);
            return true;
        };
        controller->startScan();
        ASSERT_TRUE(waitIdle());
        // On failure the phase text is printed to show where the scan stopped; selecting
        // everything afterwards gives recover() the one file to work on.
        ASSERT_EQ(controller->state(), QStringLiteral("complete")) << controller->phase().toStdString();
        controller->files()->selectAll(true);
    }

    std::unique_ptr<ScopedStorage> storage;
    TestEngine* engine = nullptr;
    std::unique_ptr<RecoveryController> controller;
};

// ------------------------------------------------------------ recovering the fixtures

struct RecoverCase {
    const char* fixture;
    bool preserve;
};

// Parameterised by fixture name and by preserve, which makes recovery keep each file's folder path
// or write all files flat into the job folder.
class RecoverThroughControllerTest : public TasksEngineTest, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(RecoverThroughControllerTest, ChosenFilesMatchTheOriginals)
{
    const std::string fixture = GetParam().fixture;
    const bool preserve = GetParam().preserve;
    const QString destination =
        QString::fromStdString(scratchDirectory("ControllerRecover." + testIdentifier(fixture)));
    make();
    scanImage(fixtureImage(fixture));
    ASSERT_EQ(controller->state(), QStringLiteral("complete"));
    recovery::FileModel& files = *controller->files();

    // The photos as a group, then one file more or one photo less, singly.
    files.selectGroup(recovery::kCategory, Q("图片"), true);
    const int photos = files.selectedCount();
    ASSERT_GT(photos, 1);
    // Takes the first file outside the photo category and adds it; when every file is a photo, the
    // first file is toggled off instead, so the selection differs from the group either way.
    int single = -1;
    for (int row = 0; row < files.count() && single < 0; ++row)
        if (files.fileAt(row).category != Q("图片"))
            single = files.fileAt(row).id;
    files.toggle(single >= 0 ? single : files.fileAt(0).id);
    const QList<int> chosen = files.selectedIds();
    ASSERT_NE(chosen.size(), photos);

    QSignalSpy finished(controller.get(), &RecoveryController::taskFinished);
    // requestRecovery must accept the selection and go to page 4; recover then runs in the
    // background, so the state right after the call is recovering.
    ASSERT_TRUE(controller->requestRecovery());
    EXPECT_EQ(controller->page(), 4);
    controller->setDestination(QUrl::fromLocalFile(destination));
    controller->recover(preserve, false);
    EXPECT_EQ(controller->state(), QStringLiteral("recovering"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(controller->state(), QStringLiteral("recovered"));
    EXPECT_EQ(controller->page(), 5);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(controller->success(), chosen.size()) << controller->recoveryErrors().join('\n').toStdString();
    EXPECT_EQ(controller->failed(), 0);
    EXPECT_EQ(controller->progress(), 1.0);

    // Each recovery writes into exactly one new job folder below the destination, and that folder
    // must hold the chosen files and nothing more.
    const QStringList jobs = jobFolders(destination);
    ASSERT_EQ(jobs.size(), 1);
    const std::map<QString, QByteArray> written = filesBelow(destination + QLatin1Char('/') + jobs[0]);
    EXPECT_EQ(int(written.size()), chosen.size());
    const std::vector<ManifestRow> rows = manifest(fixture);
    quint64 bytes = 0;
    int compared = 0;
    for (int id : chosen) {
        const QVariantMap f = files.get(id);
        const QString name = f.value("fileName").toString(), path = f.value("filePath").toString();
        bytes += f.value("bytes").toULongLong();
        // Mirrors how output is named: the sanitised folder path plus the sanitised name when
        // preserving, the sanitised name alone when flat.
        const QString relative = preserve ? FileAccess::safeRelativePath(path) + '/' + FileAccess::safeName(name)
                                          : FileAccess::safeName(name);
        SCOPED_TRACE(relative.toStdString());
        ASSERT_TRUE(written.count(relative));
        const QByteArray& data = written.at(relative);
        EXPECT_EQ(quint64(data.size()), f.value("bytes").toULongLong());
        // section('/', 1) drops everything up to the first slash, so a path "X/dir" with name
        // a.jpg gives "dir/a.jpg". The lookup tries both manifest path columns, and also the plain
        // path with its first component removed, "a.jpg" here.
        const std::string volumePath = (path.section('/', 1) + '/' + name).toStdString();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ManifestRow& r) {
            return samePath(r.path, volumePath) || samePath(r.tskPath, volumePath) ||
                   samePath(r.path, volumePath.substr(volumePath.find('/') + 1));
        });
        ASSERT_NE(row, rows.end()) << "not in the manifest";
        // Overwritten entries have no original content to match, so only their presence and size
        // were checked.
        if (row->state == "overwritten")
            continue;
        EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())), row->sha256);
        ++compared;
    }
    // At least two hashes must have been compared, so a run whose chosen files are all overwritten
    // cannot pass without checking content.
    EXPECT_GE(compared, 2);
    // The displayed size must equal the formatted sum of the chosen files' byte counts.
    EXPECT_EQ(controller->recoveredSize(), recovery::formatBytes(bytes));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverThroughControllerTest,
                         ::testing::Values(RecoverCase{"ntfs-4k", true}, RecoverCase{"fat32", true},
                                           RecoverCase{"exfat", true}, RecoverCase{"ntfs-512", false}),
                         [](const auto& info) {
                             // Non-preserving cases get a "_flat" suffix so each instantiation has
                             // a distinct test name.
                             return testIdentifier(info.param.fixture) + (info.param.preserve ? "" : "_flat");
                         });

// ------------------------------------------------------------ mapped disks

// Disk 0 (the MBR fixture) holds D:, the scanned volume, and E:; disk 1 (the
// GPT fixture) holds C:. Each is mounted at a folder of its own.
class MappedTasksTest : public TasksEngineTest {
public:
    void SetUp() override
    {
        TasksEngineTest::SetUp();
        const std::string mbr = unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        const std::string gpt = unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        ASSERT_FALSE(mbr.empty());
        ASSERT_FALSE(gpt.empty());
        // Named after the running test so each test's mount folders are separate; each volume
        // writes below its own out folder.
        root = QString::fromStdString(scratchDirectory(std::string("ControllerMapped.") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char* folder : {"c/out", "d/out", "e/out"})
            QDir(root).mkpath(QLatin1String(folder));
        auto map = std::make_shared<platform::DeviceMap>();
        map->AddDisk(0, mbr);
        map->AddDisk(1, gpt);
        // D: and E: share disk 0, the disk that is scanned, while C: lies alone on disk 1.
        map->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, (root + "/d").toStdString());
        map->AddVolume(u'E', 0, 4 * MiB, 1 * MiB, (root + "/e").toStdString());
        map->AddVolume(u'C', 1, 4 * MiB, 3 * MiB, (root + "/c").toStdString());
        // Released first so the base class's storage is gone before the mapped one is built; a
        // plain assignment would construct the new one while the old still existed.
        storage.reset();
        storage = std::make_unique<ScopedStorage>(map);
        // Cleared again so no device seen through the default storage stays cached.
        BCDeviceEnum::GetInstance()->Clear();
    }

    QString root;
};

TEST_F(MappedTasksTest, AnotherPartitionOfTheScannedDiskIsUsedOnlyAfterConfirmation)
{
    make();
    scanDevice(QStringLiteral("D:"));
    QSignalSpy asking(controller.get(), &RecoveryController::recoveryDestinationConfirmationRequired);
    // E: is another partition of the disk holding D:, which triggers the confirmation path instead
    // of an outright refusal.
    controller->setDestination(QUrl::fromLocalFile(root + "/e/out"));
    controller->recover(true, false);
    ASSERT_EQ(asking.count(), 1);
    // The signal must carry the same message the check gives for source D:, a non-image source,
    // this folder and 500 bytes, the size of the one scanned file.
    EXPECT_EQ(asking[0][0].toString(),
              FileAccess::recoveryDestinationCheck("D:", false, root + "/e/out", 500).message);
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    // A short pause lets any stray background work show up; no job folder may exist before
    // confirmation.
    settle(50);
    EXPECT_TRUE(jobFolders(root + "/e/out").isEmpty());
    // Accepting runs the held recovery to completion into the E: folder.
    controller->confirmRecoveryDestination(true);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(controller->state(), QStringLiteral("recovered"));
    EXPECT_EQ(controller->success(), 1) << controller->recoveryErrors().join('\n').toStdString();
    EXPECT_EQ(jobFolders(root + "/e/out").size(), 1);
}

TEST_F(MappedTasksTest, TheScannedVolumeAndTheSourceImageAreRefused)
{
    make();
    scanDevice(QStringLiteral("D:"));
    controller->setDestination(QUrl::fromLocalFile(root + "/d/out"));
    controller->recover(true, false);
    // A destination on the scanned volume itself gets this fixed error with no confirmation
    // offered, and the state stays complete.
    EXPECT_EQ(controller->error(), Q("保存位置与扫描源分区重叠，不能保存回源分区。请选择其他分区或磁盘。"));
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    settle(50);
    EXPECT_TRUE(jobFolders(root + "/d/out").isEmpty());

    // An image scanned with its own folder as the destination's parent: the
    // image itself is refused as a destination.
    const QString image = root + "/c/out/source.img";
    ASSERT_TRUE(QFile::copy(fixtureImage("ntfs-4k"), image));
    controller->newTask();
    scanImage(image);
    controller->files()->selectAll(true);
    controller->setDestination(QUrl::fromLocalFile(image));
    controller->recover(true, false);
    // The expected refusal comes from the same check with the image as both source and
    // destination; it must be non-empty, or the comparison would pass with no error at all.
    const QString refusal = FileAccess::recoveryDestinationCheck(image, true, image, 0).error;
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_EQ(controller->error(), refusal);
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    settle(50);
    // Only the copied image may be in c/out: no job folder was created beside it.
    EXPECT_EQ(QDir(root + "/c/out").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(MappedTasksTest, AScanStateOnTheSourceDiskIsWrittenOnlyAfterAcceptance)
{
    make();
    scanDevice(QStringLiteral("D:"));
    const QString path = root + "/e/state.tklscan";
    QSignalSpy asking(controller.get(), &RecoveryController::scanStateConfirmationRequired);
    QSignalSpy completed(controller.get(), &RecoveryController::scanStateCompleted);
    // The save returns at once; the wait ends on whichever signal comes first, and it must be the
    // confirmation, with no file written and the save still marked busy.
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(waitUntil([&] { return asking.count() == 1 || completed.count() == 1; }));
    ASSERT_EQ(asking.count(), 1);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(controller->scanStateBusy());
    // Accepting writes the file, reports success through scanStateCompleted and clears
    // scanStateBusy.
    controller->confirmScanStateSave(true);
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
    EXPECT_TRUE(completed[0][0].toBool()) << completed[0][1].toString().toStdString();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(controller->scanStateBusy());
}

// ------------------------------------------------------------ save, load, resume

using Listed = std::map<int, std::tuple<QString, QString, quint64>>; // id: path, name, bytes

// Keyed by id so one comparison covers both the set of ids and each file's path, name and size.
Listed listed(const recovery::FileModel& files)
{
    Listed all;
    for (int row = 0; row < files.count(); ++row) {
        const RecoveredFile& f = files.fileAt(row);
        all[f.id] = {f.path, f.name, f.bytes};
    }
    return all;
}

TEST_F(TasksEngineTest, AStoppedScanSavedLoadsIntoANewControllerAndResumes)
{
    // The FAT32 deleted-file scan reports its files as it goes.
    const QString image = fixtureImage("fat32");
    make();
    scanImage(image);
    const Listed whole = listed(*controller->files());
    // The poll count of the complete scan scales the stop points tried below.
    const int polls = engine->polls;
    ASSERT_GT(whole.size(), 3u);

    // A stop late enough for a few files to have been found.
    Listed stopped;
    // Tries stops at 4, 5 and 6 eighths of the full scan's polls, e.g. 40 polls give stops at 20,
    // 25 and 30, keeping the first run that found more than one file.
    for (int eighths : {4, 5, 6}) {
        make();
        engine->stopAtPoll = polls * eighths / 8;
        scanImage(image);
        ASSERT_EQ(controller->state(), QStringLiteral("stopped"));
        stopped = listed(*controller->files());
        if (stopped.size() > 1)
            break;
    }
    // After the loop the last run is the stopped scan kept for saving, and it must be resumable.
    ASSERT_TRUE(controller->canResumeScan());
    ASSERT_GT(stopped.size(), 1u);
    ASSERT_LT(stopped.size(), whole.size());

    // A view worth keeping: a group, a search, a sort, the page's own state
    // and a focused file.
    const QVariantMap view{{"mode", "grid"}, {"scroll", 120}};
    // The handler answers the controller's request for the page's view state, so the saved state
    // includes view.
    QObject::connect(controller.get(), &RecoveryController::captureResultsViewState, controller.get(),
                     [&] { controller->setResultsViewState(view); });
    recovery::FileFilter& results = *controller->results();
    QString category = Q("图片");
    // Picks the category with the most files; starting from photos with a strict comparison keeps
    // photos on a tie.
    for (const QString& c : recovery::fileCategories())
        if (controller->files()->groupCount(recovery::kCategory, c) >
            controller->files()->groupCount(recovery::kCategory, category))
            category = c;
    results.filter(recovery::kCategory, category);
    results.search(QStringLiteral("."));
    results.sortBy(1, true);
    ASSERT_GE(results.count(), 1);
    // The last row of the filtered, searched and sorted results is focused, so a restored focus
    // proves that order survived too.
    const int focus = results.idAt(results.count() - 1);
    controller->focusFile(focus);
    const QVariantMap snapshot = results.snapshot();
    const QVariantMap focused = controller->focused();

    // Saved after a recovery and "Back to scan results".
    controller->files()->toggle(focus);
    controller->setDestination(QUrl::fromLocalFile(QString::fromStdString(scratchDirectory("ControllerResume.out"))));
    controller->recover(true, false);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(controller->state(), QStringLiteral("recovered"));
    // Returns from the recovered page to the results; page 3 is what the loaded state must reopen
    // on.
    controller->setPage(3);
    const QString state = QString::fromStdString(scratchDirectory("ControllerResume")) + "/stopped.tklscan";
    QSignalSpy saved(controller.get(), &RecoveryController::scanStateCompleted);
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(state)));
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    ASSERT_TRUE(saved[0][0].toBool()) << saved[0][1].toString().toStdString();

    // A new controller with a new backend.
    controller.reset();
    BCDeviceEnum::GetInstance()->Clear();
    make();
    QSignalSpy loaded(controller.get(), &RecoveryController::scanStateCompleted);
    QSignalSpy restored(controller.get(), &RecoveryController::resultsViewRestored);
    ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(state)));
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    ASSERT_TRUE(loaded[0][0].toBool()) << loaded[0][1].toString().toStdString();
    // Loading restores files, filter snapshot, view state, focus, source and page, and emits
    // resultsViewRestored exactly once.
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(listed(*controller->files()), stopped);
    EXPECT_EQ(controller->results()->snapshot(), snapshot);
    EXPECT_EQ(controller->resultsViewState(), view);
    EXPECT_EQ(controller->focusedFileId(), focus);
    EXPECT_EQ(controller->focused().value("fileName"), focused.value("fileName"));
    EXPECT_EQ(controller->state(), QStringLiteral("stopped"));
    EXPECT_EQ(controller->source(), image);
    EXPECT_TRUE(controller->sourceIsImage());
    EXPECT_EQ(controller->page(), 3);
    EXPECT_TRUE(controller->canResumeScan());

    // Resuming switches to scanning at once and then runs in the background until the scan
    // completes.
    controller->resumeScan();
    EXPECT_EQ(controller->state(), QStringLiteral("scanning"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(controller->state(), QStringLiteral("complete")) << controller->phase().toStdString();
    const Listed resumed = listed(*controller->files());
    // The files of an uninterrupted scan, those found before the stop under their ids.
    std::multiset<std::tuple<QString, QString, quint64>> wholeFiles, resumedFiles;
    for (const auto& [id, f] : whole)
        wholeFiles.insert(f);
    for (const auto& [id, f] : resumed)
        resumedFiles.insert(f);
    EXPECT_EQ(resumedFiles, wholeFiles);
    // Files found before the stop must keep their ids; a missing id compares as an empty tuple and
    // fails, naming that id.
    for (const auto& [id, f] : stopped)
        EXPECT_EQ(resumed.count(id) ? resumed.at(id) : Listed::mapped_type{}, f) << id;
}

} // namespace
