// The run of the Qt Quick test executables: GoogleTest inside a
// QApplication, set up the way the application sets itself up before it
// shows a text (controls style, font substitutions), with a private settings
// and data folder, and with every QML warning failing the running test.
// QmlTestMain.cpp is the usual main; XvfbTestMain.cpp runs it on an X server.

#include "QmlTestRun.h"

#include "app/DataOnlyNetwork.h"
#include "platform/FontSubstitutes.h"

#include <QApplication>
#include <QByteArray>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QtMessageHandler previousHandler = nullptr;

// Warnings of Qt's own modules (the platform plugin, fonts) say nothing about
// our documents and code; the rest fail the test: the QML engine's messages
// (its load and binding errors, console.warn) and our own qWarning calls.
bool failsTest(QtMsgType type, const QMessageLogContext& context)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return false;
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray("default");
    return !category.startsWith("qt.") || category.startsWith("qt.qml");
}

// Qt's own platform layers, uncategorised: the offscreen platform has no
// window manager to pass size limits to, and Qt Multimedia's device list says
// so when the machine runs no sound server (the preview plays without one).
// The engine's network access refusing a remote address that markup in a
// file's data asked for is the protection at work, not a fault of a document.
bool qtPlatformNotice(const QString& message)
{
    return message == QLatin1String("This plugin does not support propagateSizeHints()")
        || message == QLatin1String("PulseAudioService: pa_context_connect() failed")
        || message.contains(QLatin1String(recovery::kNetworkRefused));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (failsTest(type, context) && !qtPlatformNotice(message) && testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "warning: " << message.toStdString();
}

} // namespace

int testsupport::runQmlTests(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, data and caches of the run stay in a folder of its own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());

    // The software scene graph renders and grabs the same on offscreen and
    // on a display.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    // Qt chooses the scene graph's adaptation the first time it is asked, and
    // without a lock; an Image that loads asynchronously asks from the image
    // reader's thread. The harness creates a document before the window it
    // shows it in, so that thread can ask first while this one creates the
    // window, and the window then misses the software adaptation and goes for
    // OpenGL, which a machine without a GPU cannot give (an abort). A window
    // made here settles the choice on this thread before any document loads.
    {
        QQuickWindow settleTheAdaptation;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
    platform::installFontSubstitutes();
    previousHandler = qInstallMessageHandler(messageHandler);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
