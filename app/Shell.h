#pragma once

// The start-up up to a shown window: the application's names, the language,
// the single-instance lock, the data folder and its tables, the long-lived
// backend and service objects, the Qt Quick engine with the main document.
// main() adds the event loop; tests start the whole window in process.
// The members are declared in creation order, so that they are destroyed in
// the reverse order.

#include <QElapsedTimer>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class QQmlApplicationEngine;
class QQuickWindow;

namespace recovery {

class Appearance;
class DataOnlyNetworkFactory;
class DesktopOpener;
class LanguageManager;
class RecoveryController;
class ScanBackend;

namespace services {
class AccountService;
class ClientSettings;
class FeedbackService;
} // namespace services

// Organisation, application name, display name and version. Before any
// settings or standard path is used.
void configureApplication();

class Shell {
public:
    struct Options {
        // The per-user data folder; empty: the application's local data location.
        QString dataFolder;
        // An interface language code; empty: the automatic choice.
        QString language;
        // The scan backend the controller runs (taken, without parent); null:
        // the real one.
        ScanBackend* backend = nullptr;
        // Called on the new controller before anything uses it (tests set its dialogs).
        std::function<void(RecoveryController&)> configureController;
        // Makes the appearance object; empty: one that watches the desktop.
        std::function<std::unique_ptr<Appearance>()> makeAppearance;
        // Opens the recovery folder after a task; empty: the controller's openDestination().
        std::function<void()> openFolder;
        // Shows a message box; empty: a real one. `critical` for a failure.
        std::function<void(const QString& text, bool critical)> message;
        // Started when the process started; logs the first frame against it.
        QElapsedTimer started;
    };

    // What start() leaves the process to do.
    static constexpr int kRunning = -1;

    Shell();
    explicit Shell(Options options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs the start-up up to the shown window and returns kRunning, or the
    // exit code when the process must end: 0 when another instance runs, 1
    // when the data folder cannot be used or the main document gives no window.
    int start();

    QString dataFolder() const { return m_dataFolder; }
    LanguageManager* languages() const { return m_languages.get(); }
    services::AccountService* account() const { return m_account.get(); }
    services::ClientSettings* preferences() const { return m_preferences.get(); }
    RecoveryController* controller() const { return m_controller.get(); }
    Appearance* appearance() const { return m_appearance.get(); }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    QQuickWindow* window() const { return m_window; }

private:
    static constexpr const char* kOpenedSchemes[] = {"file", "http", "https", "mailto"};

    void showMessage(const QString& text, bool critical);

    Options m_options;
    std::unique_ptr<LanguageManager> m_languages;
    QIcon m_icon;
    QString m_dataFolder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<DesktopOpener> m_opener;
    std::unique_ptr<services::AccountService> m_account;
    std::unique_ptr<services::ClientSettings> m_preferences;
    std::unique_ptr<services::FeedbackService> m_feedback;
    std::unique_ptr<RecoveryController> m_controller;
    std::unique_ptr<Appearance> m_appearance;
    // Outlives the engine that uses it.
    std::unique_ptr<DataOnlyNetworkFactory> m_networkFactory;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
};

} // namespace recovery
