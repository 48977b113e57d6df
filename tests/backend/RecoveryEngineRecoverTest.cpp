// Recovering chosen files through the scan backend on its worker thread: the
// real volume fixtures copied out byte-exact, hostile names kept inside the
// job folder, name clashes, unreadable files, cancelling, the gate of the
// destination checks through a device map, the preview and thumbnail reads,
// and what root writes for the user who asked being that user's.

#include "backend/FileAccess.h"
#include "backend/RecoveryEngine.h"

#include "engine/BCDeviceEnum.h"
#include "platform/DeviceMap.h"
#include "tests/engine/scanners/FixtureScan.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/JobFolders.h"
#include "tests/support/ManifestCheck.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using namespace testsupport;
using recovery::FileAccess;
using recovery::RecoveredFile;

// Every record that a scan body places at the top uses this id as its parent, and SetRootID is
// given the same id.
constexpr uint64_t RootId = 5;
// 1 << 20 is 1048576 bytes. The shift is done in int and then widened, which fits easily.
constexpr quint64 MiB = 1 << 20;
// The gate tests scan with this one-entry category list instead of recovery::fileCategories().
const QStringList Photos{Q("图片")};

// Returns the path of the unpacked fixture image. Callers assert that it is not empty before they
// use it.
QString fixtureImage(const std::string& name)
{
    return QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/" + name + ".img.gz"));
}

// What a recovery reported, as it reached the main thread.
struct RecoveryRun {
    // One recoveryFinished report: the files written, the files counted as failed, the bytes
    // written, and the lines shown to the user.
    struct Finished {
        int success;
        int failed;
        qulonglong bytes;
        QStringList errors;
    };
    // Each (completed, total) pair, in the order the progress signal delivered them.
    std::vector<std::pair<int, int>> progress;
    std::vector<Finished> finished;

    // Connect before postRecover, or an early progress or finished signal would be lost. The
    // worker's context is the receiver, so the lambdas push into these vectors in that context.
    explicit RecoveryRun(EngineWorker& worker)
    {
        QObject::connect(worker.engine, &TestEngine::recoveryProgress, &worker.context,
                         [this](int completed, int total) { progress.emplace_back(completed, total); });
        QObject::connect(worker.engine, &TestEngine::recoveryFinished, &worker.context,
                         [this](int success, int failed, qulonglong bytes, const QStringList& errors) {
                             finished.push_back({success, failed, bytes, errors});
                         });
    }
    // count is the total number of finished reports seen since construction, not the number of new
    // ones. A second recovery on the same run therefore waits for 2. The long limit gives the
    // fixture copies time to finish.
    bool wait(size_t count = 1)
    {
        return waitUntil([&] { return finished.size() >= count; }, 120000);
    }
};

// prepare runs at once on the calling thread, and only then is recover posted to the worker. ids
// and destination are copied into the lambda, while worker is captured by reference. By default,
// folders are preserved, existing names are not skipped, and no token is given.
void postRecover(EngineWorker& worker, const QList<int>& ids, const QString& destination, bool preserve = true,
                 bool skipExisting = false, const QString& token = QString())
{
    worker.engine->prepare();
    worker.post([=, &worker] { worker.engine->recover(ids, destination, preserve, skipExisting, token); });
}

// Ids in the order of files, with none dropped or merged.
QList<int> allIds(const std::vector<RecoveredFile>& files)
{
    QList<int> ids;
    for (const RecoveredFile& f : files)
        ids.append(f.id);
    return ids;
}

// ------------------------------------------------------------ the real fixtures

struct FixtureCase {
    const char* fixture;
    // Passed to worker.scan as its third argument, the same place where the other tests pass 1.
    int mode;
};

// Gives gtest a readable name for each parameter in failure output.
void PrintTo(const FixtureCase& c, std::ostream* out)
{
    *out << c.fixture << " in mode " << c.mode;
}

class RecoverFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RecoverFixtureTest, EveryFoundFileMatchesTheOriginalInItsFolder)
{
    const std::string fixture = GetParam().fixture;
    const QString image = fixtureImage(fixture);
    ASSERT_FALSE(image.isEmpty());
    BCDeviceEnum::GetInstance()->Clear();
    // Each fixture gets its own scratch directory, so job folders from different instances never
    // meet.
    const QString destination = QString::fromStdString(scratchDirectory("Recover." + testIdentifier(fixture)));

    EngineWorker worker;
    RecoveryRun run(worker);
    worker.scan(image, true, GetParam().mode, recovery::fileCategories());
    ASSERT_TRUE(worker.waitFinished());
    const std::vector<RecoveredFile> files = worker.files(true);
    // The message of the first finished report is printed if the scan found too few files.
    ASSERT_GE(files.size(), 5u) << worker.finished[0].message.toStdString();

    // Given in reverse: the order of the ids does not matter.
    QList<int> ids = allIds(files);
    // The recovery is checked against the same file list, now reversed, so only the set of ids
    // counts.
    std::reverse(ids.begin(), ids.end());
    postRecover(worker, ids, destination);
    ASSERT_TRUE(run.wait());
    const RecoveryRun::Finished& end = run.finished[0];
    EXPECT_EQ(end.success, int(files.size())) << end.errors.join('\n').toStdString();
    EXPECT_EQ(end.failed, 0);
    EXPECT_TRUE(end.errors.isEmpty());
    // Exactly one progress report per file, and the last one reports all of them done.
    ASSERT_EQ(run.progress.size(), files.size());
    EXPECT_EQ(run.progress.back(), std::make_pair(int(files.size()), int(files.size())));

    // A recovery makes exactly one job folder under the destination. Its name is a fixed prefix,
    // eight digits, a dash, six digits, a dash and eight lowercase hex digits.
    const QStringList jobs = jobFolders(destination);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Tarkel Orlenvue \\d{8}-\\d{6}-[0-9a-f]{8}$")).match(jobs[0]).hasMatch())
        << jobs[0].toStdString();
    const QString root = destination + QLatin1Char('/') + jobs[0];
    // Maps each path relative to the job folder to that file's bytes.
    const std::map<QString, QByteArray> written = filesBelow(root);
    EXPECT_EQ(written.size(), files.size());

    // Compares the written bytes with the fixture's manifest. The byte total reported by the
    // recovery must equal the bytes that comparison counted.
    const ManifestComparison compared = expectRecoveredAsManifest(fixture, files, written);
    EXPECT_EQ(end.bytes, compared.bytes);
    EXPECT_GE(compared.compared, 5);
}

// Each instance is named after testIdentifier of its fixture name.
INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverFixtureTest,
                         ::testing::Values(FixtureCase{"ntfs-512", 1}, FixtureCase{"ntfs-4k", 1},
                                           FixtureCase{"fat32", 1}, FixtureCase{"exfat", 1}),
                         [](const auto& info) { return testIdentifier(info.param.fixture); });

// ------------------------------------------------------------ names, clashes, failures, cancelling

// Files of the NTFS fixture's scan stood in for by records with the names a
// damaged or hostile volume may hold; each one's data is `Size` bytes at its
// own cluster of the image.
class RecoverNamesTest : public ::testing::Test {
protected:
    // 5000 bytes is more than one 4 KiB cluster, so every file spans two clusters. addFile spaces
    // starts two clusters (8192 bytes) apart, which keeps them from overlapping.
    static constexpr uint64_t Size = 5000;

    // Each test gets a scratch destination named after it, and the device list is cleared so no
    // earlier test's devices remain.
    void SetUp() override
    {
        image = fixtureImage("ntfs-4k");
        ASSERT_FALSE(image.isEmpty());
        BCDeviceEnum::GetInstance()->Clear();
        destination = QString::fromStdString(scratchDirectory(
            std::string("Recover.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    // Scans with `add` as the scan's body; false when the scan did not end.
    bool scan(EngineWorker& worker, std::function<void(BFileManager*)> add, const QString& source = QString())
    {
        // The body replaces what the scan finds. The image is still opened as the source, but the
        // records come only from add.
        worker.engine->body = [add](IBDevice*, BFileManager* manager, BICallback*) {
            manager->SetRootID(RootId);
            add(manager);
            return true;
        };
        // With no source given, the NTFS image is scanned and the second argument is true. With an
        // explicit source it is false.
        worker.scan(source.isEmpty() ? image : source, source.isEmpty(), 1, recovery::fileCategories());
        // Waits for one more finished report than already exist, so several scans on one worker
        // each wait for their own end.
        return worker.waitFinished(worker.finished.size() + 1);
    }

    static void addFile(BFileManager* manager, uint64_t id, uint64_t parent, const std::u16string& name,
                        uint64_t size = Size)
    {
        // The arguments after the name are the size and the starting cluster. For example, id 100
        // starts at cluster 300, which is byte 1228800 of the image.
        manager->AddFile(FileRecord(id, parent, name.c_str(), size, 100 + id * 2), BCAFM_Add);
    }

    // The bytes a file added by addFile holds.
    QByteArray original(uint64_t id, uint64_t size = Size) const
    {
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Reads the image at the same cluster times 4096, matching the 4 KiB clusters of the
        // ntfs-4k fixture counted from the start of the image.
        file.seek(qint64((100 + id * 2) * 4096));
        return file.read(qint64(size));
    }

    QString onlyJob() const
    {
        const QStringList jobs = jobFolders(destination);
        EXPECT_EQ(jobs.size(), 1);
        // The canonical path lets isWithin below compare paths with links resolved. It is empty
        // when there is not exactly one job.
        return jobs.isEmpty() ? QString() : QDir(destination + QLatin1Char('/') + jobs[0]).canonicalPath();
    }

    QString image;
    QString destination;
};

TEST_F(RecoverNamesTest, HostileNamesStayInsideTheJobFolder)
{
    // 120 three-byte characters plus ".jpg" come to 364 bytes, above the 255-byte limit checked
    // below.
    const std::u16string longChinese = std::u16string(120, u'照') + u".jpg"; // 364 bytes of UTF-8
    // 300 + 4 = 304 bytes, also too long. Adding it twice below forces a clash after shortening.
    const std::u16string longLatin = std::u16string(300, u'a') + u".jpg";
    EngineWorker worker;
    RecoveryRun run(worker);
    ASSERT_TRUE(scan(worker, [&](BFileManager* m) {
        // A chain of folders whose names try to climb out: "..", then a Windows-style "..\..\etc"
        // inside it.
        m->AddFile(FolderRecord(10, RootId, u".."), BCAFM_Add);
        m->AddFile(FolderRecord(11, 10, u"..\\..\\etc"), BCAFM_Add);
        m->AddFile(FolderRecord(12, RootId, u"/abs"), BCAFM_Add);
        m->AddFile(FolderRecord(13, RootId, u"CON"), BCAFM_Add);
        m->AddFile(FolderRecord(14, RootId, u"dots. . "), BCAFM_Add);
        addFile(m, 100, 10, u"../../escape.jpg");
        addFile(m, 101, 11, u"..\\..\\evil.jpg");
        addFile(m, 102, 12, u"/etc/passwd.jpg");
        addFile(m, 103, 13, u"con.jpg");
        addFile(m, 104, 14, u"in-dots.jpg");
        // Control characters and a newline inside a file name.
        addFile(m, 105, RootId, u"ctl\x01\n.jpg");
        addFile(m, 106, RootId, longChinese);
        addFile(m, 107, RootId, longLatin);
        addFile(m, 108, RootId, longLatin);
        addFile(m, 109, RootId, u"a:b?.jpg");
    }));
    const std::vector<RecoveredFile> files = worker.files(true);
    // The five folders are not counted, only the ten files 100 to 109.
    ASSERT_EQ(files.size(), 10u);

    postRecover(worker, allIds(files), destination);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, 10) << run.finished[0].errors.join('\n').toStdString();
    // Ten files of 5000 bytes each make 50000 bytes.
    EXPECT_EQ(run.finished[0].bytes, 10 * Size);

    // The destination holds the job folder and nothing else; every file and
    // folder made lies below it, with names the destination can hold.
    const QString root = onlyJob();
    ASSERT_FALSE(root.isEmpty());
    // Hidden and system entries are listed too, so nothing written can escape the walk.
    QDirIterator all(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                     QDirIterator::Subdirectories);
    int entries = 0;
    while (all.hasNext()) {
        const QFileInfo entry(all.next());
        // canonicalFilePath resolves links, so an entry reached through a link that leaves the
        // root would fail here.
        EXPECT_TRUE(FileAccess::isWithin(root, entry.canonicalFilePath())) << entry.filePath().toStdString();
        EXPECT_LE(entry.fileName().toUtf8().size(), 255);
        EXPECT_FALSE(entry.isSymLink());
        ++entries;
    }
    const std::map<QString, QByteArray> written = filesBelow(root);
    ASSERT_EQ(written.size(), 10u);
    // There are more entries than files because of the folders made along the way.
    EXPECT_GT(entries, 10);
    // Folders made of what was named; ".." parts and separators dropped or replaced.
    for (const char* folder : {"ntfs-4k/etc", "ntfs-4k/abs", "ntfs-4k/_CON", "ntfs-4k/dots"})
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QLatin1String(folder)).isDir()) << folder;
    for (const RecoveredFile& f : files) {
        QString name = FileAccess::safeName(f.name);
        // Handle ids follow the order of addFile, so id 8 is record 108. That is the second long
        // Latin name, which gets " (1)" before ".jpg" after its ".jpg" is chopped.
        if (f.id == int(files.size()) - 2) // the second of the two long Latin names
            name = name.chopped(4) + QStringLiteral(" (1).jpg");
        // Uses the same safeRelativePath and safeName the recovery applies, so this is the path
        // the file is expected at.
        const QString path = FileAccess::safeRelativePath(f.path) + QLatin1Char('/') + name;
        ASSERT_TRUE(written.count(path)) << path.toStdString();
        EXPECT_TRUE(name.endsWith(QStringLiteral(".jpg"))) << name.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.startsWith(QStringLiteral("..")));
        // Handle id f.id holds record 100 + f.id, so its bytes are read back from that record's
        // cluster.
        EXPECT_EQ(written.at(path), original(100 + uint64_t(f.id))) << path.toStdString();
    }
}

TEST_F(RecoverNamesTest, NameClashesAreNumberedInIdOrderOrSkipped)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    ASSERT_TRUE(scan(worker, [](BFileManager* m) {
        m->AddFile(FolderRecord(10, RootId, u"A"), BCAFM_Add);
        m->AddFile(FolderRecord(11, RootId, u"B"), BCAFM_Add);
        addFile(m, 100, 10, u"dup.jpg");
        addFile(m, 101, 11, u"dup.jpg");
        addFile(m, 102, 10, u"dup.jpg");
        addFile(m, 105, 10, u"x.tar.mp3");
        addFile(m, 106, 11, u"x.tar.mp3");
    }));
    // Three "dup.jpg" (records 100 to 102) and two "x.tar.mp3" (105 and 106).
    const int handles = worker.engine->handleCount();
    ASSERT_EQ(handles, 5);

    // Without folders every name meets the others; the ids come in any order.
    QList<int> ids;
    // Ids 4 down to 0, each given twice. success still equals 5 and nothing fails, so a repeated
    // id is recovered once.
    for (int id = handles - 1; id >= 0; --id)
        ids << id << id;
    // Folders are not preserved, so every file lands directly in the job folder and names from A
    // and B clash.
    postRecover(worker, ids, destination, false, false);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, handles);
    EXPECT_EQ(run.finished[0].failed, 0);
    const std::map<QString, QByteArray> flat = filesBelow(onlyJob());
    ASSERT_EQ(flat.size(), size_t(handles));
    // Numbers follow id order even though the ids arrived reversed: record 100 keeps the plain
    // name.
    EXPECT_EQ(flat.at("dup.jpg"), original(100));
    EXPECT_EQ(flat.at("dup (1).jpg"), original(101));
    EXPECT_EQ(flat.at("dup (2).jpg"), original(102));
    EXPECT_EQ(flat.at("x.tar.mp3"), original(105));
    // The number goes before the last extension only: "x.tar" plus " (1)" plus ".mp3".
    EXPECT_EQ(flat.at("x.tar (1).mp3"), original(106));

    // Skipping: the second and third "dup.jpg" are skipped without progress.
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    // Handles 0 to 2 are the three "dup.jpg", recovered flat with skipping on. The first is
    // written and the next two meet its name.
    postRecover(worker, {0, 1, 2}, destination, false, true);
    ASSERT_TRUE(run.wait(2));
    EXPECT_EQ(run.finished[1].success, 1);
    // Each skipped file counts as failed and adds its own line.
    EXPECT_EQ(run.finished[1].failed, 2);
    EXPECT_EQ(run.finished[1].errors, (QStringList{Q("dup.jpg：已跳过同名文件"), Q("dup.jpg：已跳过同名文件")}));
    // Progress reaches 1 of 3: skipped files do not advance it, but they still count in the total.
    EXPECT_EQ(run.progress.back(), std::make_pair(1, 3));
}

TEST_F(RecoverNamesTest, UnreadableFilesFailWithoutLeavingAnything)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    ASSERT_TRUE(scan(worker, [](BFileManager* m) {
        addFile(m, 100, RootId, u"good.jpg");
        // Its run reaches past the end of the volume.
        m->AddFile(FileRecord(101, RootId, u"beyond.jpg", 3 * 4096, 5119), BCAFM_Add);
        // Its run list ends before its size.
        BFileInfor* short_ = FileRecord(102, RootId, u"short.jpg", 3 * 4096, 300);
        // The run list that FileRecord built is freed before being replaced. The new one covers
        // two clusters from 300, which is shorter than the three-cluster size.
        BCRunList::FreeAllNode(short_->runList);
        short_->runList = Extent(300, 2);
        m->AddFile(short_, BCAFM_Add);
        addFile(m, 103, RootId, u"song.mp3");
    }));
    ASSERT_EQ(worker.engine->handleCount(), 4);
    // Only handles 0 to 3 exist, so 4 and -1 are out of range.
    postRecover(worker, {0, 1, 2, 3, 4, -1}, destination);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, 2);
    // Two unreadable files plus the two out-of-range ids give 4 failures.
    EXPECT_EQ(run.finished[0].failed, 4);
    // Only good.jpg and song.mp3 are written: 2 × 5000 = 10000 bytes.
    EXPECT_EQ(run.finished[0].bytes, 2 * Size);
    const QString failure = Q("：读取或写入失败（可能数据损坏 / 空间不足）");
    EXPECT_EQ(run.finished[0].errors, (QStringList{"beyond.jpg" + failure, "short.jpg" + failure}));
    // Ids out of range count as failed, without a line or progress.
    EXPECT_EQ(run.progress.size(), 4u);
    const std::map<QString, QByteArray> written = filesBelow(onlyJob());
    EXPECT_EQ(written.size(), 2u);
    EXPECT_TRUE(written.count("ntfs-4k/good.jpg"));
    EXPECT_TRUE(written.count("ntfs-4k/song.mp3"));
}

TEST_F(RecoverNamesTest, ReadOrWriteLinesStopAtTwoHundredOthersGoOn)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    ASSERT_TRUE(scan(worker, [](BFileManager* m) {
        // 250 files of one cluster each, all starting at cluster 5119, which is past the end of
        // the volume, so each one fails to read.
        for (uint64_t i = 0; i < 250; ++i)
            m->AddFile(FileRecord(100 + i, RootId, (u"bad-" + QString::number(i).toStdU16String() + u".jpg").c_str(),
                                  4096, 5119),
                       BCAFM_Add);
        // With skipping on, the second "twice.jpg" is skipped after the first one is written.
        addFile(m, 400, RootId, u"twice.jpg");
        addFile(m, 401, RootId, u"twice.jpg");
    }));
    ASSERT_EQ(worker.engine->handleCount(), 252);
    QList<int> ids;
    for (int id = 0; id < 252; ++id)
        ids << id;
    postRecover(worker, ids, destination, true, true);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, 1);
    EXPECT_EQ(run.finished[0].failed, 251);
    const QStringList& errors = run.finished[0].errors;
    // The 250 read failures give only 200 lines, bad-0 to bad-199. The skip line is still added
    // after them, which makes 201.
    ASSERT_EQ(errors.size(), 201);
    EXPECT_EQ(errors[199], Q("bad-199.jpg：读取或写入失败（可能数据损坏 / 空间不足）"));
    EXPECT_EQ(errors[200], Q("twice.jpg：已跳过同名文件"));
    // 250 failures plus 1 success report progress. The skipped file reports none.
    EXPECT_EQ(run.progress.size(), 251u);
    EXPECT_EQ(filesBelow(onlyJob()).size(), 1u);
}

// A device in memory that runs a step at one of its reads: a cancel that
// arrives at a known point of a copy.
class SteppingDevice : public MemoryDevice {
public:
    using MemoryDevice::MemoryDevice;
    // Runs step just before the read for which readCount + 1 equals stepAt, then reads normally. A
    // null step does nothing.
    std::function<void()> step;
    uint64_t stepAt = 0;
    bool ReadEx(uint64_t offset, void* buffer, uint32_t length) override
    {
        if (readCount + 1 == stepAt && step)
            step();
        return MemoryDevice::ReadEx(offset, buffer, length);
    }
};

TEST_F(RecoverNamesTest, CancellingDiscardsTheFileInProgress)
{
    // Adding i / 4096 makes each cluster's bytes differ from its neighbours', so a copy from the
    // wrong place would be seen.
    std::vector<uint8_t> bytes(40 * MiB);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 4096);
    SteppingDevice device(std::move(bytes));
    BFileManager files(&device);
    EngineWorker worker;
    RecoveryRun run(worker);
    // The third read is the second 4 MiB chunk of the large file.
    device.stepAt = 3;
    // Cancel is called from inside ReadEx, in the middle of copying large.mp4 on the worker's
    // thread.
    device.step = [&worker] { worker.engine->cancel(); };
    // The scan reports files of the memory device's own manager.
    worker.engine->body = [&files](IBDevice*, BFileManager*, BICallback* callback) {
        files.SetCallback(callback);
        files.SetRootID(RootId);
        files.AddFile(FileRecord(100, RootId, u"first.jpg", Size, 1), BCAFM_Add);
        // 32 MiB is read in 4 MiB chunks, so the cancel lands with most of the file unread.
        files.AddFile(FileRecord(101, RootId, u"large.mp4", 32 * MiB, 2), BCAFM_Add);
        files.AddFile(FileRecord(102, RootId, u"last.jpg", Size, 9000), BCAFM_Add);
        return true;
    };
    worker.scan(image, true, 1, recovery::fileCategories());
    ASSERT_TRUE(worker.waitFinished());
    ASSERT_EQ(worker.engine->handleCount(), 3);
    postRecover(worker, {0, 1, 2}, destination);
    ASSERT_TRUE(run.wait());
    // first.jpg is written. large.mp4 fails with a line, and last.jpg is never started yet still
    // counts as failed.
    EXPECT_EQ(run.finished[0].success, 1);
    EXPECT_EQ(run.finished[0].failed, 2);
    EXPECT_EQ(run.finished[0].bytes, Size);
    EXPECT_EQ(run.finished[0].errors, (QStringList{Q("large.mp4：读取或写入失败（可能数据损坏 / 空间不足）"),
                                                   Q("任务已取消；未完成的临时文件已丢弃")}));
    // Progress reaches 2 of 3: the cancelled file reports progress, and last.jpg does not.
    EXPECT_EQ(run.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    // The large file left nothing behind, not even a temporary file.
    const std::map<QString, QByteArray> written = filesBelow(onlyJob());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written.begin()->first.endsWith("first.jpg")) << written.begin()->first.toStdString();
}

TEST_F(RecoverNamesTest, AnEmptySelectionMakesAnEmptyJobFolder)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    ASSERT_TRUE(scan(worker, [](BFileManager* m) { addFile(m, 100, RootId, u"a.jpg"); }));
    // Even with nothing chosen, the recovery makes the job folder and finishes with zero counts.
    postRecover(worker, {}, destination);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, 0);
    EXPECT_EQ(run.finished[0].failed, 0);
    EXPECT_TRUE(run.finished[0].errors.isEmpty());
    EXPECT_TRUE(run.progress.empty());
    EXPECT_TRUE(filesBelow(onlyJob()).empty());
    // A destination that is no folder creates nothing.
    postRecover(worker, {0}, destination + QStringLiteral("/missing"));
    ASSERT_TRUE(run.wait(2));
    EXPECT_EQ(run.finished[1].failed, 1);
    EXPECT_EQ(run.finished[1].errors, QStringList{Q("请选择可写的保存目录")});
}

// ------------------------------------------------------------ the gate, through a device map

// Disk 0 (the MBR fixture) holds D:, the scanned volume, and E:; disk 1 (the
// GPT fixture) holds C:. Each is mounted at a folder of its own; "share"
// lies on nothing the map knows.
class RecoverGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Disk images for the map, disk 0 with MBR and disk 1 with GPT. Empty paths mean the
        // fixture is missing.
        mbr = unpackedFixture("tests/platform/fixtures/mbr.img.gz");
        gpt = unpackedFixture("tests/platform/fixtures/gpt.img.gz");
        ASSERT_FALSE(mbr.empty());
        ASSERT_FALSE(gpt.empty());
        root = QString::fromStdString(scratchDirectory(
            std::string("RecoverGate.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // One out folder on each mounted volume, plus share, which no volume in the map covers.
        for (const char* folder : {"c/out", "d/out", "e/out", "share"})
            QDir(root).mkpath(QLatin1String(folder));
        // Kept for the whole test with D: at 1 MiB. The first test later opens a second
        // ScopedStorage whose map moves D:.
        scope = std::make_unique<ScopedStorage>(map(1 * MiB));
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override { BCDeviceEnum::GetInstance()->Clear(); }

    // With offsetOfD at 1 MiB, D: spans 1 to 3 MiB and E: spans 4 to 5 MiB of disk 0, and C: spans
    // 4 to 7 MiB of disk 1.
    std::shared_ptr<platform::DeviceMap> map(quint64 offsetOfD) const
    {
        auto devices = std::make_shared<platform::DeviceMap>();
        devices->AddDisk(0, mbr);
        devices->AddDisk(1, gpt);
        devices->AddVolume(u'D', 0, offsetOfD, 2 * MiB, (root + "/d").toStdString());
        devices->AddVolume(u'E', 0, 4 * MiB, 1 * MiB, (root + "/e").toStdString());
        devices->AddVolume(u'C', 1, 4 * MiB, 3 * MiB, (root + "/c").toStdString());
        return devices;
    }

    // Enumerates, then scans `source` with one photo found on it.
    void scan(EngineWorker& worker, const QString& source)
    {
        // The device list must exist before the scan, so that "D:" and "PhysicalDrive0" resolve to
        // entries of the map.
        worker.post([&worker] { worker.engine->enumerate(); });
        ASSERT_TRUE(waitUntil([&] { return !worker.deviceLists.empty(); }));
        worker.engine->body = [](IBDevice*, BFileManager* manager, BICallback*) {
            manager->SetRootID(RootId);
            // Within one cluster of the 512-byte clusters of these devices.
            manager->AddFile(FileRecord(100, RootId, u"top.jpg", 500, 10), BCAFM_Add);
            return true;
        };
        const size_t ends = worker.finished.size();
        // The second argument is false here, unlike the image scans.
        worker.scan(source, false, 1, Photos);
        ASSERT_TRUE(worker.waitFinished(ends + 1));
        ASSERT_TRUE(worker.finished.back().ok) << worker.finished.back().message.toStdString();
        ASSERT_EQ(worker.engine->handleCount(), 1);
    }

    std::string mbr, gpt;
    QString root;
    std::unique_ptr<ScopedStorage> scope;
};

TEST_F(RecoverGateTest, TheChecksAndTheTokenDecideBeforeAnythingIsMade)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    scan(worker, QStringLiteral("D:"));
    // other lies on E:, on the same disk as the scanned D:. elsewhere lies on C:, on disk 1.
    const QString other = root + QStringLiteral("/e/out"), elsewhere = root + QStringLiteral("/c/out");
    // Each call runs the destination check for a scan of D:. Only its token is used below.
    const auto check = [](const QString& destination) {
        return FileAccess::recoveryDestinationCheck(QStringLiteral("D:"), false, destination, 0);
    };
    const QString unconfirmed = Q("保存位置的磁盘信息已变化或尚未确认，请重新选择并确认保存位置。");
    const struct {
        QString destination;
        QString token;
        QString error; // empty: the file is recovered
    } cases[] = {
        {root + QStringLiteral("/d/out"), QString(),
         Q("保存位置与扫描源分区重叠，不能保存回源分区。请选择其他分区或磁盘。")},
        {root + QStringLiteral("/share"), QString(),
         Q("无法确认扫描源与保存位置的分区范围，请选择另一块磁盘或使用磁盘镜像恢复。")},
        // Another partition of the scanned disk: only with the token of the confirmed check.
        {other, QString(), unconfirmed},
        {other, check(root + QStringLiteral("/e")).token, unconfirmed},
        {other, check(other).token, QString()},
        // Another disk: with no token or the check's, not with another.
        {elsewhere, QString(), QString()},
        {elsewhere, check(elsewhere).token, QString()},
        {elsewhere, check(other).token, unconfirmed},
    };
    // ends counts every finished report so far, so each case waits for its own report.
    size_t ends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.toStdString() + " " + c.token.toStdString());
        // Listed before the recovery so that a refused case can show that no job folder appeared.
        const QStringList before = jobFolders(c.destination);
        postRecover(worker, {0}, c.destination, true, false, c.token);
        ASSERT_TRUE(run.wait(++ends));
        const RecoveryRun::Finished& end = run.finished.back();
        if (c.error.isEmpty()) {
            EXPECT_EQ(end.success, 1) << end.errors.join('\n').toStdString();
            EXPECT_EQ(jobFolders(c.destination).size(), before.size() + 1);
        } else {
            EXPECT_EQ(end.success, 0);
            EXPECT_EQ(end.failed, 1);
            EXPECT_EQ(end.errors, QStringList{c.error});
            EXPECT_EQ(jobFolders(c.destination), before);
        }
    }

    // D: has moved on its disk since the scan: nothing is recovered anywhere.
    ScopedStorage moved(map(2 * MiB));
    postRecover(worker, {0}, elsewhere);
    ASSERT_TRUE(run.wait(++ends));
    EXPECT_EQ(run.finished.back().errors, QStringList{Q("扫描源的磁盘布局已变化，请重新扫描后再恢复。")});
}

TEST_F(RecoverGateTest, AWholeDiskScanKeepsEveryPartitionOfThatDisk)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    // The whole of disk 0 is scanned, so E:, although it is a different partition from D:, is
    // refused, while C: on disk 1 is accepted.
    scan(worker, QStringLiteral("PhysicalDrive0"));
    postRecover(worker, {0}, root + QStringLiteral("/e/out"));
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].errors, QStringList{Q("整盘或丢失分区扫描不能保存到同一物理磁盘，请选择另一块磁盘。")});
    postRecover(worker, {0}, root + QStringLiteral("/c/out"));
    ASSERT_TRUE(run.wait(2));
    EXPECT_EQ(run.finished[1].success, 1) << run.finished[1].errors.join('\n').toStdString();
}

// ------------------------------------------------------------ root working for a user

// Root started by sudo for nobody: what a recovery writes is nobody's, and a
// file that cannot be handed over stays, with a line that says so.
class RecoverOwnershipTest : public ::testing::Test {
protected:
    QString destination;
    std::vector<RecoveredFile> files;

    void SetUp() override
    {
        // Changing file owners needs an effective uid of 0, so the tests are skipped otherwise.
        if (geteuid() != 0)
            GTEST_SKIP() << "handing files over needs root";
        ASSERT_FALSE(fixtureImage("fat32").isEmpty());
        BCDeviceEnum::GetInstance()->Clear();
        destination = QString::fromStdString(
            scratchDirectory(std::string("RecoverOwnership.") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // 65534 is given as both uid and gid. PKEXEC_UID is removed so the environment names the
        // user through the SUDO_ variables alone.
        setenv("SUDO_UID", "65534", 1);
        setenv("SUDO_GID", "65534", 1);
        unsetenv("PKEXEC_UID");
    }
    void TearDown() override
    {
        // Removed again so later tests in the same process do not see a user to hand files to.
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        BCDeviceEnum::GetInstance()->Clear();
    }
    void scan(EngineWorker& worker)
    {
        worker.scan(fixtureImage("fat32"), true, 1, recovery::fileCategories());
        ASSERT_TRUE(worker.waitFinished());
        // Keeps the found files for the test body, which recovers all of them or the first two.
        files = worker.files(true);
        ASSERT_GE(files.size(), 5u);
    }
};

QPair<uint, uint> ownerOf(const QString& path)
{
    const QFileInfo info(path);
    return {info.ownerId(), info.groupId()};
}

TEST_F(RecoverOwnershipTest, TheJobFolderItsFoldersAndFilesBelongToTheUserWhoAsked)
{
    EngineWorker worker;
    RecoveryRun run(worker);
    scan(worker);
    postRecover(worker, allIds(files), destination, true);
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(run.finished[0].success, int(files.size()));
    EXPECT_TRUE(run.finished[0].errors.isEmpty()) << run.finished[0].errors.join('\n').toStdString();

    const QStringList jobs = jobFolders(destination);
    ASSERT_EQ(jobs.size(), 1);
    const QString root = destination + QLatin1Char('/') + jobs[0];
    const QPair<uint, uint> nobody{65534, 65534};
    // The destination was made by root before the recovery and keeps its owner. Only the job
    // folder and everything below it change hands.
    EXPECT_EQ(ownerOf(destination), (QPair<uint, uint>{0, 0}));
    EXPECT_EQ(ownerOf(root), nobody);
    int folders = 0;
    int written = 0;
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_EQ(ownerOf(path), nobody) << path.toStdString();
        // Counts folders and files apart: every found file must appear, along with at least one
        // folder.
        ++(it.fileInfo().isDir() ? folders : written);
    }
    EXPECT_EQ(written, int(files.size()));
    EXPECT_GE(folders, 1);
}

TEST_F(RecoverOwnershipTest, AFileThatCannotBeHandedOverStaysWithALine)
{
    // A fake privilege system acting as root for 65534 whose ownership changes fail. It is
    // installed for the rest of the test.
    testsupport::FakePrivilegeSystem fake;
    fake.beRootFor(65534, 65534);
    fake.ownershipFails = true;
    testsupport::ScopedPrivilegeSystem installed(fake);

    EngineWorker worker;
    RecoveryRun run(worker);
    scan(worker);
    // Folders are not preserved, so the two files sit directly in the job folder.
    postRecover(worker, {files[0].id, files[1].id}, destination, false);
    ASSERT_TRUE(run.wait());
    const QStringList jobs = jobFolders(destination);
    ASSERT_EQ(jobs.size(), 1);
    const QString line = Q("：无法将所有权交还给启动程序的用户");
    EXPECT_EQ(run.finished[0].success, 2);
    EXPECT_EQ(run.finished[0].failed, 0);
    // The job folder's line comes first, then one line per file. The files still count as
    // recovered and none as failed.
    EXPECT_EQ(run.finished[0].errors, (QStringList{jobs[0] + line, files[0].name + line, files[1].name + line}));
    // Both files stay in place even though their owner could not be changed.
    EXPECT_EQ(filesBelow(destination + QLatin1Char('/') + jobs[0]).size(), 2u);
}

} // namespace
