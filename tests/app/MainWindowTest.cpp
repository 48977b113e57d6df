// The real main window, started in process through the start-up's wiring,
// with the real controller over a scan backend double: the frame, the page
// host, the dialogs and the close protocol.

#include "app/Shell.h"
#include "app/Appearance.h"
#include "app/LanguageManager.h"

#include "backend/RecoveryController.h"
#include "backend/RecoveryEngine.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "engine/BCDeviceEnum.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/JobFolders.h"
#include "tests/support/ManifestCheck.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/Fixture.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ObjectTree.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/WindowItems.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using testsupport::BackendDouble;
using testsupport::waitUntil;

// Text.PlainText.
constexpr int kPlainText = 0;

// Builds a QString from a UTF-8 literal, so expected Chinese texts compare equal to what the
// window shows.
QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Each test gets a full Shell started in process. The scan backend is a fresh BackendDouble unless
// a caller passes another one. The dialog callbacks return the `image` and `destination` fields,
// and `opened` counts openFolder requests.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override { start(); }

    void start(const QString& language = QStringLiteral("zh_CN"), recovery::ScanBackend* scanBackend = nullptr,
               bool highContrast = false)
    {
        // Without this, hiding the last window would quit the application. The close tests check
        // only that the window is no longer visible, and the screenshot test starts a second shell
        // afterwards.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Made once and kept across restarts. DestinationRoadTest fills it with its own device map
        // before it calls start.
        if (!storage)
            storage = std::make_unique<testsupport::ScopedStorage>(std::make_shared<platform::DeviceMap>());
        // Only a double made here is kept in `backend`. When a caller passes its own backend,
        // `backend` stays as it was (null in DestinationRoadTest), and fromWorker and the call
        // counts cannot be used.
        if (!scanBackend) {
            backend = new BackendDouble;
            scanBackend = backend;
        }
        recovery::Shell::Options options;
        options.dataFolder = m_data.path();
        options.language = language;
        options.backend = scanBackend;
        // The folder is never opened; the fixture only counts the requests.
        options.openFolder = [this] { ++opened; };
        // Each appearance gets a fake source with the requested contrast flag and a fixed set of
        // eight colours.
        options.makeAppearance = [highContrast] {
            auto source = std::make_unique<recovery::FakeAppearanceSource>();
            source->setHighContrast(highContrast);
            // A dark high-contrast scheme, as desktops offer one.
            source->setColors({Qt::black, Qt::white, Qt::black, Qt::white, QColor("#1aebff"), Qt::black,
                               QColor("#ffff00"), QColor("#3ff23f")});
            return std::make_unique<recovery::Appearance>(std::move(source));
        };
        // Any message box during a test is reported as a failure.
        options.message = [](const QString& text, bool) { ADD_FAILURE() << "message box: " << text.toStdString(); };
        options.configureController = [this](recovery::RecoveryController& controller) {
            // Four callbacks. The first two read the fixture's `image` and `destination` when
            // called, so a test can set those fields at any time; the other two always give an
            // empty URL.
            controller.setDialogs({[this] { return image; }, [this] { return destination; }, [] { return QUrl(); },
                                   [] { return QUrl(); }});
        };
        shell = std::make_unique<recovery::Shell>(std::move(options));
        // An ASSERT in this void helper only leaves start(). Callers that restart check
        // HasFatalFailure themselves.
        ASSERT_EQ(shell->start(), recovery::Shell::kRunning);
        window = shell->window();
        controller = shell->controller();
        ASSERT_TRUE(window);
        // Geometry, grabs and synthetic input are only meaningful once the window is exposed.
        ASSERT_TRUE(waitUntil([this] { return window->isExposed(); }));
    }

    void TearDown() override
    {
        // The shell goes first, while `m_data`, which it was given as data folder, still exists.
        // The working directory is then set to the temp path.
        shell.reset();
        QDir::setCurrent(QDir::tempPath());
    }

    // Every object of the window. find returns the first one with that name, or null, and costs a
    // full walk on each call.
    QList<QObject*> everything() const { return testsupport::windowObjects(window); }
    QObject* find(const QString& name) const
    {
        for (QObject* object : everything())
            if (object->objectName() == name)
                return object;
        return nullptr;
    }
    // Null when no object has the name, or when the object is not a QQuickItem.
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    // A dialog by its title (the close dialog has no name).
    QObject* dialogTitled(const QString& title) const
    {
        // Only QQuickDialog objects are considered, and the first one whose title matches is
        // returned.
        for (QObject* object : everything())
            if (object->inherits("QQuickDialog") && object->property("title").toString() == title)
                return object;
        return nullptr;
    }
    // A missing popup counts as closed.
    static bool opened_(QObject* popup) { return popup && popup->property("visible").toBool(); }
    bool open(const char* name) const { return opened_(find(QLatin1String(name))); }

    static QRectF sceneRect(const QQuickItem* item)
    {
        // Maps the item's own rectangle into window coordinates, so layout checks compare absolute
        // positions.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    QString pageName() const
    {
        // The name of the page the loader currently holds, or empty while nothing is loaded.
        auto* page = item(QStringLiteral("pageLoader"))->property("item").value<QObject*>();
        return page ? page->objectName() : QString();
    }
    // A property the window lacks gives an invalid QVariant, which reads as false.
    bool flag(const char* name) const { return window->property(name).toBool(); }

    void resize(int width, int height)
    {
        // The minimum is cleared first. Otherwise a target such as 500 wide would be clamped, the
        // size would never match, and the wait would fail.
        window->setMinimumSize(QSize(0, 0));
        window->resize(width, height);
        ASSERT_TRUE(waitUntil([&] { return window->width() == width && window->height() == height; }));
        // Lets bindings that depend on the new size settle before the test reads the layout.
        QCoreApplication::processEvents();
    }
    void click(QQuickItem* target)
    {
        ASSERT_TRUE(target);
        // Clicks the centre of the target in scene coordinates. A target covered by a popup
        // therefore does not receive the click.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QCoreApplication::processEvents();
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(window, key);
        QCoreApplication::processEvents();
    }
    // A close request as the title bar makes it; true when it went through.
    bool requestClose()
    {
        // close() returns false when the window's close handler ignores the event; that refusal is
        // what the close-protocol tests assert.
        const bool closed = window->close();
        QCoreApplication::processEvents();
        return closed;
    }
    void settle() { testsupport::settle(50); }

    // Runs `body` on the worker; returns once the main thread has handled
    // what it emitted.
    void fromWorker(std::function<void(BackendDouble*)> body)
    {
        // The queued call is posted after `body`'s own queued signals. Once `done` is set, those
        // signals have been delivered on the main thread, and processEvents then handles whatever
        // they posted in turn.
        bool done = false;
        BackendDouble* b = backend;
        b->onWorker([b, body = std::move(body), &done] {
            body(b);
            QMetaObject::invokeMethod(
                qApp, [&done] { done = true; }, Qt::QueuedConnection);
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        QCoreApplication::processEvents();
    }
    void startScan()
    {
        // A real 4096-byte file, so setImage receives an existing path.
        const QString path = m_data.path() + QStringLiteral("/disk.img");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
        file.close();
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(path)));
        controller->startScan();
        // The state must change at once on startScan; the tests never emit a scan-started signal
        // from the worker.
        ASSERT_EQ(controller->state(), QStringLiteral("scanning"));
        QCoreApplication::processEvents();
    }
    void finishScan(bool ok = true, bool cancelled = false, const QString& message = Q("扫描完成"))
    {
        // By default the scan finishes successfully and without cancellation.
        fromWorker([=](BackendDouble* b) { emit b->scanFinished(ok, cancelled, message); });
    }
    // A finished scan with three photos, on the results page.
    void scanned()
    {
        startScan();
        // Reports three files, p0.jpg to p2.jpg under DCIM, each of size 100, before the scan
        // finishes.
        fromWorker([](BackendDouble* b) {
            recovery::FileBatch batch;
            for (int i = 0; i < 3; ++i)
                batch.append(testsupport::foundFile(i, QStringLiteral("DCIM"), QStringLiteral("p%1.jpg").arg(i), 100));
            emit b->filesFound(batch);
        });
        finishScan();
        // Page 3 is the results page; the loading-dialog test checks that page 3 loads
        // resultsPage.
        ASSERT_EQ(controller->page(), 3);
    }
    void startSave()
    {
        // The save must leave the controller busy until endSave emits its result from the worker.
        ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(m_data.path() + QStringLiteral("/a.tklscan"))));
        ASSERT_TRUE(controller->scanStateBusy());
        QCoreApplication::processEvents();
    }
    void endSave(bool success, const QString& message)
    {
        // Also used after a load, where the same signal ends the loading dialog.
        fromWorker([=](BackendDouble* b) { emit b->scanStateFinished(success, message); });
    }

    // Declared first, so it is destroyed after `shell`, which uses it as data folder.
    QTemporaryDir m_data;
    std::unique_ptr<testsupport::ScopedStorage> storage;
    BackendDouble* backend = nullptr;
    std::unique_ptr<recovery::Shell> shell;
    // Both pointers belong to `shell` and dangle once it is reset; start() sets them again.
    QQuickWindow* window = nullptr;
    recovery::RecoveryController* controller = nullptr;
    QUrl image;
    QUrl destination;
    int opened = 0;
};

// Frame ------------------------------------------------------------------------

TEST_F(MainWindowTest, TheFrameStandsWhereItBelongsAt1366By768)
{
    // At 1366×768 the sidebar is 232 wide, so the step bar and page host are 1366 − 232 = 1134
    // wide. The 48-high footer starts at 768 − 48 = 720.
    resize(1366, 768);
    EXPECT_EQ(window->title(), QStringLiteral("Tarkel Orlenvue"));
    EXPECT_EQ(sceneRect(item(QStringLiteral("sidebar"))), QRectF(0, 0, 232, 768));
    const QRectF steps = sceneRect(item(QStringLiteral("stepBar")));
    EXPECT_EQ(steps.left(), 232);
    EXPECT_EQ(steps.top(), 0);
    EXPECT_EQ(steps.width(), 1134);
    const QRectF host = sceneRect(item(QStringLiteral("pageLoader")));
    // The host runs from the step bar's bottom down to the footer's top at 720.
    EXPECT_EQ(host, QRectF(232, steps.bottom(), 1134, 720 - steps.bottom()));
    EXPECT_EQ(sceneRect(item(QStringLiteral("footer"))), QRectF(232, 720, 1134, 48));
    EXPECT_EQ(sceneRect(item(QStringLiteral("titlebarSeparator"))), QRectF(0, 0, 1366, 1));
    EXPECT_EQ(pageName(), QStringLiteral("scenarioPage"));
    // The page fills the host.
    auto* page = qobject_cast<QQuickItem*>(item(QStringLiteral("pageLoader"))->property("item").value<QObject*>());
    ASSERT_TRUE(page);
    EXPECT_EQ(sceneRect(page), host);
}

TEST_F(MainWindowTest, TheSidebarNarrowsBelow1200Pixels)
{
    // The boundary pair. At 1199 the sidebar is 190 and its title 14 pixels; at 1200 they are 232
    // and 16. The loader takes the rest of the width, for example 1199 − 190 = 1009.
    for (const auto& [width, sidebar, title] : {std::tuple{1199, 190, 14}, std::tuple{1200, 232, 16}}) {
        resize(width, 700);
        EXPECT_EQ(item(QStringLiteral("sidebar"))->width(), sidebar) << width;
        EXPECT_EQ(item(QStringLiteral("sidebarProductTitle"))->property("font").value<QFont>().pixelSize(), title)
            << width;
        EXPECT_EQ(item(QStringLiteral("pageLoader"))->width(), width - sidebar);
    }
}

TEST_F(MainWindowTest, TheMinimumSizeFollowsTheDesktop)
{
    const QScreen* screen = window->screen();
    ASSERT_TRUE(screen);
    const QSize desktop = screen->availableVirtualSize();
    // The desktop minus a margin, clamped into a range. A 1920-wide desktop gives 1896, held to
    // 960. An 800-wide one gives 776, which stays. The height uses 64 off, clamped into 360 to
    // 600.
    const int width = std::min(960, std::max(480, desktop.width() - 24));
    const int height = std::min(600, std::max(360, desktop.height() - 64));
    // The start-up lowers it only where the screen cannot hold it with the frame.
    EXPECT_EQ(window->minimumWidth(),
              std::min(width, screen->availableGeometry().width() - window->frameMargins().left() -
                                  window->frameMargins().right()));
    EXPECT_EQ(window->minimumHeight(),
              std::min(height, screen->availableGeometry().height() - window->frameMargins().top() -
                                   window->frameMargins().bottom()));
}

TEST_F(MainWindowTest, EntriesAreEnabledByTheControllersState)
{
    const auto enabled = [this](const char* name) { return item(QLatin1String(name))->isEnabled(); };
    QList<QQuickItem*> lower;
    // The five sidebar entries are found through the parent item of each navigation label.
    for (QObject* object : everything())
        if (object->objectName() == QLatin1String("sidebarNavigationLabel"))
            lower.append(qobject_cast<QQuickItem*>(object)->parentItem());
    ASSERT_EQ(lower.size(), 5);
    // Counts the enabled entries other than the workflow entry; 4 means all of them and 0 means
    // none.
    const auto services = [&] {
        // History, help, settings and about: the four entries besides the workflow's.
        int on = 0;
        for (QQuickItem* entry : lower)
            if (entry->objectName() != QLatin1String("recoveryNavigation") && entry->isEnabled())
                ++on;
        return on;
    };

    EXPECT_TRUE(enabled("recoveryNavigation"));
    EXPECT_TRUE(enabled("accountButton"));
    EXPECT_EQ(services(), 4);

    // While scanning, the workflow entry and the account button stay usable; only the four service
    // entries are disabled.
    startScan();
    EXPECT_TRUE(enabled("recoveryNavigation"));
    EXPECT_TRUE(enabled("accountButton"));
    EXPECT_EQ(services(), 0);
    finishScan();

    // A scan-state save: nothing but the page itself.
    fromWorker([](BackendDouble* b) {
        emit b->filesFound({testsupport::foundFile(0, QStringLiteral("DCIM"), QStringLiteral("a.jpg"))});
    });
    // A save disables even the workflow entry and the account button.
    startSave();
    EXPECT_FALSE(enabled("recoveryNavigation"));
    EXPECT_FALSE(enabled("accountButton"));
    EXPECT_EQ(services(), 0);
    endSave(true, Q("扫描状态已保存"));
    EXPECT_EQ(services(), 4);

    // Enumerating sources.
    controller->selectScenario(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->state(), QStringLiteral("enumerating"));
    EXPECT_FALSE(enabled("recoveryNavigation"));
    EXPECT_FALSE(enabled("accountButton"));
    EXPECT_EQ(services(), 0);
}

TEST_F(MainWindowTest, SidePagesHideTheStepBarAndHighlightTheirEntry)
{
    resize(1366, 768);
    auto* workflow = item(QStringLiteral("recoveryNavigation"));
    auto* history = item(QStringLiteral("serviceNavigation6"));
    ASSERT_TRUE(workflow && history);
    EXPECT_TRUE(workflow->property("selected").toBool());

    // Side pages with the document each should load. Page 9 is not in this list.
    const struct {
        int page;
        const char* document;
    } pages[] = {{6, "auxiliaryPage"}, {7, "helpPage"}, {8, "settingsPage"}, {10, "aboutPage"}, {11, "accountPage"}};
    for (const auto& p : pages) {
        controller->setPage(p.page);
        QCoreApplication::processEvents();
        EXPECT_EQ(pageName(), QLatin1String(p.document));
        EXPECT_FALSE(item(QStringLiteral("stepBar"))->isVisible()) << p.page;
        // With the step bar hidden, the page host moves up to the window's top.
        EXPECT_EQ(sceneRect(item(QStringLiteral("pageLoader"))).top(), 0) << p.page;
        EXPECT_FALSE(workflow->property("selected").toBool()) << p.page;
        // Only the history page highlights its entry; the other side pages highlight none.
        EXPECT_EQ(history->property("selected").toBool(), p.page == 6);
        // Passes when the account button has no `selected` property at all.
        EXPECT_FALSE(item(QStringLiteral("accountButton"))->property("selected").isValid() &&
                     item(QStringLiteral("accountButton"))->property("selected").toBool());
    }
    // Clicks write the page; the controller decides.
    click(workflow);
    EXPECT_EQ(controller->page(), 0);
    click(history);
    EXPECT_EQ(controller->page(), 6);
    click(item(QStringLiteral("accountButton")));
    EXPECT_EQ(controller->page(), 11);
}

TEST_F(MainWindowTest, PageFourBecomesTheRecoveringPageWhileFilesAreWritten)
{
    scanned();
    controller->files()->selectAll(true);
    QCoreApplication::processEvents();
    ASSERT_GT(controller->files()->selectedCount(), 0);
    // With files selected, requestRecovery moves to the save page at page 4.
    ASSERT_TRUE(controller->requestRecovery());
    QCoreApplication::processEvents();
    EXPECT_EQ(pageName(), QStringLiteral("savePage"));
    controller->setDestination(QUrl::fromLocalFile(m_data.path()));
    controller->recover(true, false);
    QCoreApplication::processEvents();
    // During recovery, page 4 loads the recovering page instead of the save page.
    ASSERT_EQ(controller->state(), QStringLiteral("recovering"));
    EXPECT_EQ(controller->page(), 4);
    EXPECT_EQ(pageName(), QStringLiteral("recoveringPage"));
    EXPECT_EQ(item(QStringLiteral("stepBar"))->property("contentPadding").toInt(), 28);
}

TEST_F(MainWindowTest, TheFooterShowsTheSelectionOnlyOnTheResultsPage)
{
    auto* summary = item(QStringLiteral("selectionSummary"));
    auto* button = item(QStringLiteral("recoverSelectedButton"));
    ASSERT_TRUE(summary && button);
    // Before any scan, only the caption is shown in the footer.
    EXPECT_FALSE(summary->isVisible());
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(item(QStringLiteral("footerCaption"))->isVisible());

    startScan();
    // While scanning, the summary shows zero selected files and the button stays disabled with its
    // waiting text.
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(button->property("text").toString(), Q("扫描结束后恢复"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(summary->property("text").toString().startsWith(Q("已选择 0 个文件   预计大小 ")));
    finishScan();
    // After the scan the button text changes, but it stays disabled because nothing is selected.
    EXPECT_EQ(button->property("text").toString(), Q("恢复所选文件"));
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(MainWindowTest, TheErrorBannerFollowsTheControllersErrorAndItsWidthTheWindow)
{
    auto* banner = item(QStringLiteral("errorBanner"));
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    startScan();
    // A failed, uncancelled finish sets the controller's error, and the banner shows it.
    finishScan(false, false, Q("扫描未能完整完成；已发现的文件仍可尝试恢复"));
    ASSERT_FALSE(controller->error().isEmpty());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(item(QStringLiteral("errorText"))->property("text").toString(),
              Q("扫描未能完整完成；已发现的文件仍可尝试恢复"));
    EXPECT_EQ(item(QStringLiteral("errorText"))->property("textFormat").toInt(), kPlainText);
    // The banner is the window width minus 60, capped at 800: 700 gives 640, while 860 and 1366
    // both give 800. It stays 8 from the top and centred.
    for (const auto& [width, expected] : {std::pair{700, 640}, std::pair{860, 800}, std::pair{1366, 800}}) {
        resize(width, 700);
        EXPECT_EQ(banner->width(), expected) << width;
        EXPECT_EQ(banner->y(), 8);
        EXPECT_EQ(sceneRect(banner).center().x(), width / 2.0);
    }
    // Stored in Chinese, shown in the language of the moment.
    shell->languages()->setSelected(QStringLiteral("en_US"));
    QCoreApplication::processEvents();
    const QString english = item(QStringLiteral("errorText"))->property("text").toString();
    EXPECT_NE(english, Q("扫描未能完整完成；已发现的文件仍可尝试恢复"));
    EXPECT_FALSE(english.isEmpty());
    EXPECT_TRUE(english.at(0).isLetter() && english.at(0).unicode() < 128) << english.toStdString();

    // Closing the banner clears the controller's error, not only the banner.
    click(item(QStringLiteral("closeError")));
    EXPECT_TRUE(controller->error().isEmpty());
    EXPECT_FALSE(banner->isVisible());
}

// Close protocol ----------------------------------------------------------------

TEST_F(MainWindowTest, ClosingTheIdleResultsPageAsksFirstAndClosesOnTheNextTurn)
{
    scanned();
    // On the idle results page the first close is refused and opens the exit dialog instead.
    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(open("resultsExitDialog"));
    const QString base =
        Q("退出后，未保存的扫描状态和本次勾选将丢失。建议点击“取消”，先保存扫描状态，以便稍后加载。已保存的"
          "状态文件和已恢复的文件不受影响。");
    EXPECT_EQ(find(QStringLiteral("resultsExitMessage"))->property("text").toString(), base);
    // Cancel keeps everything.
    key(Qt::Key_Escape);
    EXPECT_FALSE(open("resultsExitDialog"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(flag("exitRequested"));

    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(open("resultsExitDialog"));
    // After accepting, the window is still visible at once. It hides on a later turn of the event
    // loop, and no waiting dialog appears because nothing is pending.
    QMetaObject::invokeMethod(find(QStringLiteral("resultsExitDialog")), "accept");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(waitUntil([this] { return !window->isVisible(); }));
    EXPECT_FALSE(open("exitWaitingDialog"));
}

TEST_F(MainWindowTest, ClosingDuringAScanStopsItAndClosesOnceItHasEnded)
{
    startScan();
    EXPECT_FALSE(requestClose());
    ASSERT_TRUE(open("resultsExitDialog"));
    // During a scan the message gets an extra paragraph about stopping.
    EXPECT_TRUE(find(QStringLiteral("resultsExitMessage"))
                    ->property("text")
                    .toString()
                    .endsWith(Q("\n\n当前扫描尚未结束，确定后将停止扫描并退出；如需保存状态，请先取消并停止扫描。")));
    // Accepting cancels the scan once and shows the waiting dialog. The window stays until the
    // cancelled scanFinished arrives.
    QMetaObject::invokeMethod(find(QStringLiteral("resultsExitDialog")), "accept");
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->state(), QStringLiteral("stopping"));
    EXPECT_EQ(backend->count(QStringLiteral("cancel")), 1);
    EXPECT_TRUE(open("exitWaitingDialog"));
    EXPECT_EQ(find(QStringLiteral("exitWaitingDialog"))->property("title").toString(), Q("正在退出…"));
    settle();
    EXPECT_TRUE(window->isVisible());

    // A second close while the exit is pending does nothing more.
    EXPECT_FALSE(requestClose());
    EXPECT_FALSE(open("resultsExitDialog"));

    finishScan(false, true, Q("扫描已停止，可恢复已发现的文件"));
    EXPECT_TRUE(waitUntil([this] { return !window->isVisible(); }));
}

TEST_F(MainWindowTest, ClosingDuringASaveWaitsForItAndASuccessClosesSilently)
{
    scanned();
    startSave();
    // During a save, the extra paragraph says the exit will wait for the save.
    EXPECT_FALSE(requestClose());
    EXPECT_TRUE(find(QStringLiteral("resultsExitMessage"))
                    ->property("text")
                    .toString()
                    .endsWith(Q("\n\n扫描状态正在处理中，确定后将等待本次操作结束再退出。")));
    QMetaObject::invokeMethod(find(QStringLiteral("resultsExitDialog")), "accept");
    settle();
    EXPECT_TRUE(open("exitWaitingDialog"));
    EXPECT_TRUE(window->isVisible());
    // A successful save closes the window without showing the save result dialog.
    endSave(true, Q("扫描状态已保存"));
    EXPECT_TRUE(waitUntil([this] { return !window->isVisible(); }));
    EXPECT_FALSE(open("scanStateDialog"));
}

TEST_F(MainWindowTest, AFailedSaveAbandonsThePendingExitAndShowsTheFailure)
{
    scanned();
    startSave();
    EXPECT_FALSE(requestClose());
    QMetaObject::invokeMethod(find(QStringLiteral("resultsExitDialog")), "accept");
    QCoreApplication::processEvents();
    // A failed save drops the pending exit. Both flags return to false and the failure message is
    // shown instead.
    endSave(false, Q("无法写入扫描状态文件"));
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(flag("exitRequested"));
    EXPECT_FALSE(flag("closeApproved"));
    EXPECT_FALSE(open("exitWaitingDialog"));
    ASSERT_TRUE(open("scanStateDialog"));
    EXPECT_EQ(find(QStringLiteral("scanStateDialog"))->property("title").toString(), Q("扫描状态操作未完成"));
    EXPECT_EQ(find(QStringLiteral("scanStateMessage"))->property("text").toString(), Q("无法写入扫描状态文件"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(open("scanStateDialog"));

    // A later close asks again.
    EXPECT_FALSE(requestClose());
    EXPECT_TRUE(open("resultsExitDialog"));
}

TEST_F(MainWindowTest, ABusyControllerOffTheResultsPageKeepsTheWindowUntilTheTaskEnds)
{
    // Page 1 while sources are enumerated.
    controller->selectScenario(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->page(), 1);
    ASSERT_TRUE(controller->busy());
    EXPECT_FALSE(requestClose());
    QObject* closeDialog = dialogTitled(Q("任务正在进行"));
    ASSERT_TRUE(closeDialog);
    EXPECT_TRUE(opened_(closeDialog));
    EXPECT_TRUE(closeDialog->objectName().isEmpty());
    // Accepting this dialog neither closes the window nor requests an exit.
    QMetaObject::invokeMethod(closeDialog, "accept");
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(flag("exitRequested"));
    // An empty device list ends the enumeration; an idle controller then lets the close through.
    fromWorker([](BackendDouble* b) { emit b->devicesReady({}); });
    ASSERT_FALSE(controller->busy());
    EXPECT_TRUE(requestClose());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ClosingWhileRecoveringAsksAndStops)
{
    scanned();
    controller->files()->selectAll(true);
    ASSERT_TRUE(controller->requestRecovery());
    controller->setDestination(QUrl::fromLocalFile(m_data.path()));
    controller->recover(true, false);
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->state(), QStringLiteral("recovering"));
    EXPECT_FALSE(requestClose());
    QObject* closeDialog = dialogTitled(Q("任务正在进行"));
    ASSERT_TRUE(opened_(closeDialog));
    // A press outside closes it without stopping anything.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened_(closeDialog));
    EXPECT_EQ(backend->count(QStringLiteral("cancel")), 0);

    EXPECT_FALSE(requestClose());
    // Accepting cancels the recovery once, but the window stays until recoveryFinished moves the
    // controller to page 5, after which a close goes through.
    QMetaObject::invokeMethod(closeDialog, "accept");
    QCoreApplication::processEvents();
    EXPECT_EQ(backend->count(QStringLiteral("cancel")), 1);
    EXPECT_TRUE(window->isVisible());
    fromWorker([](BackendDouble* b) { emit b->recoveryFinished(1, 2, 100, {}); });
    ASSERT_EQ(controller->page(), 5);
    EXPECT_TRUE(requestClose());
}

TEST_F(MainWindowTest, AnIdleControllerOffTheResultsPageClosesAtOnce)
{
    // On page 0 with an idle controller, close() succeeds at once.
    EXPECT_TRUE(requestClose());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, AMoveToASmallerScreenRefitsANormalWindowButNotAMaximisedOne)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Skipped unless the platform reports at least two screens.
    if (screens.size() < 2)
        GTEST_SKIP() << "needs the two-screen offscreen configuration (tests/app/offscreen-screens.json)";
    QScreen* wide = screens[0];
    QScreen* small = screens[1];
    ASSERT_EQ(window->screen(), wide);
    EXPECT_EQ(window->frameGeometry().size(), QSize(1366, 768));

    // A normal window moved to the smaller screen is resized to fill its available area exactly,
    // and never below its minimum width.
    window->setScreen(small);
    const QRect area = small->availableGeometry();
    ASSERT_TRUE(waitUntil([&] { return area.contains(window->frameGeometry()); }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    EXPECT_EQ(window->frameGeometry().size(), area.size());
    EXPECT_GE(window->width(), window->minimumWidth());

    window->setScreen(wide);
    settle();
    // A maximised window keeps its frame geometry when moved.
    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->windowStates() & Qt::WindowMaximized; }));
    settle();
    const QRect maximised = window->frameGeometry();
    window->setScreen(small);
    settle();
    EXPECT_EQ(window->frameGeometry(), maximised);
}

// Dialogs ----------------------------------------------------------------------

TEST_F(MainWindowTest, TheLoadingDialogCoversAPageChangeAndCannotBeDismissed)
{
    // The loading dialog ignores Escape and outside presses, and its spinner runs throughout.
    ASSERT_TRUE(controller->loadScanStateFrom(QUrl::fromLocalFile(m_data.path() + QStringLiteral("/a.tklscan"))));
    QCoreApplication::processEvents();
    ASSERT_TRUE(open("scanStateLoadingDialog"));
    key(Qt::Key_Escape);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open("scanStateLoadingDialog"));
    EXPECT_TRUE(find(QStringLiteral("scanStateLoadingSpinner"))->property("running").toBool());

    QVariantMap metadata;
    metadata.insert(QStringLiteral("state"), QStringLiteral("complete"));
    metadata.insert(QStringLiteral("categories"), QStringList{Q("图片")});
    // The loaded metadata switches to the results page while the dialog stays up, covering the
    // change.
    fromWorker([metadata](BackendDouble* b) { emit b->scanStateLoaded(metadata); });
    EXPECT_EQ(controller->page(), 3);
    EXPECT_EQ(pageName(), QStringLiteral("resultsPage"));
    EXPECT_TRUE(open("scanStateLoadingDialog"));

    // Only the finished signal closes the loading dialog and opens the result dialog.
    endSave(true, Q("扫描状态已加载"));
    EXPECT_FALSE(open("scanStateLoadingDialog"));
    ASSERT_TRUE(open("scanStateDialog"));
    EXPECT_EQ(find(QStringLiteral("scanStateDialog"))->property("title").toString(), Q("扫描状态"));
}

TEST_F(MainWindowTest, TheRiskQuestionEndsOnlyByItsButtons)
{
    scanned();
    startSave();
    const QString path = m_data.path() + QStringLiteral("/a.tklscan");
    fromWorker(
        [path](BackendDouble* b) { emit b->scanStateConfirmationRequired(path, Q("写入扫描状态可能覆盖数据")); });
    ASSERT_TRUE(open("scanStateRiskDialog"));
    EXPECT_EQ(find(QStringLiteral("scanStateRiskMessage"))->property("text").toString(), Q("写入扫描状态可能覆盖数据"));
    key(Qt::Key_Escape);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open("scanStateRiskDialog"));

    // Clears the recorded calls, so only the save repeated after Accept is counted.
    backend->forget();
    click(item(QStringLiteral("scanStateRiskAcceptButton")));
    EXPECT_FALSE(open("scanStateRiskDialog"));
    // An empty body on the worker waits until the work queued before it has run, so the repeated
    // save is recorded by then.
    fromWorker([](BackendDouble*) {});
    const auto saves = backend->callsNamed(QStringLiteral("saveScanState"));
    ASSERT_EQ(saves.size(), 1u);
    // The fifth argument of the repeated save is true.
    EXPECT_TRUE(saves.front().args.at(4).toBool());
}

TEST_F(MainWindowTest, ARiskQuestionDuringAPendingExitStaysOnTopAndItsRefusalAbandonsTheExit)
{
    scanned();
    startSave();
    EXPECT_FALSE(requestClose());
    QMetaObject::invokeMethod(find(QStringLiteral("resultsExitDialog")), "accept");
    QCoreApplication::processEvents();
    ASSERT_TRUE(open("exitWaitingDialog"));
    const QString path = m_data.path() + QStringLiteral("/a.tklscan");
    fromWorker(
        [path](BackendDouble* b) { emit b->scanStateConfirmationRequired(path, Q("写入扫描状态可能覆盖数据")); });
    ASSERT_TRUE(open("scanStateRiskDialog"));
    // The risk question stacks above the waiting dialog, so a real click reaches its button.
    EXPECT_GT(find(QStringLiteral("scanStateRiskDialog"))->property("z").toReal(),
              find(QStringLiteral("exitWaitingDialog"))->property("z").toReal());

    // A real click reaches the question's button: nothing covers it.
    click(item(QStringLiteral("scanStateRiskCancelButton")));
    EXPECT_FALSE(open("scanStateRiskDialog"));
    settle();
    EXPECT_FALSE(controller->scanStateBusy());
    EXPECT_FALSE(flag("exitRequested"));
    EXPECT_FALSE(flag("closeApproved"));
    EXPECT_FALSE(open("exitWaitingDialog"));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, TheDestinationDialogFitsTheWindowAndEscapeRejects)
{
    QObject* dialog = find(QStringLiteral("recoveryDestinationDialog"));
    ASSERT_TRUE(dialog);
    // The dialog is the window width minus 48, capped at 580: 500 gives 452, while 628 and 1366
    // both give 580.
    for (const auto& [width, expected] : {std::pair{500, 452}, std::pair{628, 580}, std::pair{1366, 580}}) {
        resize(width, 700);
        EXPECT_EQ(dialog->property("width").toReal(), expected) << width;
    }
    QSignalSpy rejected(dialog, SIGNAL(rejected()));
    emit controller->recoveryDestinationConfirmationRequired(Q("扫描源：C:\n保存位置：D:\\out"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(opened_(dialog));
    EXPECT_EQ(find(QStringLiteral("recoveryDestinationMessage"))->property("text").toString(),
              Q("扫描源：C:\n保存位置：D:\\out"));
    // An outside press leaves the dialog open; Escape rejects it exactly once.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened_(dialog));
    key(Qt::Key_Escape);
    EXPECT_FALSE(opened_(dialog));
    EXPECT_EQ(rejected.count(), 1);
}

// Pictures of every page the window hosts, at the size it opens with, in the
// source language and in English, normal and in high contrast.
TEST_F(MainWindowTest, ScreenshotsOfEveryPage)
{
    const QString folder = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts/window");
    QDir().mkpath(folder);
    for (const QString& language : {QStringLiteral("zh_CN"), QStringLiteral("en_US")}) {
        for (const bool contrast : {false, true}) {
            // Each language and contrast pair restarts the shell, four runs in all, with one
            // scanned state shown on every page.
            shell.reset();
            start(language, nullptr, contrast);
            ASSERT_FALSE(HasFatalFailure());
            resize(1366, 768);
            scanned();
            for (int page : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}) {
                controller->setPage(page);
                QCoreApplication::processEvents();
                // Icons load on the engine's image thread.
                EXPECT_TRUE(waitUntil([this] {
                    for (QObject* object : everything())
                        if (object->objectName() == QLatin1String("prototypeIcon") &&
                            object->property("status").toInt() == 2)
                            return false;
                    return true;
                }));
                settle();
                const QImage picture = window->grabWindow();
                ASSERT_FALSE(picture.isNull());
                // The grab is the logical size times the device pixel ratio.
                EXPECT_EQ(picture.size(), QSize(1366, 768) * window->devicePixelRatio());
                // The page is padded to two digits and the contrast suffix is added when set. Page
                // 3 in en_US high contrast becomes page03-en_US-contrast.png.
                const QString name = QStringLiteral("%1/page%2-%3%4.png")
                                         .arg(folder)
                                         .arg(page, 2, 10, QLatin1Char('0'))
                                         .arg(language, contrast ? QStringLiteral("-contrast") : QString());
                EXPECT_TRUE(picture.save(name)) << name.toStdString();
            }
        }
    }
}

// Texts ------------------------------------------------------------------------

TEST_F(MainWindowTest, EveryTextOfEveryPageIsPlainText)
{
    // Counts only texts inside an item tree and requires more than 10 per page, so an empty or
    // unloaded page fails.
    const auto check = [this](const QString& where) {
        int texts = 0;
        for (QObject* object : everything()) {
            // Texts outside every item tree (a style's default dialog header
            // that the window replaced) are never shown.
            if (!object->inherits("QQuickText") || !qobject_cast<QQuickItem*>(object)->parentItem())
                continue;
            ++texts;
            EXPECT_EQ(object->property("textFormat").toInt(), kPlainText)
                << where.toStdString() << ": " << object->metaObject()->className() << " \""
                << object->property("text").toString().toStdString() << "\"";
        }
        EXPECT_GT(texts, 10) << where.toStdString();
    };
    for (int page : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}) {
        controller->setPage(page);
        QCoreApplication::processEvents();
        check(QStringLiteral("page %1").arg(page));
    }
}

// The destination question through the real scan backend: a disk of two
// volumes in the device map, the ntfs-512 fixture as D: and a blank E:, and
// a folder of E: chosen after a scan of D:.
class DestinationRoadTest : public MainWindowTest {
protected:
    // One mebibyte, 1 048 576 bytes.
    static constexpr qint64 MiB = 1 << 20;

    // The disk image holds a 1 MiB gap, then the fixture volume, then 4 MiB of zeros. The device
    // map places D: at offset 1 MiB with the volume's size and E: right after it, each bound to a
    // folder under `root`.
    void SetUp() override
    {
        const QString ntfs =
            QString::fromStdString(testsupport::unpackedFixture("tests/engine/scanners/fixtures/ntfs-512.img.gz"));
        ASSERT_FALSE(ntfs.isEmpty());
        root = QString::fromStdString(testsupport::scratchDirectory(
            std::string("MainWindow.") + testing::UnitTest::GetInstance()->current_test_info()->name()));
        for (const char* folder : {"d", "e/out"})
            QDir(root).mkpath(QLatin1String(folder));
        // 1 MiB before D:, then the volume, then 4 MiB of E:.
        QFile volume(ntfs);
        ASSERT_TRUE(volume.open(QIODevice::ReadOnly));
        const QByteArray bytes = volume.readAll();
        const QString disk = root + QStringLiteral("/disk.img");
        QFile out(disk);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(MiB + bytes.size() + 4 * MiB));
        ASSERT_TRUE(out.seek(MiB));
        ASSERT_EQ(out.write(bytes), bytes.size());
        out.close();
        auto devices = std::make_shared<platform::DeviceMap>();
        devices->AddDisk(0, disk.toStdString());
        devices->AddVolume(u'D', 0, MiB, bytes.size(), (root + "/d").toStdString());
        devices->AddVolume(u'E', 0, MiB + bytes.size(), 4 * MiB, (root + "/e").toStdString());
        storage = std::make_unique<testsupport::ScopedStorage>(devices);
        // Cleared here and again in TearDown, so the shared instance carries nothing between
        // tests.
        BCDeviceEnum::GetInstance()->Clear();

        // A real engine is passed, so `backend` stays null and this fixture never uses fromWorker.
        start(QStringLiteral("zh_CN"), new recovery::RecoveryEngine);
        // start() reports its fatal failures only through this check.
        if (HasFatalFailure())
            return;

        // "误删除文件": the volume's own entries, which its manifest lists.
        controller->selectScenario(1);
        ASSERT_TRUE(waitUntil([this] { return !controller->busy(); }));
        int index = -1;
        const QVariantList rows = controller->devices();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value(QStringLiteral("source")).toString().endsWith(QStringLiteral("D:")))
                index = i;
        ASSERT_GE(index, 0);
        controller->selectDevice(index);
        controller->startScan();
        // The real scan runs with a 120-second limit; the message gives the state and error on
        // timeout.
        ASSERT_TRUE(waitUntil([this] { return controller->state() == QLatin1String("complete"); }, 120000))
            << controller->state().toStdString() << " " << controller->error().toStdString();
        controller->files()->selectAll(true);
        selected = controller->files()->selectedCount();
        ASSERT_GE(selected, 5);
        ASSERT_TRUE(controller->requestRecovery());
        // The destination is a folder on E:, on the same disk as the scanned D:, which leads to
        // the destination question.
        controller->setDestination(QUrl::fromLocalFile(root + QStringLiteral("/e/out")));
        controller->recover(true, false);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The shell is destroyed before the shared instance is cleared.
        MainWindowTest::TearDown();
        BCDeviceEnum::GetInstance()->Clear();
    }

    QString root;
    int selected = 0;
};

TEST_F(DestinationRoadTest, AcceptRecoversThroughTheRecoveringPage)
{
    ASSERT_TRUE(open("recoveryDestinationDialog"));
    EXPECT_TRUE(find(QStringLiteral("recoveryDestinationMessage"))->property("text").toString().contains(root));
    EXPECT_EQ(pageName(), QStringLiteral("savePage"));
    QStringList pages;
    // Records the page after every change of the loader's children, catching the recovering page
    // even though it is left before the wait ends.
    QObject::connect(item(QStringLiteral("pageLoader")), &QQuickItem::childrenChanged, window,
                     [&] { pages.append(pageName()); });
    click(item(QStringLiteral("recoveryDestinationAccept")));
    EXPECT_FALSE(open("recoveryDestinationDialog"));
    ASSERT_TRUE(waitUntil([this] { return controller->state() == QLatin1String("recovered"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pages.contains(QStringLiteral("recoveringPage"))) << pages.join(',').toStdString();
    EXPECT_EQ(pageName(), QStringLiteral("completePage"));
    EXPECT_EQ(controller->success(), selected);
    EXPECT_EQ(controller->failed(), 0);
    std::vector<recovery::RecoveredFile> files;
    for (int row = 0; row < controller->files()->count(); ++row)
        files.push_back(controller->files()->fileAt(row));
    // Exactly one job folder must appear, holding one file per selected entry, and at least 5 of
    // them must match the fixture's manifest.
    const QString out = root + QStringLiteral("/e/out");
    const QStringList jobs = testsupport::jobFolders(out);
    ASSERT_EQ(jobs.size(), 1);
    const auto written = testsupport::filesBelow(out + QLatin1Char('/') + jobs.first());
    EXPECT_EQ(int(written.size()), selected);
    EXPECT_GE(testsupport::expectRecoveredAsManifest("ntfs-512", files, written).compared, 5);
}

TEST_F(DestinationRoadTest, RejectKeepsTheSavePage)
{
    ASSERT_TRUE(open("recoveryDestinationDialog"));
    QObject* page = item(QStringLiteral("pageLoader"))->property("item").value<QObject*>();
    // Rejecting leaves the controller complete on page 4, keeps the same page object and writes
    // nothing.
    click(item(QStringLiteral("recoveryDestinationCancel")));
    settle();
    EXPECT_FALSE(open("recoveryDestinationDialog"));
    EXPECT_EQ(controller->state(), QStringLiteral("complete"));
    EXPECT_EQ(controller->page(), 4);
    EXPECT_EQ(item(QStringLiteral("pageLoader"))->property("item").value<QObject*>(), page);
    EXPECT_EQ(QDir(root + QStringLiteral("/e/out")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

TEST_F(DestinationRoadTest, TheMessageIsShownInTheCurrentLanguage)
{
    ASSERT_TRUE(open("recoveryDestinationDialog"));
    const QString chinese = find(QStringLiteral("recoveryDestinationMessage"))->property("text").toString();
    // After the switch, the message is rebuilt in English and still holds the root path and "D:".
    shell->languages()->setSelected(QStringLiteral("en_US"));
    QCoreApplication::processEvents();
    const QString english = find(QStringLiteral("recoveryDestinationMessage"))->property("text").toString();
    EXPECT_NE(english, chinese);
    EXPECT_TRUE(english.contains(root)) << english.toStdString();
    EXPECT_TRUE(english.contains(QStringLiteral("D:"))) << english.toStdString();
    EXPECT_EQ(find(QStringLiteral("recoveryDestinationDialog"))->property("title").toString(),
              QStringLiteral("Save to another partition on the same disk"));
}

} // namespace
