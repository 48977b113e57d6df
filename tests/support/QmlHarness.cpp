/*
 * Sets up a QQmlEngine with the data-only network factory and the qrc module path, and loads
 * documents that the harness owns. Each load deletes the previous document. A Window root becomes
 * the window, and an Item root is parented into one harness window that is created once and
 * reused. waitForFrame and screenshot act on that window. waitUntil runs the event loop for them.
 */
#include "tests/support/QmlHarness.h"

#include "app/DataOnlyNetwork.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace testsupport {

QmlHarness::QmlHarness()
    : m_networkFactory(std::make_unique<recovery::DataOnlyNetworkFactory>()), m_engine(std::make_unique<QQmlEngine>())
{
    // The engine only holds the factory's pointer. The destructor resets the engine explicitly,
    // before the factory member is destroyed.
    m_engine->setNetworkAccessManagerFactory(m_networkFactory.get());
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QmlHarness::~QmlHarness()
{
    // The document goes before its window and the window before the engine.
    delete m_root.data();
    m_ownWindow.reset();
    m_engine.reset();
}

void QmlHarness::setContextProperty(const QString& name, QObject* object)
{
    m_engine->rootContext()->setContextProperty(name, object);
}

void QmlHarness::setContextProperty(const QString& name, const QVariant& value)
{
    m_engine->rootContext()->setContextProperty(name, value);
}

QObject* QmlHarness::load(const QString& url, const QVariantMap& properties)
{
    QQmlComponent component(m_engine.get(), QUrl(url));
    if (component.isLoading()) {
        // A component still loading is waited for with waitUntil's default of 5 seconds; if it is
        // still loading after that, the isReady check fails the test.
        waitUntil([&component] { return !component.isLoading(); });
    }
    if (!component.isReady()) {
        ADD_FAILURE() << "cannot load " << url.toStdString() << ": " << component.errorString().toStdString();
        return nullptr;
    }
    QObject* root = component.createWithInitialProperties(properties, m_engine->rootContext());
    if (!root) {
        ADD_FAILURE() << "cannot create " << url.toStdString() << ": " << component.errorString().toStdString();
        return nullptr;
    }
    // Stops the QML engine's garbage collection from deleting the root; the harness deletes it
    // through m_root on the next load and in the destructor.
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    delete m_root.data();
    m_root = root;
    if (auto* window = qobject_cast<QQuickWindow*>(root)) {
        m_window = window;
    } else if (auto* item = qobject_cast<QQuickItem*>(root)) {
        if (!m_ownWindow)
            m_ownWindow = std::make_unique<QQuickWindow>();
        item->setParentItem(m_ownWindow->contentItem());
        // An item without a size of its own gets 640 by 480; one declared 300 wide and 0 high
        // gives a 300 by 480 window.
        const int width = item->width() > 0 ? int(item->width()) : 640;
        const int height = item->height() > 0 ? int(item->height()) : 480;
        m_ownWindow->resize(width, height);
        m_window = m_ownWindow.get();
    } else {
        m_window = nullptr;
    }
    return root;
}

bool QmlHarness::waitForFrame()
{
    if (!m_window)
        return false;
    bool swapped = false;
    // Connected before show and update, so a frame swapped during either one is still counted.
    const QMetaObject::Connection connection =
        QObject::connect(m_window, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
    if (!m_window->isVisible())
        m_window->show();
    m_window->update();
    const bool result = waitUntil([&swapped] { return swapped; });
    // The lambda refers to a local by reference, so it must be disconnected before the function
    // returns.
    QObject::disconnect(connection);
    return result;
}

QString QmlHarness::screenshot(const QString& name)
{
    if (!m_window)
        return QString();
    const QImage image = m_window->grabWindow();
    if (image.isNull())
        return QString();
    const QString path = artifactFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    return image.save(path) ? path : QString();
}

QString QmlHarness::artifactFolder()
{
    const QString path = QStringLiteral(ORLENVUE_BINARY_DIR "/test-artifacts");
    QDir().mkpath(path);
    return path;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Each pass runs events for at most 10 ms, so the deadline is checked about that often; a
        // condition already true at the start returns true even with a timeout of 0.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace testsupport
