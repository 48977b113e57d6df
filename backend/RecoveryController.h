#pragma once

// The workflow of one recovery task as the user interface sees it ("recovery"):
// scenario, source and media types, the scan and its results, the recovery of
// chosen files, scan-state files and the scan history. It owns the result
// models, the preview session, the thumbnail service and the worker thread on
// which the scan backend runs, and turns commands into queued calls on the
// backend and the backend's signals into model updates and property changes.

#include "backend/DirectoryModel.h"
#include "backend/FileFilter.h"
#include "backend/FileModel.h"
#include "backend/PreviewSession.h"
#include "backend/ThumbnailService.h"

#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <optional>

class QThread;

namespace recovery {

class ScanBackend;

class RecoveryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(recovery::FileModel* files READ files CONSTANT)
    Q_PROPERTY(recovery::FileFilter* results READ results CONSTANT)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canBrowseAccount READ canBrowseAccount NOTIFY changed)
    Q_PROPERTY(bool scanning READ scanning NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY progressChanged)
    Q_PROPERTY(QString source READ source NOTIFY changed)
    Q_PROPERTY(QString sourceName READ sourceName NOTIFY changed)
    Q_PROPERTY(bool sourceIsImage READ sourceIsImage NOTIFY changed)
    Q_PROPERTY(QString scenario READ scenario NOTIFY changed)
    Q_PROPERTY(QString destination READ destination NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel* navigation READ navigation CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories NOTIFY changed)
    Q_PROPERTY(QVariantMap focused READ focused NOTIFY changed)
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY changed)
    Q_PROPERTY(QString previewMessage READ previewMessage NOTIFY changed)
    Q_PROPERTY(recovery::PreviewSession* previewSession READ previewSession CONSTANT)
    Q_PROPERTY(recovery::ThumbnailService* thumbnails READ thumbnails CONSTANT)
    Q_PROPERTY(int success READ success NOTIFY changed)
    Q_PROPERTY(int failed READ failed NOTIFY changed)
    Q_PROPERTY(QString recoveredSize READ recoveredSize NOTIFY changed)
    Q_PROPERTY(QStringList recoveryErrors READ recoveryErrors NOTIFY changed)
    Q_PROPERTY(bool imageOnly READ imageOnly CONSTANT)
    Q_PROPERTY(bool scanStateBusy READ scanStateBusy NOTIFY changed)
    Q_PROPERTY(bool scanStateLoading READ scanStateLoading NOTIFY changed)
    Q_PROPERTY(bool canSaveScanState READ canSaveScanState NOTIFY changed)
    Q_PROPERTY(bool canResumeScan READ canResumeScan NOTIFY changed)
    Q_PROPERTY(QString resumeDescription READ resumeDescription NOTIFY changed)
    Q_PROPERTY(QVariantMap resultsViewState READ resultsViewState WRITE setResultsViewState NOTIFY changed)

public:
    // The file dialogs the commands open; each returns an empty URL when
    // cancelled. FileAccess's dialogs unless replaced.
    struct Dialogs {
        std::function<QUrl()> chooseImage;
        std::function<QUrl()> chooseDirectory;
        std::function<QUrl()> chooseSaveScanState;
        std::function<QUrl()> chooseScanState;
    };

    // With the real scan backend.
    explicit RecoveryController(QObject* parent = nullptr);
    // With `backend`, which must have no parent: the controller takes it,
    // moves it to its worker thread and deletes it there when the thread ends.
    explicit RecoveryController(ScanBackend* backend, QObject* parent = nullptr);
    ~RecoveryController() override;

    FileModel* files() { return &m_files; }
    FileFilter* results() { return &m_results; }
    QAbstractItemModel* navigation() { return &m_navigation; }
    PreviewSession* previewSession() { return &m_preview; }
    ThumbnailService* thumbnails() { return &m_thumbnails; }
    DirectoryModel* folders() { return &m_folders; }

    int page() const { return m_page; }
    QString state() const { return m_state; }
    bool busy() const;
    bool canBrowseAccount() const;
    bool scanning() const;
    bool paused() const { return m_state == QLatin1String("paused"); }
    double progress() const { return m_progress; }
    QString phase() const { return m_phase; }
    QString source() const { return m_source; }
    QString sourceName() const { return m_sourceName; }
    bool sourceIsImage() const { return m_image && !m_source.isEmpty(); }
    QString scenario() const { return m_scenario; }
    QString destination() const { return m_destination; }
    QString error() const { return m_error; }
    QVariantList devices() const { return m_devices; }
    QVariantList history() const { return m_history; }
    QStringList categories() const { return m_categories; }
    QVariantMap focused() const { return m_focused; }
    QString previewUrl() const { return m_previewUrl; }
    QString previewMessage() const { return m_previewMessage; }
    int success() const { return m_success; }
    int failed() const { return m_failed; }
    QString recoveredSize() const { return m_recoveredSize; }
    QStringList recoveryErrors() const { return m_recoveryErrors; }
    bool imageOnly() const { return false; }
    bool scanStateBusy() const { return m_scanStateBusy; }
    bool scanStateLoading() const { return m_scanStateLoading; }
    bool canSaveScanState() const;
    bool canResumeScan() const;
    QString resumeDescription() const { return m_resumeDescription; }
    QVariantMap resultsViewState() const { return m_resultsViewState; }
    int scanMode() const { return m_scanMode; }
    int focusedFileId() const { return m_focusedId; }

    void setPage(int page);
    void setResultsViewState(const QVariantMap& state);
    bool setImage(const QUrl& image);
    void setDestination(const QUrl& url);
    bool saveScanStateTo(const QUrl& url);
    bool loadScanStateFrom(const QUrl& url);
    void recoverChecked(bool preserve, bool skipExisting, const QString& token);

    // Start-up seams. The locale in which the worker formats sizes (the
    // language switch changes the default locale on the main thread, which
    // the worker must not read meanwhile); the file dialogs; what ends the
    // process when the worker does not come back at shutdown (a read of a
    // failing device may never return); and how long shutdown waits for it.
    void setInterfaceLocale(const QLocale& locale);
    void setDialogs(const Dialogs& dialogs);
    void setExitHook(std::function<void()> hook);
    void setShutdownWait(int milliseconds);

    Q_INVOKABLE void returnToRecovery();
    Q_INVOKABLE void chooseSaveScanState();
    Q_INVOKABLE void chooseLoadScanState();
    Q_INVOKABLE void confirmScanStateSave(bool accepted);
    Q_INVOKABLE void selectScenario(int index);
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void chooseImage();
    Q_INVOKABLE void selectDevice(int index);
    Q_INVOKABLE void toggleCategory(const QString& category);
    Q_INVOKABLE void allCategories(bool all);
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void resumeScan();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void focusFile(int id);
    Q_INVOKABLE void chooseDestination();
    Q_INVOKABLE void recover(bool preserve, bool skipExisting);
    Q_INVOKABLE void confirmRecoveryDestination(bool accepted);
    Q_INVOKABLE bool requestRecovery();
    Q_INVOKABLE bool copyPreviewText(const QString& text);
    Q_INVOKABLE void newTask();
    Q_INVOKABLE void openDestination();
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void dismissError();

signals:
    void changed();
    void progressChanged();
    void taskFinished();
    void scanStateCompleted(bool success, const QString& message);
    void scanStateConfirmationRequired(const QString& message);
    void recoveryDestinationConfirmationRequired(const QString& message);
    void captureResultsViewState();
    void resultsViewRestored();

private:
    // Backend signals.
    void onDevicesReady(const QVariantList& devices);
    void onFilesFound(const FileBatch& batch);
    void onFilesRefreshed(const FileBatch& batch);
    void onProgress(double fraction, const QString& phase, qulonglong bytes);
    void onScanFinished(bool ok, bool cancelled, const QString& message);
    void onPreviewReady(int id, uint ticket, const QByteArray& data, const QString& extension,
                        const QString& message);
    void onScanStateLoaded(const QVariantMap& metadata);
    void onResumeStateChanged(bool available, const QString& description);
    void onScanStateFinished(bool success, const QString& message);
    void onScanStateConfirmationRequired(const QString& path, const QString& message);
    void onRecoveryProgress(int completed, int total);
    void onRecoveryFinished(int success, int failed, qulonglong bytes, const QStringList& errors);

    // Focus and preview.
    void onPreviewChanged();
    void checkFocusVisible();
    void checkFocusAfterRefresh(const FileBatch& batch);
    void dropFocus();
    void withdrawPreview();
    void updateThumbnails();

    void saveHistoryEntry();
    void refocusRestored();
    void endAccess(QUrl& url);
    // Whether the last scan ended (or a loaded state left it) in one of `states`.
    bool outcomeIn(std::initializer_list<const char*> states) const;
    // Runs `call` on the worker thread, after what was posted before.
    void post(std::function<void()> call);

    // Found and refreshed files go into the models in slices, a share of each
    // turn of the event loop at a time, so that a large batch into a sorted
    // view, or several batches queued at once, do not hold up the window's
    // frames. A batch is acknowledged once the models hold all of it. Backend
    // signals that depend on the files (the end of a scan or of a scan-state
    // load) wait behind the batches that came before them.
    void queueBatch(const FileBatch& batch, bool refreshed);
    void inOrder(std::function<void()> call);
    void takeBatches(bool nextTurn);
    // Grows the models' indexes for the queued files a step at a time until
    // the turn's share is spent; whether it was.
    bool growIndexes(const std::function<bool()>& spent);
    struct QueuedBatch {
        FileBatch files;
        qsizetype done = 0;
        bool refreshed = false;
        std::function<void()> call; // set: a signal waiting behind batches
    };
    std::deque<QueuedBatch> m_batches;
    QTimer* m_batchTimer = nullptr;
    QElapsedTimer m_batchClock;
    qint64 m_batchTurnStart = 0;
    qint64 m_batchTurnEnd = -1;
    bool m_takingBatches = false;

    FileModel m_files;
    PreviewSession m_preview;
    ThumbnailService m_thumbnails;
    FileFilter m_results;
    DirectoryModel m_folders;
    FolderList m_navigation;
    QThread* m_worker = nullptr;
    ScanBackend* m_backend = nullptr;

    int m_page = 0;
    int m_previousMainPage = 0;
    int m_scanMode = 0;
    int m_success = 0;
    int m_failed = 0;
    int m_focusedId = -1;
    double m_progress = 0.0;
    bool m_image = true;
    QString m_state;
    QString m_phase;
    QString m_source;
    QString m_sourceName;
    // The size text of the device row the source was chosen from; none for an
    // image or a source restored from a scan-state file.
    std::optional<QString> m_sourceSize;
    QString m_scenario;
    QString m_destination;
    QString m_error;
    QString m_previewUrl;
    QString m_previewMessage;
    QString m_recoveredSize;
    QStringList m_categories;
    QStringList m_recoveryErrors;
    QVariantList m_devices;
    QVariantList m_history;
    QVariantMap m_focused;
    QVariantMap m_resultsViewState;
    QUrl m_imageAccess;
    QUrl m_destinationAccess;
    QUrl m_scanStateUrl;
    QString m_pendingStatePath;
    QVariantMap m_pendingStateMetadata;
    QVariantMap m_pendingFocusRestore;
    bool m_restorePending = false;
    bool m_scanStateBusy = false;
    bool m_scanStateLoading = false;
    bool m_resumeAvailable = false;
    QString m_resumeDescription;
    // The outcome of the last scan (its end state and progress), kept until
    // the next scan, load or new task: a recovery afterwards changes the state
    // and the progress, but not what can be saved or resumed.
    QString m_scanOutcome;
    double m_scanOutcomeProgress = 0.0;

    struct PendingRecovery {
        QString token;
        QString source;
        QString destination;
        QList<int> ids;
        bool preserve = true;
        bool skipExisting = false;
    } m_pendingRecovery;

    Dialogs m_dialogs;
    std::function<void()> m_exitHook;
    int m_shutdownWait = 10000;
};

} // namespace recovery
