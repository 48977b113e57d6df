// The results page at the size of a large disk: 500,000 found files, the
// real page in a 1366 x 768 window over the real controller, whose scan
// backend is the tests' double delivering the files from its worker thread.
//
// For the thumbnail grid, the details list and the preview view's film strip
// (when the page has one): the live delegates and the longest frame while the
// view is wheel-scrolled notch by notch and while it is flicked, a frame being
// the time from the input event (or the previous frame) to the swap of the
// next one. For the search: the time from the last key typed into the search
// field to the first frame of the new list, split into the debounce (last key
// to the start of the filter), the filter itself and the frame.
//
// Targets: at most about 200 live delegates, no frame over 50 ms, a search
// under 300 ms (of which the debounce takes 180).
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (xvfb-run with
// QT_QPA_PLATFORM=xcb for a real X server); the scene graph renders in
// software on the GUI thread, as the application's does on machines without
// a GPU.

#include "app/Appearance.h"
#include "app/ContrastIconProvider.h"
#include "app/DataOnlyNetwork.h"
#include "app/LanguageManager.h"
#include "backend/RecoveryController.h"
#include "platform/DeviceMap.h"
#include "platform/FakeAppearanceSource.h"
#include "tests/backend/BackendDouble.h"
#include "tests/support/ScopedStorage.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

constexpr int kFiles = 500000;
constexpr int kBatch = 5000;
constexpr int kNotches = 80;

bool runUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Found files of a camera card and a user's folders: photos, videos and
// recordings with the names their makers give them, 50 files a folder.
recovery::FileBatch batchOf(std::mt19937& random, int first, int count)
{
    static const char* const makers[][3] = {
        {"IMG_", "jpg", "DCIM/100CANON"},   {"DSC_", "JPG", "DCIM/101NIKON"},    {"VID_", "mp4", "DCIM/Camera"},
        {"PXL_", "jpg", "Pictures/Phone"},  {"REC_", "m4a", "Music/Recordings"}, {"MOV_", "mov", "Videos/Trips"},
        {"Screenshot_", "png", "Pictures/Screenshots"},
    };
    recovery::FileBatch batch;
    batch.reserve(count);
    for (int id = first; id < first + count; ++id) {
        const auto& maker = makers[random() % 7];
        recovery::RecoveredFile file;
        file.id = id;
        file.name = QString::fromLatin1(maker[0]) + QString::number(20190000 + random() % 60000) + QLatin1Char('_')
                    + QString::number(id) + QLatin1Char('.') + QString::fromLatin1(maker[1]);
        file.extension = QString::fromLatin1(maker[1]).toLower();
        file.category = recovery::categoryFor(file.extension);
        file.path = QString::fromLatin1(maker[2]) + QStringLiteral("/part%1").arg(id / 50 % 400);
        file.modified = QStringLiteral("2021-%1-%2").arg(1 + random() % 12).arg(1 + random() % 28);
        file.bytes = 20000 + random() % 8000000;
        file.deleted = random() % 4 == 0;
        batch.append(file);
    }
    return batch;
}

QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

int countItems(QQuickItem* root, const QString& name)
{
    int count = root->objectName() == name ? 1 : 0;
    for (QQuickItem* child : root->childItems())
        count += countItems(child, name);
    return count;
}

class Bench {
public:
    Bench(QQuickWindow& window, QQuickItem& page) : m_window(window), m_page(page)
    {
        QObject::connect(&window, &QQuickWindow::frameSwapped, [this] {
            m_swapped = true;
            m_lastSwap = m_clock.nsecsElapsed();
        });
        m_clock.start();
    }

    // Waits for the next swapped frame; the time since `from` in ms.
    double nextFrame(qint64 from)
    {
        m_swapped = false;
        m_window.update();
        runUntil([this] { return m_swapped; }, 10000);
        return double(m_lastSwap - from) / 1e6;
    }
    qint64 now() const { return m_clock.nsecsElapsed(); }

    struct Figures {
        double wheelMs = 0, flickMs = 0;
        int delegates = 0;
    };

    // Notches of the wheel over `view`, then a flick of it, counting `delegate`
    // items under it.
    Figures scroll(QQuickItem* view, const QString& delegate, bool horizontal)
    {
        Figures figures;
        nextFrame(now());
        const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        for (int notch = 0; notch < kNotches; ++notch) {
            const qint64 start = now();
            QWheelEvent event(at, m_window.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&m_window, &event);
            figures.wheelMs = std::max(figures.wheelMs, nextFrame(start));
            figures.delegates = std::max(figures.delegates, countItems(view, delegate));
        }
        for (const double velocity : {-4000.0, 4000.0, -2500.0}) {
            qint64 previous = now();
            QMetaObject::invokeMethod(view, "flick", Q_ARG(qreal, horizontal ? velocity : 0.0),
                                      Q_ARG(qreal, horizontal ? 0.0 : velocity));
            int frames = 0;
            do {
                figures.flickMs = std::max(figures.flickMs, nextFrame(previous));
                previous = m_lastSwap;
                figures.delegates = std::max(figures.delegates, countItems(view, delegate));
            } while (view->property("moving").toBool() && ++frames < 2000);
        }
        return figures;
    }

    struct Search {
        double debounceMs = 0, filterMs = 0, frameMs = 0;
        int rows = 0;
    };

    // Types `keys` into the search field 40 ms apart and follows the last.
    Search search(QQuickItem* field, QObject* results, const QString& keys)
    {
        Search figures;
        field->forceActiveFocus();
        qint64 lastKey = 0, filterStart = 0, filterEnd = 0;
        QMetaObject::Connection started = QObject::connect(
            qobject_cast<QAbstractItemModel*>(results), &QAbstractItemModel::modelAboutToBeReset,
            [&] { filterStart = now(); });
        QMetaObject::Connection ended = QObject::connect(qobject_cast<QAbstractItemModel*>(results),
                                                         &QAbstractItemModel::modelReset, [&] { filterEnd = now(); });
        for (const QChar key : keys) {
            lastKey = now();
            // Qt's key codes of printable Latin-1 keys are their upper-case codes.
            const int code = key.toUpper().unicode();
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(key));
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(key));
            QCoreApplication::sendEvent(&m_window, &press);
            QCoreApplication::sendEvent(&m_window, &release);
            const qint64 until = now() + 40000000;
            runUntil([&] { return now() >= until; });
        }
        runUntil([&] { return filterEnd != 0; }, 10000);
        m_swapped = false;
        runUntil([this] { return m_swapped; }, 10000);
        figures.debounceMs = double(filterStart - lastKey) / 1e6;
        figures.filterMs = double(filterEnd - filterStart) / 1e6;
        figures.frameMs = double(m_lastSwap - filterEnd) / 1e6;
        figures.rows = results->property("count").toInt();
        QObject::disconnect(started);
        QObject::disconnect(ended);
        return figures;
    }

private:
    QQuickWindow& m_window;
    QQuickItem& m_page;
    QElapsedTimer m_clock;
    bool m_swapped = false;
    qint64 m_lastSwap = 0;
};

void print(const char* view, const Bench::Figures& f)
{
    std::printf("%-12s live delegates %4d (target <= ~200)   longest frame: wheel %6.1f ms, flick %6.1f ms "
                "(target <= 50 ms)\n",
                view, f.delegates, f.wheelMs, f.flickMs);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QSG_RENDER_LOOP", "basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    testsupport::ScopedStorage storage(std::make_shared<platform::DeviceMap>());
    auto* backend = new testsupport::BackendDouble;
    recovery::RecoveryController controller(backend);
    const QString image = settings.filePath(QStringLiteral("disk.img"));
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QByteArray(4096, '\0'));
    }
    if (!controller.setImage(QUrl::fromLocalFile(image)))
        return 1;
    controller.startScan();

    QElapsedTimer loading;
    loading.start();
    std::mt19937 random(20261215);
    for (int first = 0; first < kFiles; first += kBatch) {
        const recovery::FileBatch batch = batchOf(random, first, kBatch);
        backend->onWorker([backend, batch] { emit backend->filesFound(batch); });
    }
    backend->onWorker([backend] { emit backend->scanFinished(true, false, QStringLiteral("done")); });
    if (!runUntil([&] { return controller.files()->count() == kFiles && !controller.scanning(); }, 600000)) {
        std::fprintf(stderr, "the files did not arrive\n");
        return 1;
    }
    std::printf("%d files delivered in %.1f s\n", kFiles, loading.elapsed() / 1000.0);

    recovery::Appearance appearance(std::make_unique<recovery::FakeAppearanceSource>());
    recovery::LanguageManager languages(nullptr, QStringLiteral("zh_CN"));
    recovery::DataOnlyNetworkAccessManagerFactory network;
    QQmlEngine engine;
    engine.setNetworkAccessManagerFactory(&network);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
    languages.attachEngine(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("appearance"), &appearance);
    engine.rootContext()->setContextProperty(QStringLiteral("i18n"), &languages);
    engine.rootContext()->setContextProperty(QStringLiteral("recovery"), &controller);

    QQuickWindow window;
    window.resize(1366, 768);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/ResultsPage.qml")));
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"width", 1366}, {"height", 768}}, engine.rootContext())));
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    page->setParentItem(window.contentItem());
    window.show();
    window.requestActivate();
    Bench bench(window, *page);
    bench.nextFrame(bench.now());

    QQuickItem* grid = findItem(page.get(), QStringLiteral("thumbnailGrid"));
    print("grid", bench.scroll(grid, QStringLiteral("thumbnailCell"), false));

    page->setProperty("viewMode", 1);
    bench.nextFrame(bench.now());
    QQuickItem* list = findItem(page.get(), QStringLiteral("detailsList"));
    print("list", bench.scroll(list, QStringLiteral("detailRow"), false));

    page->setProperty("viewMode", 2);
    bench.nextFrame(bench.now());
    if (QQuickItem* strip = findItem(page.get(), QStringLiteral("previewStrip"))) {
        // Any delegate of the strip: the children of its content item.
        QQuickItem* content = strip->property("contentItem").value<QQuickItem*>();
        const QString card = content && !content->childItems().isEmpty() ? content->childItems().first()->objectName()
                                                                          : QString();
        print("strip", bench.scroll(strip, card, true));
    } else {
        std::printf("%-12s not on this page yet\n", "strip");
    }

    page->setProperty("viewMode", 0);
    bench.nextFrame(bench.now());
    QQuickItem* field = findItem(page.get(), QStringLiteral("fileSearch"));
    QObject* results = controller.results();
    // A first query over all files, one that narrows it, one that widens
    // again and one that matches nothing.
    for (const QString& query : {QStringLiteral("IMG"), QStringLiteral("_2019"), QString(), QStringLiteral("zz")}) {
        if (query.isEmpty()) {
            // Back to every file.
            field->setProperty("text", QString());
            QMetaObject::invokeMethod(results, "search", Q_ARG(QString, QString()));
            bench.nextFrame(bench.now());
            continue;
        }
        const Bench::Search s = bench.search(field, results, query);
        std::printf("search %-8s %7d rows   debounce %6.1f ms + filter %6.1f ms + frame %6.1f ms = %6.1f ms "
                    "(target < 300 ms)\n",
                    qPrintable(QStringLiteral("\"%1\"").arg(field->property("text").toString())), s.rows,
                    s.debounceMs, s.filterMs, s.frameMs, s.debounceMs + s.filterMs + s.frameMs);
    }
    page.reset();
    return 0;
}
