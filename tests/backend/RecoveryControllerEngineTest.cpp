// The recovery controller over the real scan backend on its worker thread:
// the committed volume fixtures scanned through the controller deliver what
// the backend alone delivers, and stops, pauses, preview and thumbnail reads
// and flow control hold in real scans. Everything runs on a device map, so
// that no disk of this machine is seen.

#include "backend/RecoveryController.h"

#include "backend/PreviewKind.h"
#include "engine/BCDeviceEnum.h"
#include "platform/DeviceMap.h"
#include "tests/support/DeepTables.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace {

using namespace testsupport;
using recovery::RecoveredFile;
using recovery::RecoveryController;

constexpr uint64_t RootId = 5;
constexpr uint64_t DcimId = 10;
constexpr quint64 MiB = 1 << 20;

QString fixtureImage(const std::string& name)
{
    return QString::fromStdString(unpackedFixture("tests/engine/scanners/fixtures/" + name + ".img.gz"));
}

// A TestEngine whose fake scans may run the engine's own scan first.
class ControllerEngine : public TestEngine {
public:
    IBScan* realScan(IBDevice* device, BScanType type) { return RecoveryEngine::createScanObject(device, type); }
};

// The controller's view of a file, comparable field by field.
using Record = std::tuple<int, QString, QString, QString, QString, QString, quint64, bool>;

Record record(const RecoveredFile& f)
{
    return {f.id, f.name, f.path, f.extension, f.category, f.modified, f.bytes, f.deleted};
}

std::vector<Record> modelRecords(RecoveryController& controller)
{
    std::vector<Record> all;
    for (int row = 0; row < controller.files()->count(); ++row)
        all.push_back(record(controller.files()->fileAt(row)));
    std::sort(all.begin(), all.end());
    return all;
}

// What the backend alone, acknowledged by a main thread that does nothing
// else, ends a scan with.
std::vector<Record> backendRecords(const QString& image, int mode)
{
    EngineWorker worker;
    worker.scan(image, true, mode, recovery::fileCategories());
    EXPECT_TRUE(worker.waitFinished());
    settle(20);
    // The last refreshed record of each file.
    std::map<int, RecoveredFile> last;
    for (const RecoveredFile& f : worker.files(true))
        last[f.id] = f;
    std::vector<Record> all;
    for (const auto& [id, f] : last)
        all.push_back(record(f));
    return all;
}

class ControllerEngineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        storage = std::make_unique<ScopedStorage>(std::make_shared<platform::DeviceMap>());
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override
    {
        controller.reset();
        BCDeviceEnum::GetInstance()->Clear();
    }

    void make()
    {
        engine = new ControllerEngine;
        controller = std::make_unique<RecoveryController>(engine);
        // The states and pages the controller passes through, each once in a row.
        QObject::connect(controller.get(), &RecoveryController::changed, controller.get(), [this] {
            if (states.isEmpty() || states.back() != controller->state())
                states << controller->state();
            if (pages.empty() || pages.back() != controller->page())
                pages.push_back(controller->page());
        });
    }
    void scanImage(const QString& image, int scenario = 1)
    {
        controller->selectScenario(scenario);
        ASSERT_TRUE(waitUntil([&] { return controller->state() == QLatin1String("idle"); }));
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(image)));
        controller->startScan();
    }
    bool waitEnd(int ms = 120000)
    {
        return waitUntil([&] { return !controller->busy(); }, ms);
    }

    std::unique_ptr<ScopedStorage> storage;
    ControllerEngine* engine = nullptr;
    std::unique_ptr<RecoveryController> controller;
    QStringList states;
    std::vector<int> pages;
};

class FixtureScanTest : public ControllerEngineTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(FixtureScanTest, ModelHoldsExactlyWhatTheBackendDelivers)
{
    const auto [fixture, scenario] = GetParam();
    const QString image = fixtureImage(fixture);
    ASSERT_FALSE(image.isEmpty());
    std::unique_ptr<DeepTables> tables;
    if (scenario == 0)
        tables = std::make_unique<DeepTables>(std::string("ControllerScan.") + fixture);
    const int mode = scenario == 0 ? 0 : 1;

    make();
    QSignalSpy finished(controller.get(), &RecoveryController::taskFinished);
    scanImage(image, scenario);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(states, (QStringList{"enumerating", "idle", "scanning", "complete"}));
    EXPECT_EQ(pages, (std::vector<int>{1, 3}));
    EXPECT_EQ(controller->progress(), 1.0);
    EXPECT_TRUE(controller->error().isEmpty());
    EXPECT_EQ(finished.count(), 1);
    const std::vector<Record> inModel = modelRecords(*controller);
    EXPECT_FALSE(inModel.empty());

    // The folder list, complete at once: every folder level with the number
    // of files in it and below it.
    std::map<QString, int> expected;
    for (int row = 0; row < controller->files()->count(); ++row)
        for (const QString& level : recovery::folderLevels(controller->files()->fileAt(row).path))
            ++expected[level];
    std::map<QString, int> listed;
    QAbstractItemModel* navigation = controller->navigation();
    QString previous;
    for (int row = 0; row < navigation->rowCount(); ++row) {
        const QModelIndex at = navigation->index(row, 0);
        const QString path = at.data(recovery::DirectoryModel::PathRole).toString();
        EXPECT_LT(previous, path);
        previous = path;
        listed[path] = at.data(recovery::DirectoryModel::CountRole).toInt();
    }
    EXPECT_EQ(listed, expected);

    // The backend alone, after the controller and its scan have gone.
    controller.reset();
    BCDeviceEnum::GetInstance()->Clear();
    EXPECT_EQ(inModel, backendRecords(image, mode));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureScanTest,
                         ::testing::Combine(::testing::Values("ntfs-4k", "fat32", "exfat"), ::testing::Values(1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return testIdentifier(std::get<0>(info.param)) + "_mode" +
                                    std::to_string(std::get<1>(info.param) == 0 ? 0 : 1);
                         });

TEST_F(ControllerEngineTest, StopAtAKnownPollKeepsTheProgressWithoutError)
{
    const QString image = fixtureImage("ntfs-4k");
    make();
    scanImage(image);
    ASSERT_TRUE(waitEnd());
    const int polls = engine->polls;
    ASSERT_GT(polls, 4);

    TearDown();
    SetUp();
    make();
    engine->stopAtPoll = polls / 2;
    std::vector<double> shown;
    QObject::connect(controller.get(), &RecoveryController::progressChanged, controller.get(),
                     [&] { shown.push_back(controller->progress()); });
    scanImage(image);
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(controller->state(), QStringLiteral("stopped"));
    EXPECT_EQ(controller->phase(), Q("扫描已停止，可恢复已发现的文件"));
    EXPECT_TRUE(controller->error().isEmpty());
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(controller->progress(), 1.0);
    EXPECT_TRUE(controller->canResumeScan());
}

// A scan that adds a photo and reports progress every 5 ms until stopped.
FakeScan::Body endlessPhotos(std::atomic<int>& added)
{
    return [&added](IBDevice* device, BFileManager* manager, BICallback* callback) {
        manager->SetRootID(RootId);
        manager->AddFile(FolderRecord(DcimId, RootId, u"DCIM"), BCAFM_Add);
        for (int i = 0; !callback->IsStop(); ++i) {
            const std::u16string name = (QStringLiteral("P%1.jpg").arg(i)).toStdU16String();
            manager->AddFile(FileRecord(1000 + uint64_t(i), DcimId, name.c_str(), 1000 + i, 100 + i), BCAFM_Add);
            BCProgress progress{uint64_t(i), 1000000, BCPH_Scanning};
            callback->Callback(device, BCT_Progress, &progress);
            added.store(i + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
}

TEST_F(ControllerEngineTest, APausedScanMakesNoProgressUntilContinued)
{
    make();
    std::atomic<int> added{0};
    engine->body = endlessPhotos(added);
    scanImage(fixtureImage("ntfs-4k"));
    ASSERT_TRUE(waitUntil([&] { return controller->files()->count() > 0; }));
    controller->togglePause();
    ASSERT_TRUE(controller->paused());
    settle(200);
    const int held = added.load();
    const int heldFiles = controller->files()->count();
    settle(400);
    EXPECT_EQ(added.load(), held);
    EXPECT_EQ(controller->files()->count(), heldFiles);
    controller->togglePause();
    ASSERT_TRUE(waitUntil([&] { return controller->files()->count() > heldFiles; }));
    controller->stop();
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(controller->state(), QStringLiteral("stopped"));
    EXPECT_EQ(controller->files()->count(), added.load());
}

TEST_F(ControllerEngineTest, TenBatchesFlowThroughTheController)
{
    make();
    engine->body = [](IBDevice*, BFileManager* manager, BICallback*) {
        manager->SetRootID(RootId);
        manager->AddFile(FolderRecord(DcimId, RootId, u"DCIM"), BCAFM_Add);
        for (int i = 0; i < 256 * 10; ++i) {
            const std::u16string name = (QStringLiteral("P%1.jpg").arg(i)).toStdU16String();
            manager->AddFile(FileRecord(1000 + uint64_t(i), DcimId, name.c_str(), 1000 + i, 100 + i), BCAFM_Add);
        }
        return true;
    };
    scanImage(fixtureImage("ntfs-4k"));
    ASSERT_TRUE(waitEnd(30000));
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    EXPECT_EQ(controller->files()->count(), 2560);
}

// While a fake scan holds the worker after the engine's own scan of the
// fixture, a focused file is read at a checkpoint, with no processPreview
// posted; once the scan has ended, a thumbnail read asked by the thumbnail
// service comes back to it.
TEST_F(ControllerEngineTest, ReadsServedDuringAndAfterAScan)
{
    make();
    std::atomic<bool> release{false};
    ControllerEngine* e = engine;
    engine->body = [e, &release](IBDevice* device, BFileManager*, BICallback* callback) {
        IBScan* real = e->realScan(device, BST_Deleted);
        const bool ok = real && real->Scan();
        if (real)
            real->Release();
        while (!release.load() && !callback->IsStop()) {
            BCProgress progress{1, 2, BCPH_Scanning};
            callback->Callback(device, BCT_Progress, &progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ok;
    };
    struct Read {
        int id;
        QByteArray data;
        QString message;
    };
    std::vector<Read> previews;
    QObject::connect(engine, &recovery::ScanBackend::previewReady, controller.get(),
                     [&](int id, uint, const QByteArray& data, const QString&, const QString& message) {
                         previews.push_back({id, data, message});
                     });
    scanImage(fixtureImage("ntfs-4k"));
    ASSERT_TRUE(waitUntil([&] { return controller->files()->count() > 0; }));
    // The first non-empty file.
    int id = -1;
    for (int row = 0; row < controller->files()->count() && id < 0; ++row)
        if (controller->files()->fileAt(row).bytes > 0)
            id = controller->files()->fileAt(row).id;
    ASSERT_GE(id, 0);
    ASSERT_TRUE(controller->scanning());
    controller->focusFile(id);
    ASSERT_TRUE(waitUntil([&] { return !previews.empty(); }));
    EXPECT_TRUE(controller->scanning());
    EXPECT_TRUE(waitUntil([&] { return !controller->previewSession()->busy(); }));
    release.store(true);
    ASSERT_TRUE(waitEnd());

    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].id, id);
    EXPECT_TRUE(previews[0].message.isEmpty()) << previews[0].message.toStdString();
    QByteArray expected;
    ASSERT_TRUE(engine->readBytes(id, 0, quint64(previews[0].data.size()), expected));
    EXPECT_FALSE(previews[0].data.isEmpty());
    EXPECT_EQ(previews[0].data, expected);

    // The service's request reaches the backend through the controller's
    // wiring; the answer carries the same leading bytes.
    QByteArray thumbnailBytes;
    QObject::connect(engine, &recovery::ScanBackend::thumbnailReady, controller.get(),
                     [&](int readId, uint ticket, const QByteArray& data, const QString&, const QString&) {
                         if (readId == id && ticket == 77)
                             thumbnailBytes = data;
                     });
    emit controller->thumbnails()->readRequested(id, 77);
    ASSERT_TRUE(waitUntil([&] { return !thumbnailBytes.isEmpty(); }));
    EXPECT_EQ(thumbnailBytes, previews[0].data.left(thumbnailBytes.size()));
}

// ------------------------------------------------------------ devices

TEST_F(ControllerEngineTest, RefreshDropsAVolumeThatIsGoneAndSizesRowsInTheControllersLocale)
{
    const std::string mbr = unpackedFixture("tests/platform/fixtures/mbr.img.gz");
    ASSERT_FALSE(mbr.empty());
    auto withDisk = std::make_shared<platform::DeviceMap>();
    withDisk->AddDisk(0, mbr);
    withDisk->AddVolume(u'D', 0, 1 * MiB, 2 * MiB, scratchDirectory("ControllerDevices.D"));
    storage.reset();
    storage = std::make_unique<ScopedStorage>(withDisk);
    BCDeviceEnum::GetInstance()->Clear();

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    make();
    const QLocale german(QLocale::German, QLocale::Germany);
    controller->setInterfaceLocale(german);
    controller->refreshDevices();
    ASSERT_TRUE(waitUntil([&] { return controller->state() == QLatin1String("idle"); }));
    QLocale::setDefault(previous);

    int volume = -1;
    QString diskSize;
    const QVariantList rows = controller->devices();
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows[i].toMap();
        if (row.value("source").toString() == QLatin1String("PhysicalDrive0"))
            diskSize = row.value("size").toString();
        if (row.value("source").toString() == QLatin1String("D:"))
            volume = i;
    }
    // "8,0 MB", where the main thread's default would give "8.0 MB".
    EXPECT_EQ(diskSize, german.formattedDataSize(qint64(8 * MiB), 1, QLocale::DataSizeTraditionalFormat));
    ASSERT_GE(volume, 0);
    controller->selectDevice(volume);
    ASSERT_EQ(controller->source(), QStringLiteral("D:"));

    storage.reset();
    storage = std::make_unique<ScopedStorage>(std::make_shared<platform::DeviceMap>());
    BCDeviceEnum::GetInstance()->Clear();
    controller->refreshDevices();
    ASSERT_TRUE(waitUntil([&] { return controller->state() == QLatin1String("idle"); }));
    EXPECT_TRUE(controller->source().isEmpty());
    EXPECT_TRUE(controller->sourceName().isEmpty());
}

} // namespace

namespace {

// End to end: the real scan backend reads found files of a FAT32 image for
// the preview session, which decodes the pictures and arms the video.
TEST_F(ControllerEngineTest, FoundPicturesAndVideoArePreviewed)
{
    make();
    scanImage(fixtureImage("fat32"));
    ASSERT_TRUE(waitEnd());
    recovery::PreviewSession* session = controller->previewSession();
    const QString reading = QCoreApplication::translate("Recovery", "正在读取预览…");
    for (const char* extension : {"jpg", "png", "mp4"}) {
        SCOPED_TRACE(extension);
        int id = -1;
        for (int row = 0; row < controller->files()->count() && id < 0; ++row) {
            const RecoveredFile& file = controller->files()->fileAt(row);
            if (file.extension == QLatin1String(extension) && file.bytes > 0)
                id = file.id;
        }
        ASSERT_GE(id, 0);
        controller->focusFile(id);
        ASSERT_TRUE(waitUntil([&] { return !session->busy() && session->message() != reading; }));
        if (QByteArray(extension) == "mp4") {
            EXPECT_EQ(session->kind(), QStringLiteral("video"));
            EXPECT_EQ(session->message(), QCoreApplication::translate(
                                              "Recovery", "点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。"));
        } else {
            EXPECT_EQ(session->kind(), QStringLiteral("image"));
            EXPECT_TRUE(session->imageUrl().startsWith(QStringLiteral("data:image/png;base64,")))
                << session->message().toStdString();
            EXPECT_EQ(controller->property("previewUrl").toString(), session->imageUrl());
        }
    }
}

// The thumbnail service as the controller owns and wires it, over the real
// backend: every found file on screen at once, as the results grid shows
// them. Pictures and the video's first frame come back as PNG thumbnails
// within 280 x 200, audio gets none. The contact sheet is kept for a person
// to look at.
TEST_F(ControllerEngineTest, FoundFilesGetThumbnails)
{
    make();
    // The formatted-disk scenario lists existing and deleted files alike.
    scanImage(fixtureImage("fat32"), 3);
    ASSERT_TRUE(waitEnd());
    ASSERT_EQ(controller->page(), 3);
    recovery::ThumbnailService* service = controller->thumbnails();
    ASSERT_TRUE(service->enabled());
    QSignalSpy requested(service, &recovery::ThumbnailService::readRequested);
    QSignalSpy ended(service, &recovery::ThumbnailService::readCancelled);
    recovery::FileModel* files = controller->files();
    std::vector<std::unique_ptr<QObject>> delegates;
    int eligible = 0;
    for (int row = 0; row < files->count(); ++row) {
        delegates.push_back(std::make_unique<QObject>());
        service->watch(delegates.back().get(), files->fileAt(row).id, true);
        const QString kind = recovery::previewKind(files->fileAt(row).extension);
        eligible += kind != QLatin1String("audio") && kind != QLatin1String("binary");
    }
    // Every file that may have one is tried once, and each try ends.
    ASSERT_TRUE(waitUntil([&] { return requested.count() == eligible && ended.count() == eligible; }, 90000))
        << requested.count() << " of " << eligible;
    settle(200);
    EXPECT_EQ(requested.count(), eligible);
    auto url = [&](int row) { return files->get(files->fileAt(row).id).value("thumbnail").toString(); };

    const QString prefix = QStringLiteral("data:image/png;base64,");
    std::map<QString, int> shown;
    QList<std::pair<QString, QImage>> sheet;
    for (int row = 0; row < files->count(); ++row) {
        const RecoveredFile& f = files->fileAt(row);
        SCOPED_TRACE(f.path.toStdString() + "/" + f.name.toStdString());
        const QString address = url(row);
        if (f.extension == QLatin1String("mp3") || f.extension == QLatin1String("wav")) {
            EXPECT_TRUE(address.isEmpty());
            continue;
        }
        // A file whose bytes the scan reads and which makes a picture must
        // have a thumbnail; so must the existing video. (This scenario takes
        // the allocation tables for lost: the fragmented file cannot be read.)
        QByteArray bytes;
        const bool readable = engine->readBytes(f.id, 0, f.bytes, bytes);
        if (readable && (f.extension == QLatin1String("mp4") ? !f.deleted : !QImage::fromData(bytes).isNull())) {
            EXPECT_FALSE(address.isEmpty());
        }
        if (address.isEmpty())
            continue;
        ASSERT_TRUE(address.startsWith(prefix));
        const QImage image =
            QImage::fromData(QByteArray::fromBase64(address.mid(prefix.size()).toLatin1()), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.width(), 280);
        EXPECT_LE(image.height(), 200);
        EXPECT_TRUE(image.width() == 280 || image.height() == 200);
        // Not one flat colour.
        const QImage flat = image.convertToFormat(QImage::Format_RGB32);
        bool varied = false;
        for (int y = 0; y < flat.height() && !varied; ++y)
            for (int x = 0; x < flat.width() && !varied; ++x)
                varied = flat.pixel(x, y) != flat.pixel(0, 0);
        EXPECT_TRUE(varied);
        ++shown[f.extension];
        sheet.append({f.name, image});
    }
    EXPECT_GE(shown["jpg"], 1);
    EXPECT_GE(shown["png"], 1);
    EXPECT_GE(shown["mp4"], 1);

    // The contact sheet: every thumbnail with its file name.
    const int columns = 6;
    const QSize cell(290, 230);
    QImage contact(columns * cell.width(), int((sheet.size() + columns - 1) / columns) * cell.height(),
                   QImage::Format_RGB32);
    contact.fill(QColor(0xf4, 0xf6, 0xf5));
    QPainter painter(&contact);
    for (int i = 0; i < sheet.size(); ++i) {
        const QPoint at((i % columns) * cell.width(), (i / columns) * cell.height());
        const QImage& image = sheet[i].second;
        painter.drawImage(at + QPoint(5 + (280 - image.width()) / 2, 5 + (200 - image.height()) / 2), image);
        painter.drawText(QRect(at + QPoint(5, 207), QSize(280, 20)), Qt::AlignHCenter,
                         QFontMetrics(painter.font()).elidedText(sheet[i].first, Qt::ElideMiddle, 280));
    }
    painter.end();
    const QString folder = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(contact.save(folder + QStringLiteral("/thumbnails-fat32.png")));
}

} // namespace
