/*
 * Brings the process from a bare QApplication to a shown main window, and takes it down again in
 * the reverse order. start() first sets the application's names and font and takes the
 * single-instance lock in the data folder. It then copies the tables, makes the data folder
 * current and routes desktop URL opening through DesktopOpener. Next it creates the services and
 * the controller, wires the task-finished and language-changed reactions, and loads the main QML
 * document into an engine whose root context exposes those objects. Each Options field that is set
 * replaces one outside effect, such as message boxes, the backend, the appearance or folder
 * opening.
 */
#include "Shell.h"

#include "Appearance.h"
#include "ContrastIconProvider.h"
#include "DataOnlyNetwork.h"
#include "LanguageManager.h"
#include "Startup.h"

#include "backend/RecoveryController.h"
#include "platform/FontSubstitutes.h"
#include "platform/Privilege.h"
#include "services/AccountService.h"
#include "services/ClientSettings.h"
#include "services/FeedbackService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QDir>
#include <QImageReader>
#include <QLockFile>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

// Registers the compiled-in resources named scan_config; start() calls it before copyTables reads
// the :/config/ files.
int qInitResources_scan_config();

namespace recovery {

namespace {

// Gives the 8-bit file-name encoding of a path as the std::string the platform layer takes, so
// non-ASCII names keep their bytes.
std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

// Opens files, folders and addresses for QDesktopServices through the
// privilege layer: as root, the desktop's programs run as the invoking user.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void open(const QUrl& url)
    {
        // Local files go as encoded file-system paths; any other scheme, such as http or mailto,
        // goes as the full URL text.
        platform::openWithDesktop(url.isLocalFile() ? local(url.toLocalFile()) : url.toString().toStdString());
    }
};

void configureApplication()
{
    // QSettings and QStandardPaths derive their locations from these names, so they must be set
    // before start() reads either.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarkel Orlenvue"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
}

Shell::Shell() : Shell(Options{}) {}

Shell::Shell(Options options) : m_options(std::move(options))
{
    // A timer the caller started at process start keeps that origin; otherwise the first-frame
    // time is counted from construction.
    if (!m_options.started.isValid())
        m_options.started.start();
}

Shell::~Shell()
{
    // The engine goes first: it deletes the window, whose bindings read the
    // objects below; then the reverse order of creation.
    m_window = nullptr;
    m_engine.reset();
    m_appearance.reset();
    m_controller.reset();
    m_feedback.reset();
    m_preferences.reset();
    m_account.reset();
    m_lock.reset();
    // m_opener is only set once start() reaches the handler registration, so the handlers are
    // unset only when they were set.
    if (m_opener) {
        for (const char* scheme : kOpenedSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // As root, what was written for the user becomes theirs: the data folder
    // and the settings.
    if (!m_dataFolder.isEmpty()) {
        platform::handOverTree(local(m_dataFolder));
        // A QSettings built without arguments resolves the names set in configureApplication, so
        // its file's folder is the settings folder.
        platform::handOverTree(local(QFileInfo(QSettings().fileName()).absolutePath()));
    }
}

void Shell::showMessage(const QString& text, bool critical)
{
    // Tests pass a callback here, so that no modal box blocks them.
    if (m_options.message) {
        m_options.message(text, critical);
        return;
    }
    const QString title = QGuiApplication::applicationDisplayName();
    if (critical)
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
    else
        QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

int Shell::start()
{
    configureApplication();
    // The interface names Windows font families; they map to installed ones.
    platform::installFontSubstitutes();
    // Created first: its font family becomes the application font before any document loads.
    m_languages = std::make_unique<LanguageManager>(nullptr, m_options.language);
    setApplicationFont(m_languages->fontFamily());

    m_icon = QIcon(QStringLiteral(":/branding/TarkelOrlenvue.ico"));
    // Adds a 1024-pixel image to the same icon, so that large requested sizes are taken from it
    // rather than scaled up.
    m_icon.addFile(QStringLiteral(":/branding/AppIcon1024.png"), QSize(1024, 1024));
    QGuiApplication::setWindowIcon(m_icon);

    // Once per process: the style cannot change after controls were loaded.
    if (QQuickStyle::name() != QLatin1String("Basic"))
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The limit is in megabytes: any image whose decoding needs more than 128 MB is refused.
    QImageReader::setAllocationLimit(128);

    // The default location depends on the names set by configureApplication above.
    m_dataFolder = m_options.dataFolder.isEmpty()
                       ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                       : m_options.dataFolder;
    platform::makeUserFolders(local(m_dataFolder));

    const QString folderFault =
        QCoreApplication::translate("Recovery", "无法使用数据文件夹：%1").arg(QDir::toNativeSeparators(m_dataFolder));
    m_lock = std::make_unique<QLockFile>(m_dataFolder + QStringLiteral("/client.lock"));
    // Held hands the lock file to the invoking user. A held lock elsewhere ends the process with 0
    // after an information box. Any other lock error ends it with 1 after the critical folder
    // message.
    switch (lockInstance(*m_lock)) {
    case InstanceLock::Held:
        platform::handOver(local(m_lock->fileName()));
        break;
    case InstanceLock::AlreadyRunning:
        showMessage(QCoreApplication::translate("Recovery", "客户端已在运行，请使用已打开的窗口。"), false);
        return 0;
    case InstanceLock::Failed:
        showMessage(folderFault, true);
        return 1;
    }

    qInitResources_scan_config();
    // Runs after the resources are registered and before the folder becomes current.
    copyTables(m_dataFolder);
    // The engine opens its tables by paths relative to the data folder; from
    // anywhere else it would read whatever lies there.
    if (!QDir::setCurrent(m_dataFolder)) {
        showMessage(folderFault, true);
        return 1;
    }

    // The handlers are unset in the destructor body, so this opener is never called after the
    // members are destroyed.
    m_opener = std::make_unique<DesktopOpener>();
    for (const char* scheme : kOpenedSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), m_opener.get(), "open");

    m_account = std::make_unique<services::AccountService>(nullptr);
    m_preferences = std::make_unique<services::ClientSettings>(nullptr, m_dataFolder);
    m_feedback = std::make_unique<services::FeedbackService>();
    m_controller = m_options.backend ? std::make_unique<RecoveryController>(m_options.backend, nullptr)
                                     : std::make_unique<RecoveryController>();
    // The controller now holds the given backend; clearing the pointer leaves the Shell no second
    // reference.
    m_options.backend = nullptr;
    // Runs before any connection or document can reach the controller.
    if (m_options.configureController)
        m_options.configureController(*m_controller);
    m_preferences->recordEvent(QStringLiteral("app.started"));

    RecoveryController* controller = m_controller.get();
    services::ClientSettings* preferences = m_preferences.get();
    std::function<void()> openFolder = m_options.openFolder;
    if (!openFolder)
        openFolder = [controller] { controller->openDestination(); };
    // The captured pointers are raw. The connection ends when the controller is destroyed, and the
    // destructor releases the controller before the preferences, so both pointers are valid
    // whenever the lambda runs.
    QObject::connect(controller, &RecoveryController::taskFinished, qApp, [controller, preferences, openFolder] {
        handleTaskFinished(*controller, *preferences, openFolder);
    });

    m_appearance = m_options.makeAppearance ? m_options.makeAppearance() : std::make_unique<Appearance>(nullptr);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_networkFactory = std::make_unique<DataOnlyNetworkFactory>();
    // The engine does not own the factory; m_networkFactory is declared before m_engine and so is
    // destroyed after it.
    m_engine->setNetworkAccessManagerFactory(m_networkFactory.get());

    LanguageManager* languages = m_languages.get();
    services::AccountService* account = m_account.get();
    QObject::connect(languages, &LanguageManager::changed, qApp, [languages, controller, account] {
        handleLanguageChanged(languages->fontFamily(), *account);
        controller->setInterfaceLocale(QLocale(languages->current()));
    });
    m_languages->attachEngine(m_engine.get());

    // The engine takes ownership of the provider, hence the bare new.
    m_engine->addImageProvider(QStringLiteral("contrast-icons"), new ContrastIconProvider);
    QQmlContext* context = m_engine->rootContext();
    // The properties are set before load(), so Main.qml's bindings find them when its objects are
    // created.
    context->setContextProperty(QStringLiteral("appearance"), m_appearance.get());
    context->setContextProperty(QStringLiteral("i18n"), m_languages.get());
    context->setContextProperty(QStringLiteral("recovery"), m_controller.get());
    context->setContextProperty(QStringLiteral("account"), m_account.get());
    context->setContextProperty(QStringLiteral("preferences"), m_preferences.get());
    context->setContextProperty(QStringLiteral("feedback"), m_feedback.get());

    // Qt 6.4 generates no qmldir beside the documents: the module is found
    // through its import path.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/Main.qml")));
    const QList<QObject*> roots = m_engine->rootObjects();
    // A document that fails to load, or whose first root is not a QQuickWindow, leaves m_window
    // null and ends start() with 1.
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window)
        return 1;

    m_window->setIcon(m_icon);
    // fitWindow needs the platform window for the frame margins, so create() comes before it and
    // before show().
    m_window->create();
    fitWindow(*m_window, kInitialWindowSize);
    QQuickWindow* window = m_window;
    // The refit is posted with a zero timer, so it runs from the event loop after the screen
    // change has been delivered rather than inside it.
    QObject::connect(window, &QWindow::screenChanged, window,
                     [window](QScreen*) { QTimer::singleShot(0, window, [window] { refitOnScreen(*window); }); });

    const QElapsedTimer started = m_options.started;
    // The connection is shared with its own lambda so that the lambda can disconnect itself: only
    // the first swapped frame is logged. DirectConnection runs the lambda in whatever thread emits
    // frameSwapped.
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [started, firstFrame] {
            QObject::disconnect(*firstFrame);
            qCInfo(lcStartup, "first frame %lld ms after start", static_cast<long long>(started.elapsed()));
        },
        Qt::DirectConnection);
    m_window->show();
    // main() enters the event loop only on this value.
    return kRunning;
}

} // namespace recovery

#include "Shell.moc"
