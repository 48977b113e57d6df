// liborlenvue-window-probe.so: what a test reads of the real orlenvue
// executable's window without changing the executable. Loaded with
// LD_PRELOAD, it waits for the main window, chooses the scenario that lists
// the devices as a click on its card does, waits for the list, and writes one
// JSON object to the file named by ORLENVUE_WINDOW_PROBE_REPORT: "rows" (the
// device rows the page got), "titles" and "details" (the texts the page shows
// for them) and "uid" (whom the process ran as). Then it ends the event loop,
// so that the process goes through its own teardown. A window or a list that
// does not come within a minute ends the process with status 3. Built with
// the tests, never installed.

#include "tests/support/WindowItems.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

QQuickWindow* mainWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window);
            quick && quick->objectName() == QLatin1String("mainWindow") && quick->isExposed())
            return quick;
    return nullptr;
}

QObject* controllerOf(QQuickWindow* window)
{
    QQmlContext* context = QQmlEngine::contextForObject(window);
    return context ? context->contextProperty(QStringLiteral("recovery")).value<QObject*>() : nullptr;
}

QJsonArray texts(QQuickWindow* window, const char* name)
{
    QJsonArray out;
    for (QQuickItem* item : testsupport::visibleItems(window, QLatin1String(name)))
        out.append(item->property("text").toString());
    return out;
}

void fail(const char* why)
{
    std::fprintf(stderr, "window probe: %s\n", why);
    std::_Exit(3);
}

void probe()
{
    static QElapsedTimer since;
    static bool chosen = false;
    if (!since.isValid())
        since.start();
    if (since.elapsed() > 60000)
        fail(chosen ? "the device list did not come" : "no main window with a controller");
    QQuickWindow* window = mainWindow();
    QObject* controller = window ? controllerOf(window) : nullptr;
    if (!controller) {
        QTimer::singleShot(100, qApp, probe);
        return;
    }
    if (!chosen) {
        chosen = true;
        QMetaObject::invokeMethod(controller, "selectScenario", Q_ARG(int, 1));
        QTimer::singleShot(100, qApp, probe);
        return;
    }
    const QVariantList rows = controller->property("devices").toList();
    if (controller->property("state").toString() != QLatin1String("idle") || rows.isEmpty() ||
        testsupport::visibleItems(window, QStringLiteral("diskRowDetail")).size() != rows.size()) {
        QTimer::singleShot(100, qApp, probe);
        return;
    }
    QJsonObject report;
    report.insert(QStringLiteral("rows"), QJsonArray::fromVariantList(rows));
    report.insert(QStringLiteral("titles"), texts(window, "diskRowTitle"));
    report.insert(QStringLiteral("details"), texts(window, "diskRowDetail"));
    report.insert(QStringLiteral("uid"), int(getuid()));
    QFile out(qEnvironmentVariable("ORLENVUE_WINDOW_PROBE_REPORT"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(QJsonDocument(report).toJson()) < 0)
        fail("the report could not be written");
    out.close();
    QCoreApplication::quit();
}

void start()
{
    if (qEnvironmentVariableIsEmpty("ORLENVUE_WINDOW_PROBE_REPORT"))
        return;
    QTimer::singleShot(0, qApp, probe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
