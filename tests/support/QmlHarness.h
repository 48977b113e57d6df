#pragma once

// What every Qt Quick test uses: a QQmlEngine set up as the application sets
// up its own (module import path, Basic controls style, the font
// substitutions, the network factory that loads only data addresses),
// documents loaded by their qrc address with context
// properties, and screenshots under the build tree's test-artifacts/.
//
// The executable's main is QmlTestMain.cpp: a QApplication on the offscreen
// platform (unless QT_QPA_PLATFORM says otherwise) with the software scene
// graph, settings in a private folder, and a message handler under which any
// QML warning, or any warning of our own code, fails the running test.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQmlNetworkAccessManagerFactory;

namespace testsupport {

class QmlHarness {
public:
    QmlHarness();
    ~QmlHarness();

    QQmlEngine& engine() { return *m_engine; }

    // A property of the engine's root context, as the start-up publishes the
    // application's objects.
    void setContextProperty(const QString& name, QObject* object);
    void setContextProperty(const QString& name, const QVariant& value);

    // Creates the document at url ("qrc:/qt/qml/Tarkel/Orlenvue/qml/X.qml")
    // with the given initial properties; a load or creation error fails the
    // test and gives null. The object belongs to the harness. An Item is put
    // into a window of the harness, sized to the item, so that it renders.
    QObject* load(const QString& url, const QVariantMap& properties = {});

    // The window that shows the last loaded document (the document itself
    // when it is a Window), or null.
    QQuickWindow* window() const { return m_window; }

    // Lets the event loop run until the window has rendered a frame; false
    // after a timeout.
    bool waitForFrame();

    // Saves a picture of the window as test-artifacts/<name>.png in the build
    // tree and returns its path (empty when nothing could be grabbed).
    QString screenshot(const QString& name);

    // The build tree's test-artifacts/ folder, created when missing.
    static QString artifactFolder();

private:
    // Outlives the engine; set as the application sets it.
    std::unique_ptr<QQmlNetworkAccessManagerFactory> m_networkFactory;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QObject> m_root;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<QQuickWindow> m_ownWindow;
};

// Runs the event loop until condition() holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

} // namespace testsupport
