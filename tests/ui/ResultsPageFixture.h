/*
 * Test fixture that runs the results page over a live recovery controller whose backend is a
 * BackendDouble, and drives the page as a user would. SetUp builds storage, clears settings,
 * creates the controller, appearance and language objects, and registers them in a QML harness as
 * context properties. open() then loads the page into the harness window. Scan events are emitted
 * on the double's worker thread through fromWorker(), which waits until the main thread has run
 * its queued work, so tests can assert right after startScan(), found(), progress() or finish().
 * Lookups walk the visual item tree, and click() sends a real mouse click at an item's centre.
 */
#pragma once

// The results page as the user meets it: the real document in a real engine
// over the real controller, whose scan backend is the double that delivers
// batches from its worker thread. Clicks go through QTest into the window.

#include "app/Appearance.h"
#include "app/ContrastIconProvider.h"
#include "app/LanguageManager.h"
#include "platform/FakeAppearanceSource.h"
#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/Fixture.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/RecoveredFiles.h"
#include "tests/support/ScopedStorage.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace resultspage {

using namespace testsupport;
using recovery::FileBatch;

// Resource URL of the page document that open() loads into the harness.
inline const QString kPage = QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/ResultsPage.qml");

// Files arrive from the double on its worker thread, queued to the
// controller as from the real backend. The controller tests' fixture cannot
// be shared here: its waiting helper clashes with the QML harness's.
class ResultsPageTest : public ::testing::Test {
public:
    // Builds the objects in dependency order: storage, then the controller over the double, then
    // the harness. The harness gets the image provider and all three context properties before
    // open() loads a page that refers to them.
    void SetUp() override
    {
        storage = std::make_unique<ScopedStorage>(std::make_shared<platform::DeviceMap>());
        // Wipes stored settings so that a view state saved by an earlier test cannot reach this
        // one.
        QSettings().clear();
        // Only a raw pointer is kept here; it is handed to the controller, and the fixture never
        // deletes it itself.
        backend = new BackendDouble;
        controller = std::make_unique<recovery::RecoveryController>(backend);
        // Each of the four dialog callbacks answers with an empty QUrl.
        controller->setDialogs({[] { return QUrl(); }, [] { return QUrl(); }, [] { return QUrl(); },
                                [] { return QUrl(); }});
        appearance = std::make_unique<recovery::Appearance>(std::make_unique<recovery::FakeAppearanceSource>());
        // The language is zh_CN, which is why the labels and titles the tests expect are Chinese
        // strings.
        i18n = std::make_unique<recovery::LanguageManager>(nullptr, QStringLiteral("zh_CN"));
        harness = std::make_unique<QmlHarness>();
        harness->engine().addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
        i18n->attachEngine(&harness->engine());
        harness->setContextProperty(QStringLiteral("appearance"), appearance.get());
        harness->setContextProperty(QStringLiteral("i18n"), i18n.get());
        harness->setContextProperty(QStringLiteral("recovery"), controller.get());
    }
    // The harness, and with it the loaded page, goes first, before the controller that the page
    // reaches through its recovery context property.
    void TearDown() override
    {
        harness.reset();
        controller.reset();
    }

    // Runs body on the double's worker thread, so signals emitted there reach main-thread objects
    // as queued calls, as they would from the real backend. After body returns, a queued call to
    // qApp is posted behind those deliveries. waitUntil spins until that call has set done, so the
    // emitted signals have been handled before this returns.
    void fromWorker(std::function<void(BackendDouble*)> body)
    {
        bool done = false;
        BackendDouble* b = backend;
        b->onWorker([b, body = std::move(body), &done] {
            body(b);
            QMetaObject::invokeMethod(qApp, [&done] { done = true; }, Qt::QueuedConnection);
        });
        // An ASSERT in a helper only returns from the helper; the calling test goes on after the
        // recorded failure.
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // Writes a 4096-byte image of zeros, hands it to the controller and starts a scan. The
    // controller must report scanning before any batch is sent.
    void startScan()
    {
        // A folder of this test's own: ctest runs the tests side by side.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = std::string(info->test_suite_name()) + "." + info->name();
        // The directory comes from scratchDirectory with the key
        // ResultsPage.image.ResultsPageTest.<test name>, and the image is disk.img inside it.
        const QString path = QString::fromStdString(scratchDirectory("ResultsPage.image." + test)) + "/disk.img";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
        file.close();
        ASSERT_TRUE(controller->setImage(QUrl::fromLocalFile(path)));
        controller->startScan();
        ASSERT_EQ(controller->state(), QStringLiteral("scanning"));
    }
    // Delivers one batch as a filesFound signal from the worker thread.
    void found(const FileBatch& batch)
    {
        fromWorker([batch](BackendDouble* b) { emit b->filesFound(batch); });
    }
    // Ends the scan from the worker; the defaults report a successful, uncancelled scan with the
    // message done.
    void finish(bool ok = true, bool cancelled = false, const QString& message = QStringLiteral("done"))
    {
        fromWorker([=](BackendDouble* b) { emit b->scanFinished(ok, cancelled, message); });
    }
    // Runs a whole scan in one step for tests that only need results: start, one batch, then a
    // normal finish.
    void scanned(const FileBatch& files)
    {
        startScan();
        found(files);
        finish();
    }

    // Loads the page at the given size and keeps it in page, which the lookups below use as their
    // default root. An earlier page is only replaced in the field, not deleted here.
    QQuickItem* open(int width = 1300, int height = 800)
    {
        page = qobject_cast<QQuickItem*>(harness->load(kPage, {{"width", width}, {"height", height}}));
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Finds the first item named name under root, or under page if root is null. findChild covers
    // the object tree. If that misses and the root is an item, a depth-first walk over visual
    // children follows, which also reaches list delegates. A miss records a failure but still
    // returns null.
    template <typename T = QQuickItem>
    T* named(const char* name, QObject* root = nullptr)
    {
        T* found = (root ? root : page)->findChild<T*>(QLatin1String(name));
        if (!found && qobject_cast<QQuickItem*>(root ? root : page)) {
            const std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
                if (item->objectName() == QLatin1String(name))
                    return item;
                for (QQuickItem* child : item->childItems()) {
                    if (QQuickItem* hit = walk(child))
                        return hit;
                }
                return nullptr;
            };
            // The walk returns the first match in pre-order; qobject_cast yields null if that item
            // is not a T.
            found = qobject_cast<T*>(walk(qobject_cast<QQuickItem*>(root ? root : page)));
        }
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Items named `name` that are shown, top to bottom.
    QList<QQuickItem*> shown(const char* name, QObject* root = nullptr)
    {
        // Layouts and lists place their items at the next frame.
        EXPECT_TRUE(harness->waitForFrame());
        // Walked by visual parent: list delegates have no object parent.
        QList<QQuickItem*> items;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // Hidden items and items laid out with zero height are left out as not shown.
            if (item->objectName() == QLatin1String(name) && item->isVisible() && item->height() > 0)
                items.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(qobject_cast<QQuickItem*>(root ? root : page));
        // Items are ordered by the scene y of their top-left corner. std::sort is not stable, so
        // items at equal y come back in no fixed order.
        std::sort(items.begin(), items.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        return items;
    }
    // Every text item under root that shows a "<" shows it as plain text.
    static void expectPlainTextUnder(QQuickItem* root)
    {
        // Only items that have a textFormat property are checked; all other items are just
        // descended into.
        const QVariant format = root->property("textFormat");
        if (format.isValid() && root->property("text").toString().contains('<')) {
            EXPECT_EQ(format.toInt(), 0) << root->objectName().toStdString(); // Text.PlainText
        }
        for (QQuickItem* child : root->childItems())
            expectPlainTextUnder(child);
    }
    // Null-safe: a missing item, already reported by named, yields an invalid QVariant instead of
    // a crash.
    QVariant prop(QObject* item, const char* name) { return item ? item->property(name) : QVariant(); }
    QString text(const char* name) { return prop(named(name), "text").toString(); }
    QVariant pageProp(const char* name) { return page->property(name); }

    // Sends a real left click at the item's centre, so whatever covers that point in the window
    // receives it. The item must exist and be visible.
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        // Layouts place what has just been shown at the next frame.
        ASSERT_TRUE(harness->waitForFrame());
        // For example, a 100×20 item whose top-left is at scene (40, 300) is clicked at (90, 310).
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(harness->window(), Qt::LeftButton, {}, at);
        // Lets the work posted by the click run before the caller checks state.
        QCoreApplication::processEvents();
    }

    // Invokes a page function with zero, one or two QVariant arguments, chosen by which arguments
    // are valid. An invalid QVariant therefore cannot be passed: call(f, QVariant()) calls f with
    // no arguments. If the call fails, the result stays an invalid QVariant.
    QVariant call(const char* function, const QVariant& a = {}, const QVariant& b = {})
    {
        QVariant result;
        if (!b.isValid() && !a.isValid())
            QMetaObject::invokeMethod(page, function, Q_RETURN_ARG(QVariant, result));
        else if (!b.isValid())
            QMetaObject::invokeMethod(page, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
        else
            QMetaObject::invokeMethod(page, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                      Q_ARG(QVariant, b));
        return result;
    }

    // The navigation rows of the folder list as "path" (from their box), top to bottom.
    QStringList folderRows()
    {
        // Rows whose pooled property is true are left out; the rest give their value, in screen
        // order from shown().
        QStringList paths;
        for (QQuickItem* row : shown("folderRow")) {
            if (!row->property("pooled").toBool())
                paths << row->property("value").toString();
        }
        return paths;
    }
    // Returns the first non-pooled row with exactly this path; a miss fails the test and returns
    // null.
    QQuickItem* folderRow(const QString& path)
    {
        for (QQuickItem* row : shown("folderRow")) {
            if (!row->property("pooled").toBool() && row->property("value").toString() == path)
                return row;
        }
        ADD_FAILURE() << "no row " << path.toStdString();
        return nullptr;
    }
    // Pushes pending folder changes out of the folder model, then runs posted events so the list
    // receives them.
    void flushFolders() { controller->folders()->flush(); QCoreApplication::processEvents(); }
    // Emits progress from the worker with the given fraction and phase text; the third argument is
    // always 0.
    void progress(double fraction, const QString& phase = QStringLiteral("scanning"))
    {
        fromWorker([=](BackendDouble* b) { emit b->progress(fraction, phase, 0); });
    }

    // Makes perFolder files in each folder, with ids counted up from firstId across all folders,
    // each named f<id>.jpg. For example, filesIn({"a","b"}, 2) gives ids 0 and 1 in a and ids 2
    // and 3 in b. A later batch passes firstId to avoid the ids already used.
    static FileBatch filesIn(const QStringList& folders, int perFolder = 1, int firstId = 0)
    {
        FileBatch batch;
        int id = firstId;
        for (const QString& folder : folders) {
            for (int i = 0; i < perFolder; ++i, ++id)
                batch.append(foundFile(id, folder, QStringLiteral("f%1.jpg").arg(id)));
        }
        return batch;
    }

    std::unique_ptr<ScopedStorage> storage;
    BackendDouble* backend = nullptr;
    std::unique_ptr<recovery::RecoveryController> controller;
    std::unique_ptr<recovery::Appearance> appearance;
    std::unique_ptr<recovery::LanguageManager> i18n;
    std::unique_ptr<QmlHarness> harness;
    // The page last loaded by open(); null until then, and the helpers that default to it
    // dereference it.
    QQuickItem* page = nullptr;
};

} // namespace resultspage
