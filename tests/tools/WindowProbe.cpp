// liborlenvue-window-probe.so: what a test reads of the real orlenvue
// executable's window without changing the executable. Loaded with
// LD_PRELOAD, it waits for the main window and goes through it as a user
// does, by the controller's calls the pages make: chooses the scenario of
// deleted files, which lists the devices, and waits for the list; with
// ORLENVUE_WINDOW_PROBE_DESTINATION set, it also scans the image file
// ORLENVUE_WINDOW_PROBE_IMAGE, selects every file found and recovers them
// into that folder (made first), answering the image and folder choosers as
// a user does.
// It writes one JSON object to the file named by ORLENVUE_WINDOW_PROBE_REPORT:
// "rows" (the device rows the page got), "titles" and "details" (the texts
// the page shows for them), "uid" (whom the process ran as), and after a
// recovery "found", "success", "failed" and "errors". Then it ends the event
// loop, so that the process goes through its own teardown. A step that does
// not end within two minutes ends the process with status 3. Built with the
// tests, never installed.

#include "tests/support/FileDialogAnswers.h"
#include "tests/support/WindowItems.h"

#include <QCoreApplication>
#include <QDir>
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
#include <memory>

#include <unistd.h>

namespace {

void fail(const std::string& why)
{
    std::fprintf(stderr, "window probe: %s\n", why.c_str());
    std::_Exit(3);
}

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

class Probe {
public:
    void start() { next(&Probe::waitForWindow); }

private:
    using Step = void (Probe::*)();

    // Runs `step` again every 100 ms until it moves on.
    void next(Step step)
    {
        m_step = step;
        m_since.start();
        QTimer::singleShot(0, qApp, [this] { run(); });
    }
    void run()
    {
        if (m_since.elapsed() > 120000)
            fail("a step did not end in two minutes; the state is \"" +
                 (m_controller ? state().toStdString() : std::string("no window")) + '"');
        const Step step = m_step;
        (this->*step)();
        if (m_step == step)
            QTimer::singleShot(100, qApp, [this] { run(); });
    }
    QString state() const { return m_controller->property("state").toString(); }

    void waitForWindow()
    {
        m_window = mainWindow();
        m_controller = m_window ? controllerOf(m_window) : nullptr;
        if (!m_controller)
            return;
        QMetaObject::invokeMethod(m_controller, "selectScenario", Q_ARG(int, 1));
        next(&Probe::waitForList);
    }
    void waitForList()
    {
        const QVariantList rows = m_controller->property("devices").toList();
        if (state() != QLatin1String("idle") || rows.isEmpty() ||
            testsupport::visibleItems(m_window, QStringLiteral("diskRowDetail")).size() != rows.size())
            return;
        m_report.insert(QStringLiteral("rows"), QJsonArray::fromVariantList(rows));
        m_report.insert(QStringLiteral("titles"), texts(m_window, "diskRowTitle"));
        m_report.insert(QStringLiteral("details"), texts(m_window, "diskRowDetail"));
        m_report.insert(QStringLiteral("uid"), int(getuid()));
        m_destination = qEnvironmentVariable("ORLENVUE_WINDOW_PROBE_DESTINATION");
        if (m_destination.isEmpty())
            return finish();
        // The image through the image chooser.
        m_answers = std::make_unique<testsupport::FileDialogAnswers>(fail);
        m_answers->next(qEnvironmentVariable("ORLENVUE_WINDOW_PROBE_IMAGE"));
        QMetaObject::invokeMethod(m_controller, "chooseImage");
        if (!m_controller->property("sourceIsImage").toBool())
            fail("the image was not chosen");
        QMetaObject::invokeMethod(m_controller, "startScan");
        next(&Probe::waitForScan);
    }
    void waitForScan()
    {
        if (state() == QLatin1String("error"))
            fail("the scan failed: " + m_controller->property("error").toString().toStdString());
        if (state() != QLatin1String("complete"))
            return;
        auto* files = m_controller->property("files").value<QObject*>();
        QMetaObject::invokeMethod(files, "selectAll", Q_ARG(bool, true));
        m_report.insert(QStringLiteral("found"), files->property("selectedCount").toInt());
        bool requested = false;
        QMetaObject::invokeMethod(m_controller, "requestRecovery", Q_RETURN_ARG(bool, requested));
        if (!requested || !QDir().mkpath(m_destination))
            fail("the recovery could not be asked for");
        m_answers->next(m_destination);
        // The chooser runs its own event loop until it is answered.
        QMetaObject::invokeMethod(m_controller, "chooseDestination");
        if (m_controller->property("destination").toString() != m_destination)
            fail("the destination was not chosen");
        QMetaObject::invokeMethod(m_controller, "recover", Q_ARG(bool, true), Q_ARG(bool, false));
        next(&Probe::waitForRecovery);
    }
    void waitForRecovery()
    {
        if (state() != QLatin1String("recovered"))
            return;
        m_report.insert(QStringLiteral("success"), m_controller->property("success").toInt());
        m_report.insert(QStringLiteral("failed"), m_controller->property("failed").toInt());
        m_report.insert(QStringLiteral("errors"),
                        QJsonArray::fromStringList(m_controller->property("recoveryErrors").toStringList()));
        finish();
    }
    void finish()
    {
        QFile out(qEnvironmentVariable("ORLENVUE_WINDOW_PROBE_REPORT"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(QJsonDocument(m_report).toJson()) < 0)
            fail("the report could not be written");
        out.close();
        m_step = nullptr;
        QCoreApplication::quit();
    }

    Step m_step = nullptr;
    QElapsedTimer m_since;
    QQuickWindow* m_window = nullptr;
    QObject* m_controller = nullptr;
    QString m_destination;
    std::unique_ptr<testsupport::FileDialogAnswers> m_answers;
    QJsonObject m_report;
};

void start()
{
    if (qEnvironmentVariableIsEmpty("ORLENVUE_WINDOW_PROBE_REPORT"))
        return;
    static Probe probe;
    QTimer::singleShot(0, qApp, [] { probe.start(); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
