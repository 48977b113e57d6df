// The results page at the size of a large disk, under Xvfb: the real window
// started through the start-up's wiring, its controller over the backend
// double, 500,000 found files from FileMaker and one folder holding 20,000
// folders below it. While the folder list is scrolled from top to bottom and
// that folder is collapsed and expanded again, it reports the live folder
// rows (target: at most about 200) and the longest frame, from a change to
// the frame that shows it (target: none over 50 ms).
//
//   results_tree_bench [steps]      (scroll steps, default 200)

#include "app/Appearance.h"
#include "app/Shell.h"
#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/FileMaker.h"
#include "tests/support/ScopedStorage.h"
#include "tests/support/WindowItems.h"
#include "tests/support/XServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kFiles = 500000;
constexpr int kDeepFolders = 20000;
constexpr int kBatch = 256;

// Polls `condition`, handing each round up to 10 ms of events, and returns false once more than
// `timeoutMs` has passed; with a condition that is never true it serves as a plain pause that
// keeps the event loop running.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs `change` and returns the milliseconds until the window has shown a
// frame after it.
double frameAfter(QQuickWindow* window, const std::function<void()>& change)
{
    // The flag is a local captured by reference, so the connection must be gone before returning.
    // The timer starts before `change`, so the figure covers the change's own work as well as the
    // render. If no frame swaps within 10 s, the wait gives up and about 10000 ms is returned.
    bool swapped = false;
    const QMetaObject::Connection connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; }, Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    change();
    window->requestUpdate();
    waitUntil([&] { return swapped; }, 10000);
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Counts objects named folderRow whose `pooled` property is false, so delegates held back for
// reuse are left out; an object without that property reads as false and is counted.
int liveFolderRows(QQuickWindow* window)
{
    int rows = 0;
    for (QObject* object : testsupport::windowObjects(window))
        rows += object->objectName() == QLatin1String("folderRow") && !object->property("pooled").toBool();
    return rows;
}

// Returns the first object with this name cast to an item, or null if there is none or it is not
// an item.
QQuickItem* named(QQuickWindow* window, const char* name)
{
    for (QObject* object : testsupport::windowObjects(window))
        if (object->objectName() == QLatin1String(name))
            return qobject_cast<QQuickItem*>(object);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument makes atoi return 0, which std::max raises to one step.
    const int steps = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    testsupport::XServer x(1920, 1080);
    if (!x.running()) {
        std::fprintf(stderr, "Xvfb is not available\n");
        return 1;
    }
    // These variables must be set before QApplication exists, so that the xcb platform connects to
    // the Xvfb display.
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    // The graphics API must be chosen before any window is created, which the shell does later in
    // `start`.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    testsupport::ScopedStorage storage(std::make_shared<platform::DeviceMap>());

    auto* backend = new testsupport::BackendDouble;
    recovery::Shell::Options options;
    options.dataFolder = home.path() + QStringLiteral("/data");
    options.language = QStringLiteral("zh_CN");
    options.backend = backend;
    options.makeAppearance = [] {
        return std::make_unique<recovery::Appearance>(std::make_unique<recovery::FakeAppearanceSource>());
    };
    options.message = [](const QString& text, bool) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
    recovery::Shell shell(std::move(options));
    if (shell.start() != recovery::Shell::kRunning)
        return 1;
    QQuickWindow* window = shell.window();
    recovery::RecoveryController* controller = shell.controller();
    // Until the window is exposed no frames are rendered, and every later measurement waits on
    // frameSwapped.
    if (!waitUntil([&] { return window->isExposed(); }))
        return 1;

    const QString image = home.path() + QStringLiteral("/disk.img");
    QFile file(image);
    // A 4096-byte image of zeros; a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(4096, '\0')) != 4096)
        return 1;
    file.close();
    if (!controller->setImage(QUrl::fromLocalFile(image)))
        return 1;
    controller->startScan();

    // The files come from the worker as a scan delivers them.
    testsupport::FileMaker maker;
    int delivered = 0;
    // 520,000 ids in batches of 256 make 2032 batches, the last holding 64 files.
    for (int id = 0; id < kFiles + kDeepFolders; id += kBatch) {
        recovery::FileBatch batch;
        for (int i = id; i < std::min(id + kBatch, kFiles + kDeepFolders); ++i) {
            if (i < kFiles) {
                batch.append(maker.make(i));
            } else {
                recovery::RecoveredFile deep = maker.make(i);
                // Each deep file gets a folder of its own: i = 500250 gives "Archive/002/00250",
                // so 200 middle folders of 100 folders each sit under Archive.
                deep.path = QStringLiteral("Archive/%1/%2").arg((i - kFiles) / 100, 3, 10, QLatin1Char('0'))
                                .arg(i - kFiles, 5, 10, QLatin1Char('0'));
                batch.append(deep);
            }
        }
        backend->onWorker([backend, batch] { emit backend->filesFound(batch); });
        delivered += batch.size();
    }
    backend->onWorker([backend] { emit backend->scanFinished(true, false, QStringLiteral("done")); });
    // The wait allows ten minutes for every batch to be delivered and for the state to reach
    // complete.
    if (!waitUntil([&] { return controller->state() == QLatin1String("complete"); }, 600000)) {
        std::fprintf(stderr, "the scan did not end\n");
        return 1;
    }
    // Flushing pushes any pending folder updates; the half-second pause lets the view settle
    // before it is measured.
    controller->folders()->flush();
    waitUntil([] { return false; }, 500);

    QQuickItem* list = named(window, "folderList");
    QObject* page = named(window, "resultsPage");
    if (!list || !page) {
        std::fprintf(stderr, "no results page\n");
        return 1;
    }
    std::printf("files %d, folder rows %d\n", delivered, controller->navigation()->rowCount());

    // A wheel turn moves the list by three rows; dragging the scroll bar
    // jumps it across the whole list.
    int mostRows = liveFolderRows(window);
    double longestWheel = 0;
    for (int step = 1; step <= steps; ++step) {
        // Positions are absolute: step 10 sets contentY to 1050, and 200 steps end at 21000.
        const double y = step * 105.0;
        longestWheel = std::max(longestWheel, frameAfter(window, [&] { list->setProperty("contentY", y); }));
        mostRows = std::max(mostRows, liveFolderRows(window));
    }
    double longestJump = 0;
    // The farthest scroll position, clamped at 0; the 50 jumps go in equal fifths of a fiftieth of
    // it each, and the last one lands on the end.
    const double end = std::max(0.0, list->property("contentHeight").toDouble() - list->height());
    for (int step = 1; step <= 50; ++step) {
        const double y = end * step / 50;
        longestJump = std::max(longestJump, frameAfter(window, [&] { list->setProperty("contentY", y); }));
        mostRows = std::max(mostRows, liveFolderRows(window));
    }
    // Returning to the top before the toggles makes the archive folder's rows render near the
    // view.
    list->setProperty("contentY", 0);
    waitUntil([] { return false; }, 200);

    QString archive;
    QAbstractItemModel* folders = controller->navigation();
    // QHash::key returns 0 when no role is named path, so the lookup then reads role 0 instead.
    const int pathRole = folders->roleNames().key("path");
    // Takes the first row whose path is Archive or ends in /Archive; if none matches, `archive`
    // stays empty and toggleFolder receives an empty string.
    for (int row = 0; row < folders->rowCount() && archive.isEmpty(); ++row) {
        const QString path = folders->index(row, 0).data(pathRole).toString();
        if (path.endsWith(QLatin1String("/Archive")) || path == QLatin1String("Archive"))
            archive = path;
    }
    double collapse = 0;
    double expand = 0;
    // Each round calls toggleFolder twice; the first call of a round is recorded as the collapse
    // and the second as the expand. Each figure keeps the longest of the three rounds.
    for (int round = 0; round < 3; ++round) {
        collapse = std::max(collapse, frameAfter(window, [&] {
                                QMetaObject::invokeMethod(page, "toggleFolder", Q_ARG(QVariant, archive));
                            }));
        mostRows = std::max(mostRows, liveFolderRows(window));
        expand = std::max(expand, frameAfter(window, [&] {
                              QMetaObject::invokeMethod(page, "toggleFolder", Q_ARG(QVariant, archive));
                          }));
        mostRows = std::max(mostRows, liveFolderRows(window));
    }
    std::printf("folder %s\n", qPrintable(archive));
    std::printf("live folder rows, most: %d (target about 200 at most)\n", mostRows);
    std::printf("longest frame scrolling the folder list by wheel turns: %.1f ms, by scroll-bar jumps: %.1f ms "
                "(target 50 ms)\n",
                longestWheel, longestJump);
    std::printf("longest frame collapsing the folder: %.1f ms, expanding it: %.1f ms (target 50 ms)\n", collapse,
                expand);
    return 0;
}
