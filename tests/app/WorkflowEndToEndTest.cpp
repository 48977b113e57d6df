// The whole workflow as a user goes through it, under a private X server:
// the real window started through the start-up's own wiring, the real
// controller and the real scan backend over a device map of fixture images,
// Qt's own file dialogs answered by typing, and the recovered files compared
// byte for byte with the fixture's manifest. Each page's picture is kept in
// the build tree's test-artifacts/workflow/.

#include "app/Appearance.h"
#include "app/Shell.h"

#include "backend/RecoveryController.h"
#include "engine/BCDeviceEnum.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "tests/support/FileDialogAnswers.h"
#include "tests/support/Fixture.h"
#include "tests/support/JobFolders.h"
#include "tests/support/ManifestCheck.h"
#include "tests/support/NullSink.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/WindowItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::Q;
using testsupport::waitUntil;

constexpr uid_t Nobody = 65534;
const QString kUnreadableImage =
    Q("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。");

// An environment variable set for the length of a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

class WorkflowEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        root = QString::fromStdString(testsupport::scratchDirectory("Workflow." + name));
        ASSERT_EQ(chmod(root.toLocal8Bit().constData(), 0755), 0);
        for (const char* folder : {"home", "disks", "e", "f/out", "data"})
            ASSERT_TRUE(QDir(root).mkpath(QLatin1String(folder)));
        home = std::make_unique<ScopedVariable>("HOME", (root + "/home").toLocal8Bit());

        const QString ntfs = QString::fromStdString(
            testsupport::unpackedFixture("tests/engine/scanners/fixtures/ntfs-4k.img.gz"));
        ASSERT_FALSE(ntfs.isEmpty());
        copyA = root + QStringLiteral("/disks/copy-a.img");
        ASSERT_TRUE(QFile::copy(ntfs, copyA));
        blank = root + QStringLiteral("/disks/blank.img");
        QFile blankFile(blank);
        ASSERT_TRUE(blankFile.open(QIODevice::WriteOnly));
        ASSERT_TRUE(blankFile.resize(8 << 20));
        blankFile.close();
        storage = std::make_unique<testsupport::ScopedStorage>(deviceMap(true));
        BCDeviceEnum::GetInstance()->Clear();

        QGuiApplication::setQuitOnLastWindowClosed(false);
        startWindow();
        ASSERT_FALSE(HasFatalFailure());
        artifacts = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts/workflow");
        QDir().mkpath(artifacts);
    }

    // The window through the start-up's wiring, with the real scan backend.
    void startWindow()
    {
        shell.reset();
        recovery::Shell::Options options;
        options.dataFolder = root + QStringLiteral("/data");
        options.language = QStringLiteral("zh_CN");
        options.makeAppearance = [] {
            return std::make_unique<recovery::Appearance>(std::make_unique<recovery::FakeAppearanceSource>());
        };
        options.message = [](const QString& text, bool) { ADD_FAILURE() << "message box: " << text.toStdString(); };
        shell = std::make_unique<recovery::Shell>(std::move(options));
        ASSERT_EQ(shell->start(), recovery::Shell::kRunning);
        window = shell->window();
        controller = shell->controller();
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitUntil([this] { return window->isExposed(); }, 20000));
    }

    void TearDown() override
    {
        shell.reset();
        swapped.reset();
        storage.reset();
        BCDeviceEnum::GetInstance()->Clear();
        QDir::setCurrent(QDir::tempPath());
    }

    // Disk 1 is copy A with E: all of it, disk 2 the blank image with F:.
    std::shared_ptr<platform::DeviceMap> deviceMap(bool withDiskOne) const
    {
        auto devices = std::make_shared<platform::DeviceMap>();
        if (withDiskOne) {
            devices->AddDisk(1, copyA.toStdString());
            devices->AddVolume(u'E', 1, 0, QFileInfo(copyA).size(), (root + "/e").toStdString());
        }
        devices->AddDisk(2, blank.toStdString());
        devices->AddVolume(u'F', 2, 0, QFileInfo(blank).size(), (root + "/f").toStdString());
        return devices;
    }

    QQuickItem* item(const char* name) const { return testsupport::visibleItem(window, QLatin1String(name)); }
    QString text(const char* name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    bool enabled(const char* name) const
    {
        QQuickItem* found = item(name);
        return found && found->isEnabled();
    }
    // Lets the window lay out and draw what has just changed: items added
    // to a column stand at its top until the next frame places them.
    void settle()
    {
        bool drawn = false;
        const QMetaObject::Connection connection =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
        window->requestUpdate();
        waitUntil([&] { return drawn; }, 2000);
        QObject::disconnect(connection);
        QCoreApplication::processEvents();
    }
    void click(QQuickItem* target)
    {
        settle();
        ASSERT_TRUE(testsupport::clickItem(window, target));
        QCoreApplication::processEvents();
    }
    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        click(target);
    }
    QString pageName() const
    {
        QQuickItem* loader = item("pageLoader");
        auto* page = loader ? loader->property("item").value<QObject*>() : nullptr;
        return page ? page->objectName() : QString();
    }
    bool waitState(const char* state, int timeoutMs = 120000)
    {
        return waitUntil([&] { return controller->state() == QLatin1String(state); }, timeoutMs);
    }
    // The window as the user sees it now, kept as NN-name.png.
    void screenshot(const char* name)
    {
        // Icons load on the engine's image thread.
        waitUntil([this] {
            for (QObject* object : testsupport::windowObjects(window))
                if (object->objectName() == QLatin1String("prototypeIcon") && object->property("status").toInt() == 2)
                    return false;
            return true;
        });
        testsupport::waitUntil([] { return false; }, 50);
        const QImage picture = window->grabWindow();
        ASSERT_FALSE(picture.isNull()) << name;
        const QString path = QStringLiteral("%1/%2.png").arg(artifacts, QLatin1String(name));
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }

    // The scenario "误删除文件", which lists the devices.
    void chooseDeletedFilesScenario()
    {
        ASSERT_EQ(pageName(), QStringLiteral("scenarioPage"));
        QQuickItem* card = nullptr;
        for (QQuickItem* title : testsupport::visibleItems(window, QStringLiteral("scenarioCardTitle")))
            if (title->property("text").toString() == Q("误删除文件"))
                card = title;
        ASSERT_TRUE(card);
        click(card);
        ASSERT_TRUE(waitState("idle", 20000));
        ASSERT_EQ(pageName(), QStringLiteral("diskPage"));
        QCoreApplication::processEvents();
    }
    // Chooses `path` in the image chooser.
    void chooseImage(const QString& path)
    {
        answers.next(path);
        click("chooseDiskImageButton");
        EXPECT_FALSE(answers.pending());
    }
    void chooseDestination(const QString& path)
    {
        answers.next(path);
        click("changeDestinationButton");
        EXPECT_FALSE(answers.pending());
        // Nothing is started on a folder the test did not choose.
        ASSERT_EQ(controller->destination(), path);
    }
    // From the source page with a chosen source: all three types, scanned to the end.
    void scanAllTypes()
    {
        click("continueFileTypesButton");
        ASSERT_EQ(pageName(), QStringLiteral("typesPage"));
        EXPECT_EQ(text("fileTypeCounter"), QStringLiteral("3 / 3"));
        screenshot("03-types");
        click("startTypeScan");
        ASSERT_TRUE(waitState("complete")) << controller->state().toStdString() << controller->error().toStdString();
        QCoreApplication::processEvents();
        ASSERT_EQ(pageName(), QStringLiteral("resultsPage"));
    }
    // The results page's select-all box, then the footer's button.
    void selectAllAndContinue()
    {
        controller->files()->selectAll(true);
        QCoreApplication::processEvents();
        ASSERT_GT(controller->files()->selectedCount(), 0);
        EXPECT_EQ(text("recoverSelectedButton"), Q("恢复所选文件"));
        click("recoverSelectedButton");
        ASSERT_EQ(pageName(), QStringLiteral("savePage"));
    }
    // Starts a recovery that the destination check refuses with `error`;
    // nothing is made in `folder`.
    void expectRefused(const QString& folder, const QString& error)
    {
        chooseDestination(folder);
        ASSERT_FALSE(HasFatalFailure());
        click("startRecoveryButton");
        EXPECT_EQ(controller->error(), error);
        EXPECT_TRUE(item("errorBanner"));
        EXPECT_EQ(text("errorText"), error);
        EXPECT_EQ(controller->state(), QStringLiteral("complete"));
        EXPECT_EQ(pageName(), QStringLiteral("savePage"));
        EXPECT_TRUE(testsupport::jobFolders(folder).isEmpty()) << folder.toStdString();
    }
    std::vector<recovery::RecoveredFile> selectedFiles() const
    {
        std::vector<recovery::RecoveredFile> files;
        recovery::FileModel* model = controller->files();
        for (int row = 0; row < model->count(); ++row)
            if (model->isSelected(model->fileAt(row).id))
                files.push_back(model->fileAt(row));
        return files;
    }
    // Recovers the selection into f/out through the recovering page and checks
    // the new job folder against the ntfs-4k manifest.
    void recoverIntoF(const char* recoveringShot, const char* completeShot)
    {
        const QString out = root + QStringLiteral("/f/out");
        const QStringList before = testsupport::jobFolders(out);
        const int selected = controller->files()->selectedCount();
        const std::vector<recovery::RecoveredFile> files = selectedFiles();
        chooseDestination(out);
        ASSERT_FALSE(HasFatalFailure());
        click("startRecoveryButton");
        EXPECT_TRUE(controller->error().isEmpty()) << controller->error().toStdString();
        if (controller->state() == QLatin1String("recovering")) {
            EXPECT_EQ(pageName(), QStringLiteral("recoveringPage"));
            screenshot(recoveringShot);
        }
        ASSERT_TRUE(waitState("recovered"));
        QCoreApplication::processEvents();
        ASSERT_EQ(pageName(), QStringLiteral("completePage"));
        screenshot(completeShot);
        EXPECT_EQ(text("completionTitle"), Q("恢复完成"));
        EXPECT_EQ(controller->success(), selected);
        EXPECT_EQ(controller->failed(), 0);
        EXPECT_TRUE(controller->recoveryErrors().isEmpty()) << controller->recoveryErrors().join('\n').toStdString();

        QStringList jobs = testsupport::jobFolders(out);
        for (const QString& job : before)
            jobs.removeAll(job);
        ASSERT_EQ(jobs.size(), 1);
        const auto written = testsupport::filesBelow(out + QLatin1Char('/') + jobs.first());
        EXPECT_EQ(int(written.size()), selected);
        const testsupport::ManifestComparison compared =
            testsupport::expectRecoveredAsManifest("ntfs-4k", files, written);
        EXPECT_GE(compared.compared, 10);
    }

    QString root;
    QString copyA;
    QString blank;
    QString artifacts;
    std::unique_ptr<ScopedVariable> home;
    std::unique_ptr<testsupport::ScopedStorage> storage;
    std::unique_ptr<testsupport::ScopedStorage> swapped;
    testsupport::FileDialogAnswers answers{[](const std::string& what) { ADD_FAILURE() << what; }};
    std::unique_ptr<recovery::Shell> shell;
    QQuickWindow* window = nullptr;
    recovery::RecoveryController* controller = nullptr;
};

TEST_F(WorkflowEndToEndTest, AnImageAndADeviceAreScannedAndRecoveredByteForByte)
{
    screenshot("00-scenario");
    // 1. The device map's rows; refused images; copy A.
    chooseDeletedFilesScenario();
    QStringList sources;
    for (const QVariant& row : controller->devices())
        sources.append(row.toMap().value(QStringLiteral("source")).toString());
    for (const char* source : {"PhysicalDrive1", "PhysicalDrive2", "E:", "F:"})
        EXPECT_TRUE(std::any_of(sources.begin(), sources.end(),
                                [&](const QString& s) { return s.endsWith(QLatin1String(source)); }))
            << source << " in " << sources.join(' ').toStdString();
    EXPECT_EQ(testsupport::visibleItems(window, QStringLiteral("diskRow")).size(), sources.size());
    screenshot("01-disk");

    const QString empty = root + QStringLiteral("/disks/empty.img");
    QFile(empty).open(QIODevice::WriteOnly);
    const QString fifo = root + QStringLiteral("/disks/pipe.img");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    for (const QString& refused : {empty, fifo}) {
        SCOPED_TRACE(refused.toStdString());
        chooseImage(refused);
        EXPECT_TRUE(controller->source().isEmpty());
        EXPECT_EQ(text("errorText"), kUnreadableImage);
        EXPECT_FALSE(enabled("continueFileTypesButton"));
    }
    screenshot("01-disk-refused-image");
    // The banner stays until it is closed or a scan starts.
    click("closeError");
    chooseImage(copyA);
    EXPECT_TRUE(controller->sourceIsImage());
    EXPECT_TRUE(controller->error().isEmpty());
    EXPECT_TRUE(text("diskImageTitle").contains(QStringLiteral("copy-a.img"))) << text("diskImageTitle").toStdString();
    EXPECT_TRUE(enabled("continueFileTypesButton"));
    screenshot("02-image");
    scanAllTypes();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("04-results");

    // 2. Until the results page has its select-all box: what it will do.
    selectAllAndContinue();
    ASSERT_FALSE(HasFatalFailure());
    screenshot("05-save");

    // 3. Into the image itself, onto a full disk, then into f/out.
    expectRefused(root + QStringLiteral("/e"), Q("保存位置不能是源镜像"));
    ASSERT_FALSE(HasFatalFailure());
    screenshot("05-save-refused");
    if (testsupport::privateMounts()) {
        const QString full = root + QStringLiteral("/full");
        ASSERT_TRUE(QDir().mkpath(full));
        ASSERT_EQ(mount("tmpfs", full.toLocal8Bit().constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
        expectRefused(full, Q("目标磁盘可用空间不足"));
        umount(full.toLocal8Bit().constData());
        ASSERT_FALSE(HasFatalFailure());
    } else {
        std::cout << "the full-disk step is skipped: it needs root for a tmpfs in a mount namespace of the test's own\n";
    }
    recoverIntoF("06-recovering", "07-complete");
    ASSERT_FALSE(HasFatalFailure());

    // 4. "打开目录" opens the destination, not the job folder, as the user who asked.
    const QString bin = root + QStringLiteral("/bin");
    const QString record = root + QStringLiteral("/record/opened.txt");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/record")));
    ASSERT_EQ(chmod((root + QStringLiteral("/record")).toLocal8Bit().constData(), 0777), 0);
    QFile stub(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write(QStringLiteral("#!/bin/sh\necho \"$(id -u) $1\" >> '%1'\n").arg(record).toLocal8Bit());
    stub.close();
    ASSERT_EQ(chmod(stub.fileName().toLocal8Bit().constData(), 0755), 0);
    {
        ScopedVariable path("PATH", (bin + QLatin1Char(':')).toLocal8Bit() + qgetenv("PATH"));
        const bool asRoot = geteuid() == 0;
        std::unique_ptr<ScopedVariable> uid;
        std::unique_ptr<ScopedVariable> gid;
        if (asRoot) {
            uid = std::make_unique<ScopedVariable>("SUDO_UID", QByteArray::number(Nobody));
            gid = std::make_unique<ScopedVariable>("SUDO_GID", QByteArray::number(Nobody));
        }
        click("openDestinationButton");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(record).size() > 0; }, 10000)) << "xdg-open did not run";
        QFile opened(record);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromLocal8Bit(opened.readAll()).trimmed(),
                  QStringLiteral("%1 %2/f/out").arg(asRoot ? Nobody : geteuid()).arg(root));
    }

    // 5. A new task on row E:, refused back into its own partition.
    click("completeNewTaskButton");
    ASSERT_EQ(pageName(), QStringLiteral("scenarioPage"));
    chooseDeletedFilesScenario();
    // The list shows the rows in the controller's order.
    const QVariantList rows = controller->devices();
    const QList<QQuickItem*> shownRows = testsupport::visibleItems(window, QStringLiteral("diskRow"));
    ASSERT_EQ(shownRows.size(), rows.size());
    QQuickItem* rowE = nullptr;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].toMap().value(QStringLiteral("source")).toString().endsWith(QStringLiteral("E:")))
            rowE = shownRows[i];
    ASSERT_TRUE(rowE);
    click(rowE);
    ASSERT_TRUE(controller->source().endsWith(QStringLiteral("E:"))) << controller->source().toStdString();
    EXPECT_FALSE(controller->sourceIsImage());
    screenshot("08-device-row");
    scanAllTypes();
    ASSERT_FALSE(HasFatalFailure());
    selectAllAndContinue();
    ASSERT_FALSE(HasFatalFailure());
    expectRefused(root + QStringLiteral("/e"),
                  Q("保存位置与扫描源分区重叠，不能保存回源分区。请选择其他分区或磁盘。"));
    ASSERT_FALSE(HasFatalFailure());
    recoverIntoF("09-recovering-device", "10-complete-device");
    ASSERT_FALSE(HasFatalFailure());

    // Disk 1 gone: the chosen row is dropped after a refresh.
    click("completeNewTaskButton");
    chooseDeletedFilesScenario();
    ASSERT_TRUE(controller->source().endsWith(QStringLiteral("E:")));
    swapped = std::make_unique<testsupport::ScopedStorage>(deviceMap(false));
    BCDeviceEnum::GetInstance()->Clear();
    click("refreshDevicesButton");
    ASSERT_TRUE(waitState("idle", 20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->source().isEmpty()) << controller->source().toStdString();
    for (QQuickItem* mark : testsupport::visibleItems(window, QStringLiteral("diskSelection")))
        EXPECT_FALSE(mark->property("checked").toBool());
    EXPECT_FALSE(enabled("continueFileTypesButton"));
    screenshot("11-disk-gone");
}

TEST_F(WorkflowEndToEndTest, AVanishedSourceFailsEveryFileAndAMissingOneEndsTheScanWithAnError)
{
    const QString fat32 =
        QString::fromStdString(testsupport::unpackedFixture("tests/engine/scanners/fixtures/fat32.img.gz"));
    ASSERT_FALSE(fat32.isEmpty());
    const QString first = root + QStringLiteral("/disks/fat32-a.img");
    const QString second = root + QStringLiteral("/disks/fat32-b.img");
    ASSERT_TRUE(QFile::copy(fat32, first));
    ASSERT_TRUE(QFile::copy(fat32, second));

    chooseDeletedFilesScenario();
    chooseImage(first);
    ASSERT_TRUE(controller->sourceIsImage());
    scanAllTypes();
    ASSERT_FALSE(HasFatalFailure());
    selectAllAndContinue();
    ASSERT_FALSE(HasFatalFailure());
    const int selected = controller->files()->selectedCount();
    const QString out = root + QStringLiteral("/f/out");
    chooseDestination(out);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QFile::resize(first, 0));
    click("startRecoveryButton");
    ASSERT_TRUE(waitState("recovered"));
    QCoreApplication::processEvents();
    ASSERT_EQ(pageName(), QStringLiteral("completePage"));
    screenshot("20-complete-vanished");
    EXPECT_EQ(item("completionStatusIcon")->property("name").toString(), QStringLiteral("save-warning"));
    EXPECT_EQ(text("completionTitle"), Q("恢复结束，存在未完成项目"));
    EXPECT_EQ(controller->success(), 0);
    EXPECT_EQ(controller->failed(), selected);
    EXPECT_EQ(controller->recoveryErrors().size(), selected) << controller->recoveryErrors().join('\n').toStdString();
    for (const QString& error : controller->recoveryErrors())
        EXPECT_FALSE(error.trimmed().isEmpty());
    EXPECT_TRUE(testsupport::filesBelow(out).empty());

    click("completeNewTaskButton");
    chooseDeletedFilesScenario();
    chooseImage(second);
    ASSERT_TRUE(controller->sourceIsImage());
    click("continueFileTypesButton");
    ASSERT_TRUE(QFile::remove(second));
    click("startTypeScan");
    ASSERT_TRUE(waitState("error"));
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->error(), kUnreadableImage);
    EXPECT_EQ(text("errorText"), kUnreadableImage);
    screenshot("21-missing-image");
}

// The results page's frame over the real scan backend: the folder tree of the
// ntfs-512 fixture against its manifest, the deleted filter, the view saved
// with a scan state and brought back by a fresh window, and a stopped deep
// scan of the carving fixture resumed to the count of an uninterrupted one.
class ResultsEndToEndTest : public WorkflowEndToEndTest {
protected:
    QObject* resultsPage() const
    {
        QQuickItem* loader = item("pageLoader");
        QObject* page = loader ? loader->property("item").value<QObject*>() : nullptr;
        return page && page->objectName() == QLatin1String("resultsPage") ? page : nullptr;
    }
    // A navigation label ("已删除文件", a folder path...) by its text.
    QQuickItem* navigationLabel(const QString& text) const
    {
        for (QQuickItem* label : testsupport::visibleItems(window, QStringLiteral("navigationLabelText")))
            if (label->property("text").toString() == text || label->property("text").toString().startsWith(text + "   "))
                return label;
        return nullptr;
    }
    // Path -> count of the navigation model, with the tree's root segment cut.
    std::map<QString, int> folderCounts() const
    {
        QAbstractItemModel* model = controller->navigation();
        const QHash<int, QByteArray> roles = model->roleNames();
        const int pathRole = roles.key("path");
        const int countRole = roles.key("count");
        std::map<QString, int> counts;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString path = model->data(index, pathRole).toString();
            counts[path.section(QLatin1Char('/'), 1)] = model->data(index, countRole).toInt();
        }
        return counts;
    }
    void scanImage(const QString& image, int scenario)
    {
        ASSERT_EQ(pageName(), QStringLiteral("scenarioPage"));
        QMetaObject::invokeMethod(controller, "selectScenario", Q_ARG(int, scenario));
        ASSERT_TRUE(waitState("idle", 20000));
        QCoreApplication::processEvents();
        chooseImage(image);
        ASSERT_TRUE(controller->sourceIsImage()) << controller->error().toStdString();
        click("continueFileTypesButton");
        click("startTypeScan");
    }
    // A copy of the fixture `name` in disks/, its path; empty when it does not unpack.
    QString fixtureCopy(const char* name) const
    {
        const QString image = root + QStringLiteral("/disks/%1.img").arg(QLatin1String(name));
        const std::string fixture =
            testsupport::unpackedFixture(std::string("tests/engine/scanners/fixtures/") + name + ".img.gz");
        return !fixture.empty() && QFile::copy(QString::fromStdString(fixture), image) ? image : QString();
    }
    // A whole scan of a copy of the fixture `name` in the given scenario.
    void scanFixture(const char* name, int scenario)
    {
        const QString image = fixtureCopy(name);
        ASSERT_FALSE(image.isEmpty());
        scanImage(image, scenario);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitState("complete")) << controller->error().toStdString();
        QCoreApplication::processEvents();
    }
};

TEST_F(ResultsEndToEndTest, TheFolderTreeDeletedFilterAndSavedViewOfAnNtfsVolume)
{
    // "磁盘被格式化": the volume's structure, live and deleted entries alike.
    scanFixture("ntfs-512", 3);
    ASSERT_FALSE(HasFatalFailure());
    controller->folders()->flush();
    QCoreApplication::processEvents();
    QObject* page = resultsPage();
    ASSERT_TRUE(page);
    screenshot("30-results-ntfs");

    // Every media file of the manifest, counted in its folder and every folder above it.
    std::map<QString, int> expected;
    int deleted = 0;
    for (const testsupport::ManifestRow& row : testsupport::manifest("ntfs-512")) {
        const QString path = QString::fromStdString(row.path);
        const QString extension = path.section(QLatin1Char('.'), -1).toLower();
        if (!recovery::fileCategories().contains(recovery::categoryFor(extension)))
            continue;
        deleted += row.state != "live";
        QString folder = path.section(QLatin1Char('/'), 0, -2);
        ++expected[QString()];
        while (!folder.isEmpty()) {
            ++expected[folder];
            folder = folder.contains(QLatin1Char('/')) ? folder.section(QLatin1Char('/'), 0, -2) : QString();
        }
    }
    std::map<QString, int> counts = folderCounts();
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(controller->files()->count(), expected[QString()]);
    // The rows on screen show the model's counts.
    for (QQuickItem* row : testsupport::visibleItems(window, QStringLiteral("folderRow"))) {
        const QString path = row->property("value").toString().section(QLatin1Char('/'), 1);
        EXPECT_EQ(row->property("count").toInt(), counts[path]) << path.toStdString();
    }

    // The deleted filter lists the deleted files.
    click(navigationLabel(Q("已删除文件")));
    EXPECT_EQ(page->property("selectedNode").toString(), Q("已删除文件"));
    EXPECT_EQ(controller->results()->rowCount(), deleted);
    for (int row = 0; row < controller->results()->rowCount(); ++row)
        EXPECT_TRUE(controller->files()->get(controller->results()->idAt(row)).value(QStringLiteral("deleted")).toBool());
    screenshot("31-results-deleted");
    // Below 1050 pixels of page width the frame takes its narrow layout.
    window->setMinimumSize(QSize(0, 0));
    window->resize(1280, 768);
    ASSERT_TRUE(waitUntil([this] { return window->width() == 1280; }));
    settle();
    EXPECT_FALSE(page->property("wide").toBool());
    screenshot("31-results-narrow");
    window->resize(1366, 768);
    ASSERT_TRUE(waitUntil([this] { return window->width() == 1366; }));
    settle();
    EXPECT_TRUE(page->property("wide").toBool());

    // A view to keep: type tree with photos open, a folder collapsed, a search.
    QString folder;
    for (const auto& [path, count] : counts)
        if (path.contains(QLatin1Char('/')))
            folder = path;
    ASSERT_FALSE(folder.isEmpty());
    QString collapsed;
    for (int row = 0; row < controller->navigation()->rowCount(); ++row) {
        const QString path = controller->navigation()->index(row, 0).data(controller->navigation()->roleNames().key("path")).toString();
        if (path.section(QLatin1Char('/'), 1) == folder.section(QLatin1Char('/'), 0, 0))
            collapsed = path;
    }
    ASSERT_FALSE(collapsed.isEmpty());
    QMetaObject::invokeMethod(page, "toggleFolder", Q_ARG(QVariant, collapsed));
    page->setProperty("viewMode", 2);
    click("typeTreeButton");
    QMetaObject::invokeMethod(page, "toggleType", Q_ARG(QVariant, QStringLiteral("图片")));
    click(navigationLabel(Q("照片")));
    EXPECT_EQ(page->property("selectedNode").toString(), Q("图片"));
    QQuickItem* search = item("fileSearch");
    ASSERT_TRUE(search);
    click(search);
    for (const char key : {'I', 'M', 'G'})
        QTest::keyClick(window, key);
    ASSERT_TRUE(waitUntil([this] { return controller->results()->property("query").toString() == QLatin1String("IMG"); }, 5000));
    screenshot("32-results-view");

    const QString state = root + QStringLiteral("/home/view.tklscan");
    answers.next(state);
    click("saveScanStateButton");
    EXPECT_FALSE(answers.pending());
    if (QObject* risk = testsupport::visibleItem(window, QStringLiteral("scanStateRiskAcceptButton")))
        click(qobject_cast<QQuickItem*>(risk));
    ASSERT_TRUE(waitUntil([this] { return !controller->scanStateBusy(); }, 60000));
    ASSERT_TRUE(QFileInfo(state).size() > 0) << controller->error().toStdString();

    // A fresh window loads it from the source page.
    startWindow();
    ASSERT_FALSE(HasFatalFailure());
    chooseDeletedFilesScenario();
    answers.next(state);
    click("loadScanStateButton");
    EXPECT_FALSE(answers.pending());
    ASSERT_TRUE(waitUntil([this] { return resultsPage() && !controller->scanStateLoading(); }, 60000))
        << controller->error().toStdString();
    testsupport::waitUntil([] { return false; }, 200);
    page = resultsPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->property("viewMode").toInt(), 2);
    EXPECT_EQ(page->property("treeMode").toInt(), 1);
    EXPECT_EQ(page->property("selectedNode").toString(), Q("图片"));
    EXPECT_TRUE(page->property("collapsedPaths").toMap().value(collapsed).toBool());
    EXPECT_TRUE(page->property("expandedTypes").toMap().value(QStringLiteral("图片")).toBool());
    EXPECT_EQ(item("fileSearch")->property("text").toString(), QStringLiteral("IMG"));
    EXPECT_EQ(controller->files()->count(), expected[QString()]);
    screenshot("33-results-loaded");
}

TEST_F(ResultsEndToEndTest, AStoppedDeepScanResumesToTheCountOfAWholeOne)
{
    scanFixture("carving", 0);
    ASSERT_FALSE(HasFatalFailure());
    const int whole = controller->files()->count();
    ASSERT_GT(whole, 0);

    // Stopped at the backend's first progress report (the controller's own
    // says it opens the source). The scan of this small image may end before
    // the stop reaches it on a busy machine: then it is run again.
    bool stopped = false;
    QObject::connect(controller, &recovery::RecoveryController::progressChanged, window, [&] {
        if (!stopped && controller->scanning() && controller->phase() != Q("正在打开扫描源")) {
            stopped = true;
            click("stopScanButton");
        }
    });
    for (int attempt = 0; attempt < 5 && !controller->canResumeScan(); ++attempt) {
        controller->newTask();
        QCoreApplication::processEvents();
        stopped = false;
        scanImage(root + QStringLiteral("/disks/carving.img"), 0);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([this] { return !controller->scanning() && !controller->busy(); }, 120000));
        QCoreApplication::processEvents();
        ASSERT_TRUE(stopped);
    }
    ASSERT_TRUE(controller->canResumeScan()) << controller->state().toStdString();
    EXPECT_EQ(text("resumeSavedScanButton"), Q("继续扫描"));
    screenshot("34-results-stopped");
    click("resumeSavedScanButton");
    ASSERT_TRUE(waitState("complete")) << controller->error().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->files()->count(), whole);
    screenshot("35-results-resumed");
}

// The three result views over the real engine's scan of ntfs-512: each view
// wide and narrow, the search, the size sort of the details list, a photo in
// both panes, a video's frame after Play, a song's picture, and thumbnails
// read only for the cards on screen.
class ResultViewsEndToEndTest : public ResultsEndToEndTest {
protected:
    void SetUp() override
    {
        // A test that plays runs in a child beside a null sink when the
        // machine has no sound output; this process then starts no window of
        // its own, which would share the child's scratch folder.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        playsInChild = name.rfind("AVideo", 0) == 0 && !testsupport::hasSoundOutput()
                       && !testsupport::insideNullSinkRun();
        if (playsInChild)
            return;
        ResultsEndToEndTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        artifacts = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts/result-views");
        QDir().mkpath(artifacts);
    }
    // The visible item named `name` inside `parent`.
    static QQuickItem* inside(QQuickItem* parent, const char* name)
    {
        QList<QObject*> objects;
        testsupport::collectObjects(parent, objects);
        for (QObject* object : objects) {
            auto* found = qobject_cast<QQuickItem*>(object);
            if (found && found->objectName() == QLatin1String(name) && found->isVisible())
                return found;
        }
        return nullptr;
    }
    // The listed file called `name`, or -1.
    int listedId(const QString& name) const
    {
        for (int row = 0; row < controller->results()->rowCount(); ++row) {
            const int id = controller->results()->idAt(row);
            if (controller->files()->get(id).value(QStringLiteral("fileName")).toString() == name)
                return id;
        }
        return -1;
    }
    QString nameOf(int id) const { return controller->files()->get(id).value(QStringLiteral("fileName")).toString(); }
    void chooseView(int mode)
    {
        const QList<QQuickItem*> buttons = testsupport::visibleItems(window, QStringLiteral("resultViewModeButton"));
        ASSERT_EQ(buttons.size(), 3);
        click(buttons[mode]);
        ASSERT_EQ(resultsPage()->property("viewMode").toInt(), mode);
        settle();
    }
    void setWidth(int width)
    {
        window->setMinimumSize(QSize(0, 0));
        window->resize(width, 768);
        ASSERT_TRUE(waitUntil([&] { return window->width() == width; }));
        settle();
        ASSERT_EQ(resultsPage()->property("wide").toBool(), width >= 1366);
    }
    // Focuses the listed file `name` as a tap on it would and waits for its preview.
    void focusFile(const QString& name, const char* kind)
    {
        const int id = listedId(name);
        ASSERT_GE(id, 0) << name.toStdString();
        QMetaObject::invokeMethod(resultsPage(), "showFile", Q_ARG(QVariant, id));
        QObject* session = controller->previewSession();
        ASSERT_TRUE(waitUntil([&] {
            return session->property("kind").toString() == QLatin1String(kind) && !session->property("busy").toBool();
        }, 20000)) << name.toStdString() << " kind " << session->property("kind").toString().toStdString()
                   << " message " << session->property("message").toString().toStdString();
        settle();
    }
    // The pane `name` shows a decoded picture.
    void expectPicture(const char* paneName)
    {
        QQuickItem* pane = item(paneName);
        ASSERT_TRUE(pane) << paneName;
        QQuickItem* picture = inside(pane, "previewImage");
        ASSERT_TRUE(picture) << paneName;
        EXPECT_TRUE(waitUntil([&] { return picture->property("status").toInt() == 1; }, 10000)) << paneName;
        EXPECT_GT(picture->property("implicitWidth").toReal(), 0) << paneName;
        EXPECT_GT(picture->width(), 50) << paneName;
        settle();
    }
    // Opens the fixture and its photo folder, all listed in the grid.
    void scanNtfs()
    {
        scanFixture("ntfs-512", 3);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(resultsPage());
        ASSERT_GT(controller->results()->rowCount(), 40);
        settle();
    }

    bool playsInChild = false;
};

TEST_F(ResultViewsEndToEndTest, EachViewWideAndNarrowWithSearchSortPreviewsAndVisibleThumbnails)
{
    // Every thumbnail read the service asks of the backend, with whether the
    // card was on screen when it asked.
    std::vector<int> reads;
    std::vector<QString> offScreen;
    QObject::connect(controller->thumbnails(), &recovery::ThumbnailService::readRequested, window, [&](int id, uint) {
        reads.push_back(id);
        QQuickItem* grid = item("thumbnailGrid");
        if (!grid)
            return;
        const QRectF shown = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
        bool onScreen = false;
        for (QQuickItem* cell : testsupport::visibleItems(window, QStringLiteral("thumbnailCell")))
            if (cell->property("fileId").toInt() == id)
                onScreen = cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height())).intersects(shown);
        if (!onScreen)
            offScreen.push_back(nameOf(id));
    });
    scanNtfs();
    ASSERT_FALSE(HasFatalFailure());
    const int listed = controller->results()->rowCount();

    // Grid: cards for what is on screen, a thumbnail read for each of them only.
    ASSERT_EQ(resultsPage()->property("viewMode").toInt(), 0);
    ASSERT_TRUE(waitUntil([&] { return !controller->thumbnails()->rendering() && reads.size() > 4; }, 30000));
    testsupport::waitUntil([] { return false; }, 1500);
    settle();
    EXPECT_TRUE(offScreen.empty()) << "read for a card off screen: " << (offScreen.empty() ? "" : offScreen.front().toStdString());
    const QList<QQuickItem*> cards = testsupport::visibleItems(window, QStringLiteral("thumbnailCard"));
    EXPECT_LT(std::set<int>(reads.begin(), reads.end()).size(), size_t(listed));
    EXPECT_LE(std::set<int>(reads.begin(), reads.end()).size(), size_t(cards.size()));
    int pictures = 0;
    for (QQuickItem* shown : testsupport::visibleItems(window, QStringLiteral("contentThumbnail")))
        pictures += shown->property("status").toInt() == 1;
    EXPECT_GT(pictures, 0);
    screenshot("40-grid-wide");
    setWidth(1280);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(item("quickPreviewColumn"));
    screenshot("41-grid-narrow");
    setWidth(1366);
    ASSERT_FALSE(HasFatalFailure());

    // Search "IMG": only the camera's photos are listed.
    QQuickItem* search = item("fileSearch");
    ASSERT_TRUE(search);
    click(search);
    for (const char key : {'I', 'M', 'G'})
        QTest::keyClick(window, key);
    ASSERT_TRUE(waitUntil([&] { return controller->results()->rowCount() < listed; }, 5000));
    settle();
    QStringList found;
    for (int row = 0; row < controller->results()->rowCount(); ++row)
        found.append(nameOf(controller->results()->idAt(row)));
    found.sort();
    EXPECT_EQ(found, QStringList({QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG")}));
    EXPECT_EQ(testsupport::visibleItems(window, QStringLiteral("thumbnailCard")).size(), found.size());
    screenshot("42-grid-search-img");
    click(search);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return controller->results()->rowCount() == listed; }, 5000));

    // Details: the size button orders the rows, largest first.
    chooseView(1);
    ASSERT_FALSE(HasFatalFailure());
    click("sortBySizeButton");
    settle();
    qint64 previous = std::numeric_limits<qint64>::max();
    for (int row = 0; row < controller->results()->rowCount(); ++row) {
        const qint64 bytes =
            controller->files()->get(controller->results()->idAt(row)).value(QStringLiteral("bytes")).toLongLong();
        EXPECT_LE(bytes, previous) << "row " << row;
        previous = bytes;
    }
    const QList<QQuickItem*> names = testsupport::visibleItems(window, QStringLiteral("detailName"));
    ASSERT_GT(names.size(), 3);
    for (int row = 0; row < names.size(); ++row)
        EXPECT_EQ(names[row]->property("text").toString(), nameOf(controller->results()->idAt(row))) << row;
    screenshot("43-details-wide-by-size");
    setWidth(1280);
    ASSERT_FALSE(HasFatalFailure());
    screenshot("44-details-narrow");
    setWidth(1366);
    ASSERT_FALSE(HasFatalFailure());

    // A JPEG in the quick column, then in the preview view.
    focusFile(QStringLiteral("IMG_0001.JPG"), "image");
    ASSERT_FALSE(HasFatalFailure());
    expectPicture("compactPreviewPane");
    EXPECT_EQ(text("quickPreviewName"), QStringLiteral("IMG_0001.JPG"));
    screenshot("45-details-quick-jpeg");
    chooseView(2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(item("compactPreviewPane"));
    expectPicture("largePreviewPane");
    EXPECT_EQ(text("previewFileName"), QStringLiteral("IMG_0001.JPG"));
    screenshot("46-preview-wide-jpeg");
    setWidth(1280);
    ASSERT_FALSE(HasFatalFailure());
    expectPicture("largePreviewPane");
    screenshot("47-preview-narrow-jpeg");
    setWidth(1366);
    ASSERT_FALSE(HasFatalFailure());

    // A song: the audio picture and the transport, in both panes.
    focusFile(QStringLiteral("song.mp3"), "audio");
    ASSERT_FALSE(HasFatalFailure());
    QQuickItem* audio = inside(item("largePreviewPane"), "previewAudioPicture");
    ASSERT_TRUE(audio);
    EXPECT_GT(audio->width(), 60);
    EXPECT_TRUE(inside(item("largePreviewPane"), "previewPlayButton"));
    screenshot("48-preview-mp3");
    chooseView(0);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(inside(item("compactPreviewPane"), "previewAudioPicture"));
    screenshot("49-grid-quick-mp3");
}

// Qt Multimedia plays only with an audio output: without a sound server the
// test runs again beside a private PulseAudio null sink.
TEST_F(ResultViewsEndToEndTest, AVideoShowsAFrameAfterPlayInBothPanes)
{
    if (playsInChild) {
        if (!testsupport::canStartNullSink())
            GTEST_SKIP() << "no sound output and no pulseaudio for a null sink: the video is not played";
        const bool passed = testsupport::passesWithNullSink(
            QStringLiteral("ResultViewsEndToEndTest.AVideoShowsAFrameAfterPlayInBothPanes"));
        if (!passed && !testsupport::canStartNullSink())
            GTEST_SKIP() << "the null sink did not start";
        EXPECT_TRUE(passed);
        return;
    }
    scanNtfs();
    ASSERT_FALSE(HasFatalFailure());
    auto* player = controller->previewSession()->player();
    for (const char* paneName : {"compactPreviewPane", "largePreviewPane"}) {
        SCOPED_TRACE(paneName);
        chooseView(QLatin1String(paneName) == QLatin1String("largePreviewPane") ? 2 : 0);
        ASSERT_FALSE(HasFatalFailure());
        focusFile(QStringLiteral("clip.mp4"), "video");
        ASSERT_FALSE(HasFatalFailure());
        QQuickItem* pane = item(paneName);
        ASSERT_TRUE(pane);
        QQuickItem* output = inside(pane, "previewVideoOutput");
        ASSERT_TRUE(output);
        auto* sink = output->property("videoSink").value<QVideoSink*>();
        ASSERT_TRUE(sink);
        QQuickItem* play = inside(pane, "previewPlayButton");
        ASSERT_TRUE(play);
        click(play);
        ASSERT_TRUE(waitUntil([&] { return sink->videoFrame().isValid() && player->position() > 0; }, 15000))
            << player->errorString().toStdString();
        EXPECT_GT(sink->videoFrame().width(), 0);
        // The frame as the pane's output holds it: the harness's software
        // scene graph draws no video node, so the screenshot shows the
        // backdrop where the application's own renderer shows this.
        EXPECT_GT(output->property("sourceRect").toRectF().width(), 0);
        EXPECT_GT(output->property("contentRect").toRectF().width(), 0);
        const bool large = QLatin1String(paneName) == QLatin1String("largePreviewPane");
        EXPECT_TRUE(sink->videoFrame().toImage().save(
            artifacts + (large ? QStringLiteral("/51-preview-mp4-frame.png") : QStringLiteral("/50-grid-quick-mp4-frame.png"))));
        EXPECT_EQ(inside(pane, "previewPlayButton")->property("text").toString(), Q("暂停"));
        settle();
        screenshot(large ? "51-preview-mp4-playing" : "50-grid-quick-mp4-playing");
        click(inside(pane, "previewPlayButton"));
    }
}

} // namespace
