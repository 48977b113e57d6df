// The settings, help and history pages in the real main window, started
// through the start-up's wiring with the real preferences, language manager
// and controller: on the backend double for the pages' rules, on the real
// engine over a committed volume image for the history's whole road, and with
// the feedback form talking to the loopback HTTPS server.

#include "app/Appearance.h"
#include "app/LanguageManager.h"
#include "app/Shell.h"
#include "backend/RecoveryController.h"
#include "engine/BCDeviceEnum.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "services/AccountService.h"
#include "services/ClientSettings.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/FakePrivilegeSystem.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::BackendDouble;
using testsupport::waitUntil;

// Builds a QString from a UTF-8 literal, so the Chinese expectations below compare with the page
// texts as characters and not as raw bytes.
QString Q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The id the loopback server's feedback route answers with; the submission test expects it
// verbatim after the success prefix in the result label.
const QString kTicket = QStringLiteral("FR-0123456789abcdef0123456789abcdef");

// Each test starts its own Shell through start(), moves between pages by number through the
// controller and finds QML items by objectName. The QSettings store is cleared before and after
// each test, so a preference written by one test never becomes the starting value of the next.
class PreferencePagesTest : public testing::Test {
protected:
    // An empty store means every preference starts at its default, which the tables below rely on
    // (for example preserveDirectories checked, openAfterSave unchecked).
    void SetUp() override { QSettings().clear(); }
    void TearDown() override
    {
        // The shell goes first, so the window, controller and pages are gone before the store is
        // cleared under them.
        shell.reset();
        // Restores a known working directory before the temporary folders of the fixture are
        // removed.
        QDir::setCurrent(QDir::tempPath());
        QSettings().clear();
    }

    // `engine` null: the backend double.
    void start(const QString& language = QStringLiteral("zh_CN"), recovery::ScanBackend* engine = nullptr,
               const QString& accountBase = QString())
    {
        // Keeps the event loop alive when a window closes, since waitUntil and settle need it
        // running for the rest of the test.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Created on the first start only, over an empty DeviceMap, and kept until the fixture
        // itself goes.
        if (!storage)
            storage = std::make_unique<testsupport::ScopedStorage>(std::make_shared<platform::DeviceMap>());
        // The double is also kept in `backend` so fromWorker and scanned can drive it; with a real
        // engine `backend` stays null and those two helpers are not used.
        if (!engine) {
            backend = new BackendDouble;
            engine = backend;
        }
        recovery::Shell::Options options;
        // Points the shell at this test's own temporary folder, which also holds the scanned disk
        // image and exported files.
        options.dataFolder = m_data.path();
        options.language = language;
        options.backend = engine;
        // Only counts calls; the recovery test reads `opened` to see whether the folder would have
        // been shown.
        options.openFolder = [this] { ++opened; };
        // A fake appearance source keeps the look independent of the desktop the test runs on.
        options.makeAppearance = [] {
            return std::make_unique<recovery::Appearance>(std::make_unique<recovery::FakeAppearanceSource>());
        };
        // accountBase is empty except in the help tests, which pass the loopback server's /api/
        // address; the machine id is fixed so requests do not depend on the host.
        options.makeAccount = [accountBase] {
            recovery::services::AccountOptions account;
            account.baseAddress = accountBase;
            account.machineId = [] { return QByteArray("machine-under-test"); };
            return std::make_unique<recovery::services::AccountService>(std::move(account));
        };
        // Any message box counts as a failure: the pages under test must report through their own
        // labels and dialogs.
        options.message = [](const QString& text, bool) { ADD_FAILURE() << "message box: " << text.toStdString(); };
        options.configureController = [this](recovery::RecoveryController& controller) {
            // The four callbacks answer the controller's dialogs from the fixture's members, read
            // at call time, so a test can set image, destination or scanState just before the
            // action that asks. The fourth also counts its calls in stateChoices.
            controller.setDialogs({[this] { return image; }, [this] { return destination; }, [] { return QUrl(); },
                                   [this] { ++stateChoices; return scanState; }});
        };
        shell = std::make_unique<recovery::Shell>(std::move(options));
        // A start that does not reach kRunning ends the test here, before any window pointer is
        // used.
        ASSERT_EQ(shell->start(), recovery::Shell::kRunning);
        window = shell->window();
        controller = shell->controller();
        preferences = shell->preferences();
        // Waits for the window to be shown before resizing, so the size request applies to a
        // visible window.
        ASSERT_TRUE(waitUntil([this] { return window->isExposed(); }));
        // 1366 x 768 is the size every test starts from and that the layout tests compare against.
        resize(1366, 768);
    }

    void resize(int width, int height)
    {
        // Clearing the minimum size first lets narrow widths such as 800 px take effect instead of
        // being clamped by the window's own minimum.
        window->setMinimumSize(QSize(0, 0));
        window->resize(width, height);
        // Waits until the window reports exactly the requested size, then lets the layout follow
        // it (the settings grid changes its column count on width).
        ASSERT_TRUE(waitUntil([&] { return window->width() == width && window->height() == height; }));
        settle();
    }
    // Lets queued events, bindings and layouts run; tests call it after each step that changes QML
    // state.
    void settle() { testsupport::settle(30); }

    QQuickItem* show(int pageNumber)
    {
        // The controller owns the page number; the page itself is the item of the "pageLoader"
        // Loader.
        controller->setPage(pageNumber);
        settle();
        // `current` is cleared before the lookup so find() does not search the page being left
        // while the loader swaps items.
        current = nullptr;
        QQuickItem* loader = item("pageLoader");
        // Null when no loader is found (item() has already added a failure) or when the loader has
        // no item yet.
        current = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        return current;
    }

    // Every object below `root` by object and by item children, the window's
    // overlay included (popups put their items there).
    QList<QObject*> everything(QObject* root = nullptr) const
    {
        QList<QObject*> found;
        const std::function<void(QObject*)> collect = [&](QObject* object) {
            // The visited check matters because an item is often both an object child and a visual
            // child of its parent; without it every such item would be listed and walked twice.
            if (!object || found.contains(object))
                return;
            found.append(object);
            for (QObject* child : object->children())
                collect(child);
            if (auto* item = qobject_cast<QQuickItem*>(object))
                for (QQuickItem* child : item->childItems())
                    collect(child);
        };
        if (root) {
            collect(root);
        } else {
            // With no root both the window and the content item's parent are walked; a null parent
            // is skipped by the first check in collect.
            collect(window);
            collect(window->contentItem()->parentItem());
        }
        return found;
    }
    QList<QQuickItem*> all(const char* name, QObject* root = nullptr) const
    {
        QList<QQuickItem*> items;
        for (QObject* object : everything(root))
            if (object->objectName() == QLatin1String(name))
                if (auto* item = qobject_cast<QQuickItem*>(object))
                    items.append(item);
        // Sorted top to bottom, then left to right, with y rounded so items on one row that differ
        // by a fraction of a pixel still order by x. For example y 100.4 and y 100.0 both round to
        // 100, so the left one comes first.
        std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
            return qRound(pa.y()) < qRound(pb.y()) || (qRound(pa.y()) == qRound(pb.y()) && pa.x() < pb.x());
        });
        return items;
    }
    // In the page shown first (a page just left may not be gone yet), then
    // anywhere in the window.
    QObject* find(const char* name) const
    {
        const auto search = [&](QObject* root) -> QObject* {
            for (QObject* object : everything(root))
                if (object->objectName() == QLatin1String(name))
                    return object;
            return nullptr;
        };
        // `current` is a QPointer, so a page that has already been destroyed yields null here and
        // only the whole-window search runs.
        QObject* found = current ? search(current) : nullptr;
        if (!found)
            found = search(nullptr);
        // Adds a failure naming the missing object and returns null; callers that check with
        // ASSERT_TRUE stop there.
        if (!found)
            ADD_FAILURE() << "no " << name;
        return found;
    }
    QQuickItem* item(const char* name) const { return qobject_cast<QQuickItem*>(find(name)); }
    // Empty when nothing carries the name; find() then reports the failure.
    QString text(const char* name) const { return find(name) ? find(name)->property("text").toString() : QString(); }

    // Emits the button's clicked signal without any pointer event, so neither visibility nor the
    // enabled state is checked here; tests check isEnabled separately where it matters.
    static void press(QObject* button) { QMetaObject::invokeMethod(button, "clicked"); }
    // A check box toggled as the space bar toggles it.
    void toggle(QQuickItem* box)
    {
        ASSERT_TRUE(box);
        // The box must hold the active focus for the key press to reach it.
        box->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Space);
        settle();
    }
    // The standard button of the open dialog `dialog` (1: OK, 0: Cancel) clicked.
    void answer(QObject* dialog, bool ok)
    {
        // The dialog must already be open; after the click it is expected to have closed.
        ASSERT_TRUE(dialog && dialog->property("visible").toBool());
        // The dialog's footer is the button box that is asked for its standard button.
        QObject* box = dialog->property("footer").value<QObject*>();
        QObject* button = nullptr;
        // QPlatformDialogHelper::Ok and ::Cancel.
        const int which = ok ? 0x00000400 : 0x00400000;
        // The button is looked up by its standard role rather than by text, so the same call works
        // in every interface language.
        QMetaObject::invokeMethod(box, "standardButton", QGenericReturnArgument("QQuickAbstractButton*", &button),
                                  QGenericArgument("QPlatformDialogHelper::StandardButton", &which));
        ASSERT_TRUE(button);
        press(button);
        settle();
        EXPECT_FALSE(dialog->property("visible").toBool());
    }

    void screenshot(const QString& name)
    {
        settle();
        // A null image ends the step before anything is saved.
        const QImage picture = window->grabWindow();
        ASSERT_FALSE(picture.isNull());
        const QString folder = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts/preference-pages");
        QDir().mkpath(folder);
        // Files are named page-language-width, for example settings-en_US-800.png.
        EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }
    // The page at 1366x768 and 800 px wide, in Chinese and in English.
    void screenshots(int pageNumber, const QString& name, const std::function<void()>& prepare = {})
    {
        // Four captures per call: two languages times two widths.
        for (const char* language : {"zh_CN", "en_US"}) {
            shell->languages()->setSelected(QLatin1String(language));
            for (const int width : {1366, 800}) {
                resize(width, 768);
                // show() runs after each language and size change, so prepare and find act on the
                // page as it stands afterwards.
                show(pageNumber);
                if (prepare)
                    prepare();
                screenshot(QStringLiteral("%1-%2-%3").arg(name, QLatin1String(language)).arg(width));
            }
        }
        // Chinese and 1366 px are restored so later steps of the test see the state start() left.
        shell->languages()->setSelected(QStringLiteral("zh_CN"));
        resize(1366, 768);
    }

    void fromWorker(std::function<void(BackendDouble*)> body)
    {
        bool done = false;
        // The body runs on the double's worker thread, as the real engine's signals would, and the
        // second callback marks completion on the main thread; the wait below blocks until then.
        backend->onWorkerThenMain(std::move(body), [&done] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        settle();
    }
    // A finished scan of the double with three photos: one history row.
    void scanned()
    {
        // A 4096-byte file of zeros is enough for setImage to accept a real local file; its
        // contents are never scanned.
        const QString path = m_data.path() + QStringLiteral("/disk.img");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
        file.close();
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(path)));
        controller->startScan();
        // Three files and a successful finish are emitted from the worker, which leaves exactly
        // one history row once the controller has handled them.
        fromWorker([](BackendDouble* b) {
            recovery::FileBatch batch;
            for (int i = 0; i < 3; ++i)
                batch.append(testsupport::foundFile(i, QStringLiteral("DCIM"), QStringLiteral("p%1.jpg").arg(i), 100));
            emit b->filesFound(batch);
            emit b->scanFinished(true, false, QString::fromUtf8("扫描完成"));
        });
        // "complete" proves the finish signal reached the controller before the test goes on.
        ASSERT_EQ(controller->state(), QStringLiteral("complete"));
    }

    // Per-test temporary folder: the shell's data folder, the fake disk image, copies of the
    // fixture and the exported feedback files.
    QTemporaryDir m_data;
    std::unique_ptr<testsupport::ScopedStorage> storage;
    BackendDouble* backend = nullptr;
    std::unique_ptr<recovery::Shell> shell;
    QQuickWindow* window = nullptr;
    // A QPointer, so it turns null when the loader destroys the page item.
    QPointer<QQuickItem> current;
    recovery::RecoveryController* controller = nullptr;
    recovery::services::ClientSettings* preferences = nullptr;
    QUrl image;
    QUrl destination;
    QUrl scanState;
    // Number of times the controller asked for a scan-state file.
    int stateChoices = 0;
    // Number of times the shell asked to open the output folder.
    int opened = 0;
};

const QRegularExpression& cjk()
{
    // Built once and shared; one character from any of the three code-point ranges is a match,
    // which the Western-language checks treat as untranslated text.
    static const QRegularExpression expression(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ac00}-\\x{d7af}]"));
    return expression;
}

// Settings ---------------------------------------------------------------------

TEST_F(PreferencePagesTest, SettingsControlsWriteThroughToTheStoreAndFollowIt)
{
    // Chinese interface on the backend double.
    start();
    // Page 8 is expected to be the settings page.
    QQuickItem* page = show(8);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QStringLiteral("settingsPage"));

    // Each check box with its store key and default; toggling must flip both the stored value and
    // the box.
    const struct {
        const char* box;
        const char* key;
        bool initially;
    } boxes[] = {
        {"preserveDirectoriesBox", "preferences/preserveDirectories", true},
        {"openAfterSaveBox", "preferences/openAfterSave", false},
        {"rememberHistoryBox", "preferences/rememberHistory", true},
        {"diagnosticsBox", "preferences/diagnostics", false},
    };
    for (const auto& entry : boxes) {
        QQuickItem* box = item(entry.box);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->property("checked").toBool(), entry.initially) << entry.box;
        toggle(box);
        // Read straight from QSettings, so the write reaches the store at once and not on some
        // later save.
        EXPECT_EQ(QSettings().value(QLatin1String(entry.key)).toBool(), !entry.initially) << entry.box;
        EXPECT_EQ(box->property("checked").toBool(), !entry.initially) << entry.box;
    }

    // Index 0 stands for not skipping existing files and index 1 for skipExisting set to true.
    QQuickItem* conflict = item("conflictSetting");
    EXPECT_EQ(conflict->property("currentIndex").toInt(), 0);
    // Emitting activated mimics a user's choice, so the page's handler writes the store; setting
    // currentIndex alone would bypass it.
    QMetaObject::invokeMethod(conflict, "activated", Q_ARG(int, 1));
    EXPECT_TRUE(QSettings().value(QStringLiteral("preferences/skipExisting")).toBool());
    EXPECT_EQ(conflict->property("currentIndex").toInt(), 1);
    // A change made elsewhere shows at once.
    preferences->setSkipExisting(false);
    EXPECT_EQ(conflict->property("currentIndex").toInt(), 0);

    // In Chinese the platform note names the Linux version.
    EXPECT_TRUE(text("platformNote").startsWith(Q("Linux 版")));

    // The privacy button opens the shared legal dialog with the privacy policy's title.
    press(item("settingsPrivacyButton"));
    settle();
    QObject* legal = find("legalDialog");
    ASSERT_TRUE(legal);
    EXPECT_TRUE(legal->property("visible").toBool());
    EXPECT_EQ(legal->property("title").toString(), Q("Tarkel Orlenvue隐私政策"));
}

TEST_F(PreferencePagesTest, EachConfirmationActsOnOkOnly)
{
    start();
    QQuickItem* page = show(8);
    ASSERT_TRUE(page);
    // One dialog serves every confirmation on the page; only its title and the action behind OK
    // change.
    QObject* dialog = find("settingsConfirmation");

    // Defaults: the cards show them again and the status says so, in the
    // language of the moment.
    preferences->setPreserveDirectories(false);
    // Every preference is first moved off its default so that a restore shows in each control.
    preferences->setSkipExisting(true);
    preferences->setOpenAfterSave(true);
    preferences->setRememberHistory(false);
    preferences->setDiagnosticsEnabled(true);
    press(item("restoreDefaultsButton"));
    EXPECT_EQ(dialog->property("title").toString(), Q("恢复默认设置？"));
    // Cancel leaves the preferences as they are and writes no status.
    answer(dialog, false);
    EXPECT_FALSE(preferences->preserveDirectories());
    EXPECT_TRUE(text("settingsStatus").isEmpty());
    press(item("restoreDefaultsButton"));
    // OK restores the defaults; the controls below follow the store without the page being
    // reloaded.
    answer(dialog, true);
    EXPECT_TRUE(item("preserveDirectoriesBox")->property("checked").toBool());
    EXPECT_EQ(item("conflictSetting")->property("currentIndex").toInt(), 0);
    EXPECT_FALSE(item("openAfterSaveBox")->property("checked").toBool());
    EXPECT_TRUE(item("rememberHistoryBox")->property("checked").toBool());
    EXPECT_FALSE(item("diagnosticsBox")->property("checked").toBool());
    EXPECT_EQ(text("settingsStatus"), Q("已恢复默认设置；账号、扫描记录和恢复文件保持不变"));

    // The language selector switches at once and re-words the status row.
    QQuickItem* selector = item("languageSelector");
    // The selector's indices follow the order of codes(), so the index for a language is its
    // position in that list.
    const int english = shell->languages()->codes().indexOf(QStringLiteral("en_US"));
    EXPECT_EQ(selector->property("currentIndex").toInt(), shell->languages()->codes().indexOf(QStringLiteral("zh_CN")));
    // activated stands for a user's pick; the switch takes effect without a restart.
    QMetaObject::invokeMethod(selector, "activated", Q_ARG(int, english));
    settle();
    EXPECT_EQ(shell->languages()->current(), QStringLiteral("en_US"));
    EXPECT_EQ(text("settingsStatus"), QStringLiteral("Defaults restored. Account, scan history and recovered files are unchanged."));
    EXPECT_EQ(selector->property("currentIndex").toInt(), english);
    // Chinese again, so the remaining text checks match.
    shell->languages()->setSelected(QStringLiteral("zh_CN"));

    // History: with none, nothing to clear and a count of 0.
    EXPECT_FALSE(item("clearHistoryButton")->isEnabled());
    EXPECT_TRUE(text("historyCount").startsWith(Q("当前保留 0 条记录。")));
    // The scan adds one history row and leaves the settings page, so the page is shown again
    // before its count is read.
    scanned();
    show(8);
    EXPECT_TRUE(text("historyCount").startsWith(Q("当前保留 1 条记录。")));
    press(item("clearHistoryButton"));
    EXPECT_EQ(find("settingsConfirmation")->property("title").toString(), Q("清除扫描记录？"));
    // Cancel keeps the row.
    answer(find("settingsConfirmation"), false);
    EXPECT_EQ(controller->history().size(), 1);
    press(item("clearHistoryButton"));
    answer(find("settingsConfirmation"), true);
    EXPECT_EQ(controller->history().size(), 0);
    EXPECT_TRUE(text("historyCount").startsWith(Q("当前保留 0 条记录。")));
    EXPECT_FALSE(item("clearHistoryButton")->isEnabled());

    // Diagnostics: turning them off keeps the log; clearing it takes an OK.
    toggle(item("diagnosticsBox"));
    preferences->recordEvent(QStringLiteral("app.started"));
    const QString size = text("diagnosticsSize");
    EXPECT_TRUE(QRegularExpression(Q("^日志占用：[1-9][0-9]* B$")).match(size).hasMatch()) << size.toStdString();
    // Turning diagnostics off again leaves both the log file and the size text as they were.
    toggle(item("diagnosticsBox"));
    EXPECT_FALSE(preferences->diagnosticsEnabled());
    EXPECT_EQ(text("diagnosticsSize"), size);
    EXPECT_TRUE(QFile::exists(preferences->diagnosticPath()));
    press(item("clearDiagnosticsButton"));
    EXPECT_EQ(find("settingsConfirmation")->property("title").toString(), Q("清除诊断日志？"));
    answer(find("settingsConfirmation"), false);
    EXPECT_TRUE(QFile::exists(preferences->diagnosticPath()));
    press(item("clearDiagnosticsButton"));
    answer(find("settingsConfirmation"), true);
    EXPECT_FALSE(QFile::exists(preferences->diagnosticPath()));
    EXPECT_EQ(text("diagnosticsSize"), Q("日志占用：0 B"));
    EXPECT_EQ(text("settingsStatus"), Q("已清除本地诊断日志，不影响扫描结果和恢复文件"));

    // Cancel changes nothing whatever the confirmation holds.
    page = show(8);
    // An arbitrary confirmation kind opened directly: Cancel must not act on it. openAfterSave is
    // set to true, the reverse of its default, so an unwanted reset would show.
    page->setProperty("confirmation", QStringLiteral("anything"));
    preferences->setOpenAfterSave(true);
    QMetaObject::invokeMethod(find("settingsConfirmation"), "open");
    settle();
    answer(find("settingsConfirmation"), false);
    EXPECT_TRUE(preferences->openAfterSave());
}

TEST_F(PreferencePagesTest, SettingsCardsStandInTwoColumnsAndInOneBelow820Pixels)
{
    start();
    show(8);
    // all() sorts by position, so in two columns cards 0 and 1 share a row and card 2 sits under
    // card 0.
    QList<QQuickItem*> cards = all("settingsCard");
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(item("settingsGrid")->property("columns").toInt(), 2);
    EXPECT_EQ(cards[0]->mapToScene({}).y(), cards[1]->mapToScene({}).y());
    EXPECT_LT(cards[0]->mapToScene({}).x(), cards[1]->mapToScene({}).x());
    EXPECT_EQ(cards[2]->mapToScene({}).x(), cards[0]->mapToScene({}).x());

    // 800 px is below the 820 px threshold, so the grid drops to one column and each card sits
    // below the one before at the same x.
    resize(800, 768);
    show(8);
    cards = all("settingsCard");
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(item("settingsGrid")->property("columns").toInt(), 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(cards[i]->mapToScene({}).x(), cards[0]->mapToScene({}).x());
        EXPECT_GT(cards[i]->mapToScene({}).y(), cards[i - 1]->mapToScene({}).y());
    }
    EXPECT_TRUE(cards[0]->findChildren<QObject*>().size() > 0);

    // History, diagnostics and a reset are set up before the screenshots, so they show one history
    // row and a non-empty log next to the default settings.
    scanned();
    preferences->setDiagnosticsEnabled(true);
    preferences->recordEvent(QStringLiteral("app.started"));
    preferences->resetDefaults();
    screenshots(8, QStringLiteral("settings"));
}

// Help ---------------------------------------------------------------------------

class HelpPageTest : public PreferencePagesTest {
protected:
    void SetUp() override
    {
        // Without the test certificates the HTTPS server cannot run, so these tests are skipped
        // instead of failing.
        PreferencePagesTest::SetUp();
        if (!testsupport::TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << testsupport::TestCertificates::get().error.toStdString();
        // The test certificates are trusted only in this process, so the account service's
        // requests to the loopback server succeed.
        testsupport::TestCertificates::trustInThisProcess();
        ASSERT_TRUE(server.listen());
        // Every feedback POST is answered with 201 and kTicket as its id until a test replaces the
        // route.
        server.route("POST", "/api/v1/feedback", testsupport::Route::json(201, {{"id", kTicket}}));
        // The account service is pointed at the loopback server, and page 7 is expected to be the
        // help page.
        start(QStringLiteral("zh_CN"), nullptr, server.baseUrl() + QStringLiteral("/api/"));
        page = show(7);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->objectName(), QStringLiteral("helpPage"));
    }

    void type(const QString& description)
    {
        // Sets the field's text directly rather than typing keys, then lets the counter and button
        // bindings follow.
        item("feedbackDescription")->setProperty("text", description);
        settle();
    }
    bool enabled(const char* button) { return item(button)->isEnabled(); }
    testsupport::HttpsTestServer server;
    QQuickItem* page = nullptr;
};

TEST_F(HelpPageTest, TheHelpViewHoldsTheFourCardsAndTheButtonsSwitchViews)
{
    // The help view is shown first and its button carries the primary style.
    EXPECT_TRUE(item("helpViewButton")->property("primary").toBool());
    EXPECT_TRUE(item("helpView")->isVisible());
    EXPECT_FALSE(item("feedbackView")->isVisible());
    // Sorted by position, so index 0 is the first question and index 3 the last.
    const QList<QQuickItem*> questions = all("helpQuestion", page);
    ASSERT_EQ(questions.size(), 4);
    EXPECT_EQ(questions[0]->property("text").toString(), Q("如何恢复丢失的数据？"));
    EXPECT_EQ(questions[3]->property("text").toString(), Q("Mac 与 Linux 的使用方式有何不同？"));
    EXPECT_EQ(all("helpAnswer", page).size(), 4);

    press(item("feedbackViewButton"));
    EXPECT_TRUE(page->property("feedbackVisible").toBool());
    EXPECT_TRUE(item("feedbackViewButton")->property("primary").toBool());
    EXPECT_FALSE(item("helpViewButton")->property("primary").toBool());
    EXPECT_FALSE(item("helpView")->isVisible());
    EXPECT_TRUE(item("feedbackView")->isVisible());
    press(item("helpViewButton"));
    EXPECT_FALSE(page->property("feedbackVisible").toBool());

    screenshots(7, QStringLiteral("help"));
    // Runs in each of the four passes: opens the feedback form, fills it and ticks the
    // technical-information box.
    screenshots(7, QStringLiteral("feedback"), [this] {
        press(item("feedbackViewButton"));
        type(QStringLiteral("Photos from the SD card are missing after a format."));
        item("feedbackSystemBox")->setProperty("checked", true);
    });
}

TEST_F(HelpPageTest, TheFormsRulesForBlanksLengthAndTheCounter)
{
    press(item("feedbackViewButton"));
    // The counter's colour with an empty form, taken as the normal colour.
    const QColor muted = item("feedbackCounter")->property("color").value<QColor>();
    // The counter counts every character, whitespace included, while a valid description must be
    // non-blank and at most 6000 characters. For example 5999 'a' plus a space is 6000 characters
    // and valid; one more 'a' gives 6001 and disables all three buttons.
    const struct {
        QString description;
        bool valid;
        const char* counter;
    } cases[] = {
        {QString(), false, "0 / 6000 字符"},
        {QStringLiteral(" \n\t "), false, "4 / 6000 字符"},
        {QString(5999, QLatin1Char('a')) + QLatin1Char(' '), true, "6000 / 6000 字符"},
        {QString(6000, QLatin1Char('a')) + QLatin1Char(' '), false, "6001 / 6000 字符"},
    };
    for (const auto& c : cases) {
        type(c.description);
        for (const char* button : {"submitFeedbackButton", "copyFeedbackButton", "exportFeedbackButton"})
            EXPECT_EQ(enabled(button), c.valid) << button << " " << c.counter;
        EXPECT_EQ(text("feedbackCounter"), Q(c.counter));
        const QColor colour = item("feedbackCounter")->property("color").value<QColor>();
        // The counter changes colour only above the limit, not for a blank text.
        EXPECT_EQ(colour != muted, c.description.size() > 6000) << c.counter;
    }
}

TEST_F(HelpPageTest, CopyAndExportCarryTheTechnicalBlockOnlyWhenTicked)
{
    press(item("feedbackViewButton"));
    type(QStringLiteral("  lost photos \n"));
    // The technical block stays hidden until its box is ticked.
    EXPECT_FALSE(item("feedbackSystemInfo")->isVisible());
    QObject* exportDialog = find("feedbackExportDialog");
    ASSERT_TRUE(exportDialog);
    const QString folder = m_data.path();

    testsupport::FakePrivilegeSystem system;
    // Under root the exported file is expected to be owned by the first id given to beRootFor,
    // which is checked below.
    if (::geteuid() == 0)
        system.beRootFor(4321, 4322);
    // The fake privilege system is installed for the rest of this test only.
    testsupport::ScopedPrivilegeSystem installed(system);

    // Two passes: without and then with the technical block, each exported to its own file.
    for (const bool withSystem : {false, true}) {
        if (withSystem) {
            toggle(item("feedbackSystemBox"));
            EXPECT_TRUE(item("feedbackSystemInfo")->isVisible());
            // The block ends with the interface language written with a hyphen.
            EXPECT_TRUE(text("feedbackSystemInfo").endsWith(QStringLiteral("\nLanguage: zh-CN")));
            // The block names the interface language of the moment.
            shell->languages()->setSelected(QStringLiteral("en_US"));
            EXPECT_TRUE(text("feedbackSystemInfo").endsWith(QStringLiteral("\nLanguage: en-US")));
            shell->languages()->setSelected(QStringLiteral("zh_CN"));
        }
        // The description is trimmed: "  lost photos \n" becomes "lost photos" under the content
        // heading, and the technical heading and block follow only when ticked.
        QString expected = Q("反馈内容\n\nlost photos");
        if (withSystem)
            expected += Q("\n\n技术信息\n") + text("feedbackSystemInfo");
        EXPECT_EQ(page->property("feedbackText").toString(), expected);

        press(item("copyFeedbackButton"));
        EXPECT_EQ(page->property("outcome").toString(), QStringLiteral("copied"));
        // Copy puts exactly the composed text on the clipboard and reports that nothing was sent.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
        EXPECT_EQ(text("feedbackResult"), Q("已复制到剪贴板，未发送"));

        // A cancelled export leaves the outcome alone.
        press(item("exportFeedbackButton"));
        settle();
        EXPECT_TRUE(exportDialog->property("visible").toBool());
        QMetaObject::invokeMethod(exportDialog, "reject");
        settle();
        EXPECT_EQ(page->property("outcome").toString(), QStringLiteral("copied"));

        const QString path = folder + (withSystem ? QStringLiteral("/with.txt") : QStringLiteral("/without.txt"));
        // The target is set on the dialog before it opens, so accepting writes there.
        exportDialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
        press(item("exportFeedbackButton"));
        settle();
        QMetaObject::invokeMethod(exportDialog, "accept");
        settle();
        // Only an accepted export changes the outcome to "saved".
        EXPECT_EQ(page->property("outcome").toString(), QStringLiteral("saved"));
        EXPECT_EQ(text("feedbackResult"), Q("已导出本地文本，未发送"));
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(written.readAll()), expected);
        if (::geteuid() == 0) {
            // Checked only under root, where the owner can be set to another user.
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_EQ(st.st_uid, 4321u);
        }
    }
}

TEST_F(HelpPageTest, ASubmissionShowsItsTicketALimitAndTypingClearsIt)
{
    press(item("feedbackViewButton"));
    type(QStringLiteral("lost photos"));
    ASSERT_TRUE(enabled("submitFeedbackButton"));
    press(item("submitFeedbackButton"));
    // The request is asynchronous, so the test waits for the outcome rather than reading it at
    // once.
    ASSERT_TRUE(waitUntil([this] { return page->property("outcome").toString() == QLatin1String("submitted"); }));
    EXPECT_EQ(text("feedbackResult"), Q("反馈已提交，编号：") + kTicket);
    ASSERT_EQ(server.requests().size(), 1);
    // Exactly one request, carrying the description as its message.
    EXPECT_EQ(server.requests()[0].json().value(QStringLiteral("message")).toString(), QStringLiteral("lost photos"));
    // The form keeps the description after a submission.
    EXPECT_EQ(text("feedbackDescription"), QStringLiteral("lost photos"));

    // Any edit clears the outcome and puts the result label back to its placeholder text.
    type(QStringLiteral("lost photos, again"));
    EXPECT_EQ(page->property("outcome").toString(), QString());
    EXPECT_EQ(text("feedbackResult"), Q("提交后将显示真实反馈编号。"));

    // Busy while the answer is on its way: the form waits, then says "limited".
    testsupport::Route limited = testsupport::Route::json(429, {});
    // The reply is held back so the busy state can be checked right after the press.
    limited.delayMs = 400;
    server.route("POST", "/api/v1/feedback", limited);
    press(item("submitFeedbackButton"));
    EXPECT_EQ(text("submitFeedbackButton"), Q("正在提交…"));
    EXPECT_FALSE(enabled("submitFeedbackButton"));
    // While the request is pending, the description and the technical box are disabled along with
    // the button.
    EXPECT_FALSE(enabled("feedbackDescription"));
    EXPECT_FALSE(enabled("feedbackSystemBox"));
    ASSERT_TRUE(waitUntil([this] { return page->property("outcome").toString() == QLatin1String("limited"); }));
    EXPECT_EQ(text("feedbackResult"), Q("提交过于频繁，请稍后再试"));
    EXPECT_EQ(text("submitFeedbackButton"), Q("提交反馈"));
    // The counter is in its normal colour here, so a different colour means the result is shown as
    // an error.
    EXPECT_NE(item("feedbackResult")->property("color").value<QColor>(),
              item("feedbackCounter")->property("color").value<QColor>());
}

// History ----------------------------------------------------------------------

// The real engine scans the committed FAT32 image through the controller.
class HistoryRoadTest : public PreferencePagesTest {
protected:
    void SetUp() override
    {
        // The gzip fixture is unpacked once; an empty path means it could not be found or
        // unpacked.
        PreferencePagesTest::SetUp();
        fixture = QString::fromStdString(testsupport::unpackedFixture("tests/engine/scanners/fixtures/fat32.img.gz"));
        ASSERT_FALSE(fixture.isEmpty());
        // The device list is shared process-wide, so it is cleared before and after each test.
        BCDeviceEnum::GetInstance()->Clear();
    }
    void TearDown() override
    {
        // The parent's TearDown runs first, so the shell and engine are gone before the device
        // list is cleared.
        PreferencePagesTest::TearDown();
        BCDeviceEnum::GetInstance()->Clear();
    }
    void startWithEngine()
    {
        engine = new testsupport::TestEngine;
        // The engine goes to start() in place of the backend double.
        start(QStringLiteral("zh_CN"), engine);
    }
    void scan(const QString& path)
    {
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(path)));
        controller->startScan();
        // A real scan can take long, so the wait allows up to two minutes.
        ASSERT_TRUE(waitUntil([this] { return !controller->busy(); }, 120000));
        // On failure the controller's phase text is printed to show where the scan stopped.
        ASSERT_EQ(controller->state(), QStringLiteral("complete")) << controller->phase().toStdString();
        settle();
    }

    QString fixture;
    testsupport::TestEngine* engine = nullptr;
};

TEST_F(HistoryRoadTest, AFinishedScanShowsOnPageSixAndFollowsTheLanguage)
{
    // Diagnostics are switched on in the store before start, so the start-up event is logged too.
    QSettings().setValue(QStringLiteral("preferences/diagnostics"), true);
    startWithEngine();
    scan(fixture);
    const int count = controller->files()->count();
    ASSERT_GT(count, 0);
    // A start and a finished scan: two lines in the diagnostic log.
    QFile log(preferences->diagnosticPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Two lines, each ending in a newline; the split leaves an empty third element.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" app.started 1.0.3")) << lines[0].constData();
    EXPECT_TRUE(lines[1].endsWith(" scan.completed 1.0.3")) << lines[1].constData();
    EXPECT_TRUE(lines[2].isEmpty());

    // Page 6 is expected to be the history page, with one row for the one scan.
    QQuickItem* page = show(6);
    ASSERT_TRUE(page);
    QList<QQuickItem*> names = all("historyName", page);
    ASSERT_EQ(names.size(), 1);
    const QString date = controller->history().value(0).toMap().value(QStringLiteral("date")).toString();
    // The row's name is the image's file name and the date stored in the history entry, joined by
    // the separator.
    EXPECT_EQ(names[0]->property("text").toString(), QFileInfo(fixture).fileName() + Q("   ·   ") + date);
    const QString phase = controller->phase();
    // The status is the controller's phase and the file count, joined the same way.
    EXPECT_EQ(all("historyStatus", page)[0]->property("text").toString(),
              phase + Q("   ·   ") + QString::number(count) + Q(" 个文件"));
    screenshots(6, QStringLiteral("history"));

    shell->languages()->setSelected(QStringLiteral("en_US"));
    settle();
    const QString english = all("historyStatus", page)[0]->property("text").toString();
    // In English the count reads as "files" and no East Asian character remains.
    EXPECT_TRUE(english.endsWith(Q("   ·   ") + QString::number(count) + QStringLiteral(" files"))) << english.toStdString();
    EXPECT_FALSE(english.contains(cjk())) << english.toStdString();
    shell->languages()->setSelected(QStringLiteral("zh_CN"));

    // With the history off a finished scan adds no row.
    preferences->setRememberHistory(false);
    // The controller goes back to the recovery page before the second scan.
    controller->returnToRecovery();
    scan(fixture);
    EXPECT_EQ(controller->history().size(), 1);
    page = show(6);
    // The page still shows only the row from the first scan.
    EXPECT_EQ(all("historyName", page).size(), 1);
}

TEST_F(HistoryRoadTest, AScanStateLoadsThroughTheDialogAndALongNameIsElided)
{
    // An image under a 200-character name.
    const QString longName = QStringLiteral("A") + QString(194, QLatin1Char('x')) + QStringLiteral("Z.img");
    ASSERT_EQ(longName.size(), 200);
    const QString copy = m_data.path() + QLatin1Char('/') + longName;
    ASSERT_TRUE(QFile::copy(fixture, copy));
    startWithEngine();
    scan(copy);

    const QString state = m_data.path() + QStringLiteral("/fat32.tklscan");
    // The state is written asynchronously; the test waits until the controller is no longer busy
    // with it.
    ASSERT_TRUE(controller->saveScanStateTo(QUrl::fromLocalFile(state)));
    ASSERT_TRUE(waitUntil([this] { return !controller->scanStateBusy(); }));
    settle();
    QObject* message = find("scanStateDialog");
    // The save may leave a message open; it is closed so it does not cover the page.
    if (message && message->property("visible").toBool())
        QMetaObject::invokeMethod(message, "close");
    ASSERT_TRUE(QFile::exists(state));

    resize(800, 768);
    QQuickItem* page = show(6);
    ASSERT_TRUE(page);
    QQuickItem* line = all("historyName", page).value(0);
    ASSERT_TRUE(line);
    // At 800 px the long name is shortened in the middle and stays within the window's right edge.
    EXPECT_EQ(line->property("elide").toInt(), int(Qt::ElideMiddle));
    EXPECT_TRUE(line->property("truncated").toBool());
    EXPECT_LE(line->mapRectToScene(QRectF(0, 0, line->width(), line->height())).right(), 800);

    // The page's button asks the controller's dialog, which loads the state.
    scanState = QUrl::fromLocalFile(state);
    const int filesBefore = controller->files()->count();
    press(item("loadScanStateButton"));
    // The button asks the controller's dialog exactly once.
    EXPECT_EQ(stateChoices, 1);
    ASSERT_TRUE(waitUntil([this] { return !controller->scanStateLoading() && !controller->busy(); }));
    settle();
    // Loading the state lands on page 3 with the same number of files the scan had found.
    EXPECT_EQ(controller->page(), 3);
    EXPECT_EQ(controller->files()->count(), filesBefore);
}

// Recovery ---------------------------------------------------------------------

TEST_F(HistoryRoadTest, TheFolderOpensAfterARecoveryThatSavedAFileOnly)
{
    // openAfterSave is switched on in the store before start.
    QSettings().setValue(QStringLiteral("preferences/openAfterSave"), true);
    const QString copy = m_data.path() + QStringLiteral("/card.img");
    ASSERT_TRUE(QFile::copy(fixture, copy));
    startWithEngine();
    scan(copy);
    QTemporaryDir out;
    const auto recoverFirst = [&] {
        // Exactly one file, the first, is selected before each recovery.
        controller->files()->selectAll(false);
        controller->files()->toggle(controller->files()->fileAt(0).id);
        ASSERT_TRUE(controller->requestRecovery());
        controller->setDestination(QUrl::fromLocalFile(out.path()));
        controller->recover(true, false);
        // Recovery gets up to a minute to reach the "recovered" state.
        ASSERT_TRUE(waitUntil([this] { return controller->state() == QLatin1String("recovered"); }, 60000));
        settle();
    };
    recoverFirst();
    EXPECT_EQ(controller->success(), 1);
    // One saved file opens the folder once.
    EXPECT_EQ(opened, 1);

    // The image emptied under the scan: the file cannot be read, nothing is
    // saved and nothing opened.
    ASSERT_TRUE(QFile::resize(copy, 0));
    // The controller is taken back to page 3 before the second recovery.
    controller->setPage(3);
    recoverFirst();
    EXPECT_EQ(controller->success(), 0);
    // No file was saved, so the folder is not opened again and the count stays at 1.
    EXPECT_EQ(opened, 1);
}

// Texts --------------------------------------------------------------------------

TEST_F(PreferencePagesTest, NoChineseOrOtherPlatformInTheWesternLanguages)
{
    start();
    // One scan, so the history page has a row with text to check.
    scanned();
    // Names that belong to another platform must not show up on the Linux pages in any language.
    const QRegularExpression otherPlatform(QStringLiteral("Windows|UAC|EXE|DPAPI"));
    for (const char* code : {"en_US", "de_DE", "fr_FR", "it_IT", "es_ES"}) {
        shell->languages()->setSelected(QLatin1String(code));
        for (const int pageNumber : {6, 7, 8, 10}) {
            // The feedback pass applies to page 7 only; the other pages are checked once.
            for (const bool feedbackView : {false, true}) {
                QQuickItem* page = show(pageNumber);
                ASSERT_TRUE(page);
                if (feedbackView) {
                    if (pageNumber != 7)
                        continue;
                    page->setProperty("feedbackVisible", true);
                    settle();
                }
                int texts = 0;
                for (QObject* object : everything(page)) {
                    auto* item = qobject_cast<QQuickItem*>(object);
                    // Only visible items count, since hidden views may hold texts that are never
                    // shown.
                    if (!item || !item->isVisible())
                        continue;
                    for (const char* property : {"text", "placeholderText"}) {
                        const QString value = object->property(property).toString();
                        if (value.isEmpty())
                            continue;
                        ++texts;
                        // Each failure names the language, the page and the offending text.
                        EXPECT_FALSE(value.contains(cjk())) << code << " page " << pageNumber << ": " << value.toStdString();
                        EXPECT_FALSE(value.contains(otherPlatform)) << code << " page " << pageNumber << ": " << value.toStdString();
                    }
                }
                // More than five texts are required, so an empty or unloaded page cannot pass by
                // having nothing to check.
                EXPECT_GT(texts, 5) << code << " page " << pageNumber;
            }
        }
    }
    shell->languages()->setSelected(QStringLiteral("zh_CN"));
    // Chinese is restored before the about page is captured in both languages and both widths.
    screenshots(10, QStringLiteral("about"));
}

} // namespace
