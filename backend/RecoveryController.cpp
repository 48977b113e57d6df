/*
 * Runs the UI side of a scan-and-recover workflow. It tracks a string state ("idle",
 * "enumerating", "scanning", "paused", "stopping", "recovering", "recovered", "complete",
 * "stopped", "error") together with the page, the chosen source, the categories and the focused
 * file. Work goes to a ScanBackend on a worker thread through queued calls made by post. Found
 * files come back as batches that are queued and fed into the file model in time-limited slices
 * per event-loop turn, and backend signals that must follow those files go through inOrder so they
 * run after the batches queued before them. Scan states are saved and loaded through the backend
 * with metadata built here, and each finished scan adds an entry to a history list kept in
 * QSettings.
 */
#include "backend/RecoveryController.h"

#include "backend/FileAccess.h"
#include "backend/RecoveryEngine.h"
#include "backend/ScanBackend.h"
#include "backend/ScanStateFile.h"
#include "platform/Privilege.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace recovery {

namespace {

// A folder or type map of the view with only its true entries: a false entry
// reads as missing everywhere, and the folders toggled back would otherwise
// pile up in every saved file.
QVariantMap trueEntries(const QVariant& value)
{
    // Only a value whose type is really bool and which is true survives; a string "true" or the
    // number 1 is dropped as well.
    QVariantMap kept;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() == QMetaType::Bool && it.value().toBool())
            kept.insert(it.key(), true);
    }
    return kept;
}

// Returns a copy of the view with both maps trimmed; a key the view lacks stays absent rather than
// being added empty.
QVariantMap viewRecordForSave(QVariantMap view)
{
    for (const QString& key : {QStringLiteral("collapsedPaths"), QStringLiteral("expandedTypes")}) {
        if (view.contains(key))
            view.insert(key, trueEntries(view.value(key)));
    }
    return view;
}

// Byte length of the compact JSON form, used in saveScanStateTo as the estimate of the metadata's
// size against scanstate::kMaxMetadata.
qsizetype jsonSize(const QVariantMap& map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).size();
}

// Every user-facing string here is translated under the single "Recovery" context.
QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

const QString kHistoryKey = QStringLiteral("history");
// saveHistoryEntry keeps at most this many entries, newest first.
constexpr int kHistoryLimit = 30;

double clampedFraction(double value)
{
    if (std::isnan(value) || value <= 0.0)
        return 0.0;
    return value > 1.0 ? 1.0 : value;
}

} // namespace

// Delegates with a RecoveryEngine created here; like any backend it is moved to the worker and
// deleted there once the worker finishes.
RecoveryController::RecoveryController(QObject* parent) : RecoveryController(new RecoveryEngine, parent) {}

// Members are initialised in declaration order, so m_thumbnails receiving m_files here depends on
// m_files being declared before it.
RecoveryController::RecoveryController(ScanBackend* backend, QObject* parent)
    : QObject(parent), m_thumbnails(m_files), m_worker(new QThread), m_backend(backend),
      m_state(QStringLiteral("idle")), m_scenario(text("智能诊断")), m_categories(fileCategories())
{
    // Registered before any connection, as queued signals that carry this code's own types such as
    // FileBatch across threads need their metatypes known.
    registerRecoveryMetaTypes();
    m_dialogs = {&FileAccess::chooseImage, &FileAccess::chooseDirectory, &FileAccess::chooseSaveScanState,
                 &FileAccess::chooseScanState};
    // The default hook ends the process at once through std::_Exit, which runs no destructors or
    // atexit handlers; setExitHook replaces it.
    m_exitHook = [] { std::_Exit(0); };

    m_results.setSourceModel(&m_files);
    // A change in the number of visible results may hide the focused file, so the focus is checked
    // each time.
    connect(&m_results, &FileFilter::countChanged, this, &RecoveryController::checkFocusVisible);
    m_navigation.setSourceModel(&m_folders);
    // The folder tree follows the file model: new paths are added and a reset of the file model
    // empties it.
    connect(&m_files, &FileModel::pathsChanged, &m_folders, &DirectoryModel::addPaths);
    connect(&m_files, &FileModel::modelReset, &m_folders, &DirectoryModel::clear);
    // Every changed also emits progressChanged, so progress bindings refresh with each state
    // change.
    connect(this, &RecoveryController::changed, this, &RecoveryController::progressChanged);

    // The history is read once here; from then on saveHistoryEntry keeps m_history and the
    // settings in step.
    m_history = QSettings().value(kHistoryKey).toList();

    // Moved before the worker starts, so all its slots and every call made by post run on the
    // worker; it is deleted there after the worker's event loop ends.
    m_backend->moveToThread(m_worker);
    connect(m_worker, &QThread::finished, m_backend, &QObject::deleteLater);

    connect(m_backend, &ScanBackend::devicesReady, this, &RecoveryController::onDevicesReady);
    // takeBatches calls acknowledgeBatch once for each file batch it has fully taken in.
    m_backend->enableBatchFlowControl();
    connect(m_backend, &ScanBackend::filesFound, this, &RecoveryController::onFilesFound);
    connect(m_backend, &ScanBackend::filesRefreshed, this, &RecoveryController::onFilesRefreshed);
    connect(m_backend, &ScanBackend::progress, this, &RecoveryController::onProgress);
    // Routed through inOrder so the finished state is applied only after every file batch already
    // queued ahead of it has reached the model.
    connect(m_backend, &ScanBackend::scanFinished, this, [this](bool ok, bool cancelled, const QString& message) {
        inOrder([this, ok, cancelled, message] { onScanFinished(ok, cancelled, message); });
    });
    connect(m_backend, &ScanBackend::previewReady, this, &RecoveryController::onPreviewReady);
    connect(&m_preview, &PreviewSession::changed, this, &RecoveryController::onPreviewChanged);
    // Thread-safe calls on the backend: made directly, on the main thread.
    connect(&m_thumbnails, &ThumbnailService::readRequested, this,
            [this](int id, uint ticket) { m_backend->requestThumbnail(id, ticket); });
    connect(&m_thumbnails, &ThumbnailService::readCancelled, this, [this] { m_backend->cancelThumbnail(); });
    // Thumbnail replies go straight to the service, not through the batch queue.
    connect(m_backend, &ScanBackend::thumbnailReady, &m_thumbnails, &ThumbnailService::accept);
    // Each change re-evaluates whether thumbnails may be fetched, see updateThumbnails.
    connect(this, &RecoveryController::changed, this, &RecoveryController::updateThumbnails);
    // Loaded metadata, resume state and the end of a save or load are all ordered behind queued
    // batches, for the same reason as scanFinished.
    connect(m_backend, &ScanBackend::scanStateLoaded, this,
            [this](const QVariantMap& metadata) { inOrder([this, metadata] { onScanStateLoaded(metadata); }); });
    connect(m_backend, &ScanBackend::resumeStateChanged, this, [this](bool available, const QString& description) {
        inOrder([this, available, description] { onResumeStateChanged(available, description); });
    });
    connect(m_backend, &ScanBackend::scanStateFinished, this, [this](bool success, const QString& message) {
        inOrder([this, success, message] { onScanStateFinished(success, message); });
    });
    connect(m_backend, &ScanBackend::scanStateConfirmationRequired, this,
            &RecoveryController::onScanStateConfirmationRequired);
    connect(m_backend, &ScanBackend::recoveryProgress, this, &RecoveryController::onRecoveryProgress);
    connect(m_backend, &ScanBackend::recoveryFinished, this, &RecoveryController::onRecoveryFinished);

    // A single-shot, zero-interval timer that resumes takeBatches on the next turn of the event
    // loop, starting a fresh time budget there.
    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(0);
    connect(m_batchTimer, &QTimer::timeout, this, [this] { takeBatches(true); });
    // m_batchClock is the one clock used for turn budgets and same-pass detection in takeBatches.
    m_batchClock.start();

    // Thumbnails stay off until updateThumbnails finds page 3 showing; the worker starts only
    // after every connection is in place.
    m_thumbnails.setEnabled(false);
    m_worker->start();
    // Posted, so it is applied on the worker thread once its event loop runs.
    setInterfaceLocale(QLocale());
}

// Thumbnails are stopped and all signals towards the controller and the service are cut first, so
// that no late reply reaches a controller being destroyed.
RecoveryController::~RecoveryController()
{
    m_thumbnails.setEnabled(false);
    disconnect(&m_thumbnails, nullptr, this, nullptr);
    disconnect(m_backend, nullptr, this, nullptr);
    disconnect(m_backend, nullptr, &m_thumbnails, nullptr);

    // shutdown is called directly from this thread, so it can act while a slot is still busy on
    // the worker; quit then ends the worker's loop.
    m_backend->shutdown();
    m_worker->quit();
    // m_shutdownWait is in milliseconds and bounds how long the main thread waits for the worker.
    if (m_worker->wait(QDeadlineTimer(m_shutdownWait))) {
        delete m_worker;
    } else {
        // A slot of the backend still has not returned (a read of a failing
        // device can block for ever). Keep the settings and end the process,
        // rather than hold the single-instance lock with a window gone.
        QSettings().sync();
        m_exitHook();
        // Only where the hook returns (tests): a running thread must not be
        // destroyed, so it and the backend are left to end by themselves.
        connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
    }
    // With m_worker null, any later saveHistoryEntry writes its settings at once on this thread
    // instead of handing the writer to the worker.
    m_worker = nullptr;
    m_backend = nullptr;
    // The grants for the image, the destination and a scan-state file are released; endAccess
    // ignores those never taken.
    endAccess(m_imageAccess);
    endAccess(m_destinationAccess);
    endAccess(m_scanStateUrl);
}

// ------------------------------------------------------------ seams

void RecoveryController::setInterfaceLocale(const QLocale& locale)
{
    // The locale is applied on the worker thread, where the backend formats its text.
    post([locale] { setFormatLocale(locale); });
}

void RecoveryController::setDialogs(const Dialogs& dialogs)
{
    // An empty function in Dialogs makes that chooser behave as cancelled, since each caller
    // checks it and falls back to an empty QUrl.
    m_dialogs = dialogs;
}

void RecoveryController::setExitHook(std::function<void()> hook)
{
    m_exitHook = std::move(hook);
}

void RecoveryController::setShutdownWait(int milliseconds)
{
    // Read only by the destructor, as the deadline for the worker to stop.
    m_shutdownWait = milliseconds;
}

void RecoveryController::post(std::function<void()> call)
{
    // Queued on m_backend, so call runs on the worker in the order posted, after anything queued
    // before it; callers capture by value because the call runs later.
    QMetaObject::invokeMethod(m_backend, std::move(call), Qt::QueuedConnection);
}

void RecoveryController::endAccess(QUrl& url)
{
    // Clears the URL in every case, so a second call for the same grant does nothing.
    if (!url.isEmpty())
        FileAccess::stopAccess(url);
    url.clear();
}

// ------------------------------------------------------------ derived flags

bool RecoveryController::busy() const
{
    // "idle", "complete", "stopped", "error" and "recovered" are not busy; saving or loading a
    // scan state counts as busy in any state.
    static const QStringList busyStates{QStringLiteral("scanning"), QStringLiteral("paused"),
                                        QStringLiteral("stopping"), QStringLiteral("recovering"),
                                        QStringLiteral("enumerating")};
    return m_scanStateBusy || busyStates.contains(m_state);
}

bool RecoveryController::scanning() const
{
    // A paused scan and one being stopped still count as scanning.
    return m_state == QLatin1String("scanning") || m_state == QLatin1String("paused") ||
           m_state == QLatin1String("stopping");
}

bool RecoveryController::canBrowseAccount() const
{
    // True when idle, or during a scan that is not also saving or loading a state; the same case
    // setPage lets through for page 11.
    return !busy() || (scanning() && !m_scanStateBusy);
}

// m_scanOutcome is set when a scan ends or a state is loaded and cleared by a new scan, a resume
// or a new task.
bool RecoveryController::outcomeIn(std::initializer_list<const char*> states) const
{
    for (const char* state : states) {
        if (m_scanOutcome == QLatin1String(state))
            return true;
    }
    return false;
}

bool RecoveryController::canSaveScanState() const
{
    // A finished scan with files, or with a resume point but no files yet, can be saved; a scan
    // that never ran has no outcome and cannot.
    return !busy() && (m_files.count() > 0 || m_resumeAvailable) && outcomeIn({"complete", "stopped", "error"});
}

bool RecoveryController::canResumeScan() const
{
    // Only a stopped or failed scan resumes; a complete one has nothing left to scan.
    return !busy() && m_resumeAvailable && outcomeIn({"stopped", "error"});
}

// ------------------------------------------------------------ pages and choices

void RecoveryController::setPage(int page)
{
    // Pages run 0..11; while busy only page 3 is reachable, plus page 11 during a scan that is not
    // saving or loading a state.
    if (page < 0 || page > 11)
        return;
    if (busy() && page != 3 && !(page == 11 && scanning() && !m_scanStateBusy))
        return;
    // Leaving page 3 asks the view to hand in its state first, and any move away from page 3
    // pauses the preview.
    if (page != 3) {
        if (m_page == 3)
            emit captureResultsViewState();
        m_preview.pause();
    }
    // Records the page being left only when it is one of 0..5; e.g. going from page 2 to page 7
    // stores 2, and returnToRecovery from 7 then opens page 2.
    if (m_page <= 5)
        m_previousMainPage = m_page;
    m_page = page;
    emit changed();
}

void RecoveryController::setResultsViewState(const QVariantMap& state)
{
    // Same state, no signal, so the view sending back what it just read does not loop.
    if (state == m_resultsViewState)
        return;
    m_resultsViewState = state;
    emit changed();
}

void RecoveryController::returnToRecovery()
{
    // From a page of 0..5 this stays put; from a higher page it returns to the last of 0..5 left.
    setPage(m_page <= 5 ? m_page : m_previousMainPage);
}

void RecoveryController::selectScenario(int index)
{
    if (busy())
        return;
    // Index 6 opens page 6 and leaves the scenario and scan mode as they were.
    if (index == 6) {
        setPage(6);
        return;
    }
    const QStringList names{text("智能诊断"),   text("误删除文件"), text("清空回收站"),
                            text("磁盘被格式化"), text("分区丢失"),   text("设备无法访问")};
    // An index outside the list falls back to the first name; mode is 1 for indexes 1 and 2, 2 for
    // index 3, and 0 for every other index.
    m_scenario = index >= 0 && index < names.size() ? names.at(index) : names.first();
    m_scanMode = index == 1 || index == 2 ? 1 : index == 3 ? 2 : 0;
    // Set directly rather than through setPage, so m_previousMainPage is not updated here.
    m_page = 1;
    refreshDevices();
    emit changed();
}

void RecoveryController::refreshDevices()
{
    if (busy())
        return;
    // "enumerating" makes busy true, blocking other choices until onDevicesReady returns the state
    // to idle.
    m_state = QStringLiteral("enumerating");
    emit changed();
    post([backend = m_backend] { backend->enumerate(); });
}

void RecoveryController::onDevicesReady(const QVariantList& devices)
{
    m_devices = devices;
    m_state = QStringLiteral("idle");
    // The chosen device must still be there as it was chosen: device names
    // shift as disks come and go, so a row under the same source with another
    // name or size is another disk, and is not scanned in its place.
    if (!m_image && !m_source.isEmpty()) {
        // Only the first row under the chosen source is compared; an image source skips the whole
        // check.
        bool held = false;
        for (const QVariant& row : devices) {
            const QVariantMap map = row.toMap();
            if (map.value(QStringLiteral("source")).toString() != m_source)
                continue;
            const QString name = map.value(QStringLiteral("name")).toString();
            const QString size = map.value(QStringLiteral("size")).toString();
            // A source that came from a scan-state file was never seen as a
            // row: the first list that holds it tells what it looks like.
            held = !m_sourceSize || (name == m_sourceName && size == *m_sourceSize);
            if (held) {
                m_sourceName = name;
                m_sourceSize = size;
            }
            break;
        }
        // No matching row, or a row that differs, clears the choice, so startScan refuses until a
        // device is chosen again.
        if (!held) {
            m_source.clear();
            m_sourceName.clear();
            m_sourceSize.reset();
        }
    }
    emit changed();
}

void RecoveryController::selectDevice(int index)
{
    // The index refers to the list from the latest onDevicesReady.
    if (busy() || index < 0 || index >= m_devices.size())
        return;
    // Choosing a device gives up any image grant held before.
    endAccess(m_imageAccess);
    const QVariantMap row = m_devices.at(index).toMap();
    m_source = row.value(QStringLiteral("source")).toString();
    m_sourceName = row.value(QStringLiteral("name")).toString();
    // With the size known, later device lists must show the same name and size for this choice to
    // be kept.
    m_sourceSize = row.value(QStringLiteral("size")).toString();
    m_image = false;
    emit changed();
}

void RecoveryController::chooseImage()
{
    if (busy())
        return;
    endAccess(m_imageAccess);
    // Image mode is shown before the dialog; a cancelled dialog leaves image mode with no source,
    // which startScan refuses.
    m_source.clear();
    m_sourceName.clear();
    m_image = true;
    emit changed();
    const QUrl url = m_dialogs.chooseImage ? m_dialogs.chooseImage() : QUrl();
    if (!url.isEmpty())
        setImage(url);
}

bool RecoveryController::setImage(const QUrl& image)
{
    if (busy())
        return false;
    // Only a regular file whose first sector reads is an image. The type is
    // checked before opening, so that a FIFO or a device node never blocks.
    const QFileInfo info(image.isLocalFile() ? image.toLocalFile() : QString());
    // A non-local URL gives an empty path, which isFile rejects; a file shorter than 512 bytes,
    // such as an empty one, is refused too.
    const bool readable = [&info] {
        if (!info.isFile())
            return false;
        QFile file(info.absoluteFilePath());
        return file.open(QIODevice::ReadOnly) && file.read(512).size() == 512;
    }();
    if (!readable) {
        m_error = text("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。");
        emit changed();
        return false;
    }
    // Access is asked for only once the file has proved readable; on any failure the earlier image
    // and its grant are kept.
    if (!FileAccess::startAccess(image)) {
        m_error = text("未获得镜像访问授权");
        emit changed();
        return false;
    }
    // The old grant goes only after the new one started; the size is reset because onDevicesReady
    // never matches an image against the device list.
    endAccess(m_imageAccess);
    m_imageAccess = image;
    m_source = image.toLocalFile();
    m_sourceName = info.fileName();
    m_sourceSize.reset();
    m_image = true;
    // A refusal of the image chosen before is no longer true of the source.
    m_error.clear();
    emit changed();
    return true;
}

void RecoveryController::toggleCategory(const QString& category)
{
    // Names outside fileCategories are ignored; a present one is removed and a missing one
    // appended, so the list keeps the order of toggling.
    if (busy() || !fileCategories().contains(category))
        return;
    if (m_categories.contains(category))
        m_categories.removeAll(category);
    else
        m_categories.append(category);
    emit changed();
}

void RecoveryController::allCategories(bool all)
{
    if (busy())
        return;
    // Selecting all restores the full list in fileCategories order.
    m_categories = all ? fileCategories() : QStringList();
    emit changed();
}

void RecoveryController::dismissError()
{
    m_error.clear();
    emit changed();
}

// ------------------------------------------------------------ scans

void RecoveryController::startScan()
{
    // A scan needs a source and at least one category.
    if (busy() || m_source.isEmpty() || m_categories.isEmpty())
        return;
    // Results, filter, search, focus, preview, error and outcome are all reset before the first
    // batch of the new scan can arrive.
    m_resultsViewState.clear();
    m_files.resetForCategories(m_categories);
    m_results.filter(QString(), QString());
    m_results.search(QString());
    m_focusedId = -1;
    m_preview.clear();
    m_focused.clear();
    m_previewUrl.clear();
    m_error.clear();
    m_scanOutcome.clear();
    m_state = QStringLiteral("scanning");
    m_phase = text("正在打开扫描源");
    m_progress = 0.0;
    m_page = 3;
    // prepare is called directly on this thread before the scan itself is posted.
    m_backend->prepare();
    emit changed();
    // The selection is captured by value, so changes made during the scan do not reach the running
    // one.
    post([backend = m_backend, source = m_source, image = m_image, mode = m_scanMode, categories = m_categories] {
        backend->scan(source, image, mode, categories);
    });
}

void RecoveryController::onFilesFound(const FileBatch& batch)
{
    // New files go to m_files.append; refreshed ones in onFilesRefreshed go to m_files.refresh and
    // skip index growth.
    queueBatch(batch, false);
}

void RecoveryController::onFilesRefreshed(const FileBatch& batch)
{
    queueBatch(batch, true);
}

namespace {

// The share of a turn of the event loop that files may take (a frame is
// 16 ms), and how many files go in between two looks at the clock.
constexpr qint64 kBatchShareMs = 8;
// 8 ms is 8'000'000 ns of m_batchClock; the clock is read once per slice of at most 64 files.
constexpr qsizetype kBatchSlice = 64;
// Calls closer than this to the end of the last one were delivered in the
// same pass of the event loop.
constexpr qint64 kSamePassNs = 200'000;

} // namespace

void RecoveryController::queueBatch(const FileBatch& batch, bool refreshed)
{
    // A queued entry holds its files, how many are already taken, whether they are refreshed, and
    // an optional call that takes the place of files.
    m_batches.push_back({batch, 0, refreshed, {}});
    // Batches delivered in the same turn share its budget: the timer then
    // takes the rest on the next turn.
    if (!m_batchTimer->isActive())
        takeBatches(false);
}

void RecoveryController::inOrder(std::function<void()> call)
{
    // With nothing queued the call runs at once; otherwise it waits behind the queued batches and
    // takeBatches runs it when reached.
    if (m_batches.empty()) {
        call();
        return;
    }
    m_batches.push_back({{}, 0, false, std::move(call)});
}

void RecoveryController::takeBatches(bool nextTurn)
{
    // A nested call, for instance from a model signal that leads back to queueBatch, returns at
    // once; the outer loop takes whatever was added.
    if (m_takingBatches)
        return;
    m_takingBatches = true;
    // Batches delivered one after the other in one pass of the event loop
    // share that turn's budget; the timer starts a turn of its own.
    const qint64 now = m_batchClock.nsecsElapsed();
    // A new budget starts when the timer fired, on the first run, or when more than 200 µs passed
    // since the last run ended; two batches delivered 50 µs apart share one 8 ms budget.
    if (nextTurn || m_batchTurnEnd < 0 || now - m_batchTurnEnd > kSamePassNs)
        m_batchTurnStart = now;
    // A slice of a sorted view costs up to a few milliseconds: the next one
    // goes only when one as long as the longest of this turn still fits.
    qint64 longestSlice = 0;
    // True when the time since the turn began plus ahead reaches 8 ms; e.g. 5 ms spent and a
    // longest slice of 3.5 ms gives 8.5 ms, so no further slice starts.
    const auto spentBefore = [this](qint64 ahead) {
        return m_batchClock.nsecsElapsed() + ahead - m_batchTurnStart >= kBatchShareMs * 1'000'000;
    };
    const auto spent = [&spentBefore] { return spentBefore(0); };
    while (!m_batches.empty()) {
        QueuedBatch& next = m_batches.front();
        // Queued calls run in their place in the queue, without a budget check.
        if (next.call) {
            const std::function<void()> call = std::move(next.call);
            m_batches.pop_front();
            call();
            continue;
        }
        // The indexes that the queued files would fill grow first, one at a
        // time and within the turn's share, rather than all together inside
        // one slice.
        if (!next.refreshed && growIndexes(spent)) {
            m_batchTimer->start();
            break;
        }
        // At least one slice per call, so that every turn gets on.
        while (next.done < next.files.size()) {
            const qint64 sliceStart = m_batchClock.nsecsElapsed();
            const qsizetype n = std::min(kBatchSlice, next.files.size() - next.done);
            // n equals the batch size only when nothing was taken yet and the batch has at most 64
            // files, so the whole batch is passed without a copy.
            const FileBatch slice = n == next.files.size() ? next.files : next.files.mid(next.done, n);
            next.done += n;
            if (next.refreshed) {
                m_files.refresh(slice);
                checkFocusAfterRefresh(slice);
            } else {
                m_files.append(slice);
            }
            longestSlice = std::max(longestSlice, m_batchClock.nsecsElapsed() - sliceStart);
            // Stops between slices only when files remain and another slice as long as the longest
            // one so far would overrun the budget.
            if (next.done < next.files.size() && spentBefore(longestSlice))
                break;
        }
        if (next.done < next.files.size()) {
            m_batchTimer->start();
            break;
        }
        // Acknowledged once per batch, after its last slice, never per slice.
        m_batches.pop_front();
        m_backend->acknowledgeBatch();
        // The next entry starts in this turn only while another longest slice would still fit.
        if (!m_batches.empty() && spentBefore(longestSlice)) {
            m_batchTimer->start();
            break;
        }
    }
    // Recorded so that a call arriving within 200 µs counts as the same pass and shares this
    // budget.
    m_batchTurnEnd = m_batchClock.nsecsElapsed();
    m_takingBatches = false;
}

bool RecoveryController::growIndexes(const std::function<bool()>& spent)
{
    // Counts the files still to be appended from non-refreshed batches, the size the indexes must
    // grow to take.
    qsizetype incoming = 0;
    for (const QueuedBatch& queued : m_batches) {
        if (!queued.refreshed)
            incoming += queued.files.size() - queued.done;
    }
    // The file model grows first; m_results.reserveStep runs only once m_files.reserveStep reports
    // nothing left, and the budget is checked after every step.
    while (m_files.reserveStep(incoming) || m_results.reserveStep(incoming)) {
        if (spent())
            return true;
    }
    return false;
}

void RecoveryController::onProgress(double fraction, const QString& phase, qulonglong bytes)
{
    // Only progressChanged fires here, not changed, so frequent progress reports do not rebuild
    // every other binding.
    Q_UNUSED(bytes)
    m_progress = clampedFraction(fraction);
    m_phase = phase;
    emit progressChanged();
}

void RecoveryController::togglePause()
{
    // Only a running or paused scan toggles; pause is called directly on the backend from this
    // thread.
    if (m_state == QLatin1String("scanning")) {
        m_backend->pause(true);
        m_state = QStringLiteral("paused");
    } else if (m_state == QLatin1String("paused")) {
        m_backend->pause(false);
        m_state = QStringLiteral("scanning");
    } else {
        return;
    }
    emit changed();
}

void RecoveryController::stop()
{
    if (!busy())
        return;
    // Only a scan moves to "stopping"; a recovery or an enumeration keeps its state until the
    // backend reports its end.
    m_backend->cancel();
    if (scanning())
        m_state = QStringLiteral("stopping");
    emit changed();
}

void RecoveryController::onScanFinished(bool ok, bool cancelled, const QString& message)
{
    m_thumbnails.retryFailures();
    m_folders.flush();
    // Cancellation wins over ok; a stopped scan keeps its last progress and sets no error, a
    // failed one shows its message as the error.
    m_state = cancelled ? QStringLiteral("stopped") : ok ? QStringLiteral("complete") : QStringLiteral("error");
    m_phase = message;
    if (!cancelled && ok)
        m_progress = 1.0;
    else if (!cancelled)
        m_error = message;
    // Outcome and progress are kept apart from m_state and m_progress, which a later recovery
    // overwrites, for saving and resuming.
    m_scanOutcome = m_state;
    m_scanOutcomeProgress = m_progress;
    // The history entry is written before changed, using the state and phase just set.
    saveHistoryEntry();
    emit changed();
    emit taskFinished();
}

void RecoveryController::newTask()
{
    // Cleared even when busy, so a destination confirmation still open is refused afterwards.
    m_pendingRecovery.token.clear();
    if (busy())
        return;
    m_resultsViewState.clear();
    withdrawPreview();
    m_page = 0;
    m_previousMainPage = 0;
    m_state = QStringLiteral("idle");
    m_progress = 0.0;
    m_scanOutcome.clear();
    // The focus goes first, so that emptying the model finds none to drop.
    m_focusedId = -1;
    m_files.clear();
    m_focused.clear();
    m_preview.clear();
    m_error.clear();
    emit changed();
    // The backend is reset only after the controller's own state is cleared.
    post([backend = m_backend] { backend->reset(); });
}

// ------------------------------------------------------------ focus and preview

void RecoveryController::withdrawPreview()
{
    // Called directly on this thread, not posted.
    m_backend->clearPreviewRequest();
}

void RecoveryController::dropFocus()
{
    withdrawPreview();
    m_focusedId = -1;
    m_focused.clear();
    m_preview.clear();
}

void RecoveryController::focusFile(int id)
{
    // Focus changes are ignored while a scan state is being saved or loaded.
    if (m_scanStateBusy)
        return;
    m_focused = m_files.get(id);
    // An unknown id gives an empty map, which drops the focus entirely.
    if (m_focused.isEmpty()) {
        dropFocus();
        return;
    }
    m_focusedId = id;
    // The ticket goes out with the request and comes back with the reply, for m_preview.accept to
    // match against.
    const uint ticket = m_preview.begin();
    // The thumbnail stands in until the preview reply comes.
    m_previewUrl = m_focused.value(QStringLiteral("thumbnail")).toString();
    m_previewMessage = text("正在读取预览…");
    emit changed();
    m_backend->requestPreview(id, ticket);
    // Outside a scan, processPreview is invoked by name on the worker; during a scan no such call
    // is queued here.
    if (!scanning())
        QMetaObject::invokeMethod(m_backend, "processPreview", Qt::QueuedConnection);
}

void RecoveryController::onPreviewReady(int id, uint ticket, const QByteArray& data, const QString& extension,
                                        const QString& message)
{
    // A reply for a file no longer focused is ignored.
    if (id == m_focusedId)
        m_preview.accept(ticket, data, extension, message);
}

void RecoveryController::onPreviewChanged()
{
    m_previewUrl = m_preview.imageUrl();
    m_previewMessage = m_preview.message();
    emit changed();
}

void RecoveryController::checkFocusVisible()
{
    // Runs when the visible count changes: a focused file hidden by filter or search loses the
    // focus.
    if (m_focusedId >= 0 && !m_results.acceptsId(m_focusedId))
        dropFocus();
}

void RecoveryController::checkFocusAfterRefresh(const FileBatch& batch)
{
    if (m_focusedId < 0)
        return;
    // A refresh that removed the focused file drops the focus; one that changed it updates
    // m_focused only if it is in this slice.
    const QVariantMap now = m_files.get(m_focusedId);
    if (now.isEmpty()) {
        dropFocus();
        emit changed();
        return;
    }
    for (const RecoveredFile& file : batch) {
        if (file.id == m_focusedId) {
            if (now != m_focused) {
                m_focused = now;
                emit changed();
            }
            return;
        }
    }
}

void RecoveryController::updateThumbnails()
{
    // Thumbnails are fetched only on page 3, while no scan state is being saved or loaded, no
    // preview is loading and no recovery runs.
    m_thumbnails.setEnabled(m_page == 3 && !m_scanStateBusy && !m_preview.busy() &&
                            m_state != QLatin1String("recovering"));
}

bool RecoveryController::copyPreviewText(const QString& text)
{
    if (text.isEmpty())
        return false;
    // The clipboard exists only under a QGuiApplication; under a plain QCoreApplication this
    // returns false.
    QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::clipboard()
                                : nullptr;
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

// ------------------------------------------------------------ recovery

void RecoveryController::chooseDestination()
{
    if (busy())
        return;
    const QUrl url = m_dialogs.chooseDirectory ? m_dialogs.chooseDirectory() : QUrl();
    if (!url.isEmpty())
        setDestination(url);
}

void RecoveryController::setDestination(const QUrl& url)
{
    // Only local folders; if access is refused the previous destination and its grant stay.
    if (busy() || !url.isLocalFile())
        return;
    if (FileAccess::startAccess(url)) {
        endAccess(m_destinationAccess);
        m_destinationAccess = url;
        // A new destination invalidates any confirmation awaiting an answer.
        m_pendingRecovery.token.clear();
        m_error.clear();
        m_destination = url.toLocalFile();
    } else {
        m_error = text("未获得保存目录授权");
    }
    emit changed();
}

bool RecoveryController::requestRecovery()
{
    // setPage refuses the move while busy, but this has already returned false in that case.
    if (busy() || m_files.selectedCount() == 0)
        return false;
    setPage(4);
    return true;
}

void RecoveryController::recover(bool preserve, bool skipExisting)
{
    // A direct call drops any pending confirmation and runs the check with no token.
    m_pendingRecovery.token.clear();
    recoverChecked(preserve, skipExisting, QString());
}

void RecoveryController::recoverChecked(bool preserve, bool skipExisting, const QString& token)
{
    if (busy() || m_files.selectedCount() == 0)
        return;
    // The check is given the current source, destination and selected bytes; an error in it stops
    // recovery.
    const RecoveryDestinationCheck check =
        FileAccess::recoveryDestinationCheck(m_source, m_image, m_destination, m_files.selectedBytes());
    m_error = check.error;
    if (!m_error.isEmpty()) {
        emit changed();
        return;
    }
    // Ascending, so that the same selection always compares equal.
    const QList<int> ids = m_files.selectedIds();
    // Runs when the check raises nothing or the token matches; e.g. a first call gets a message,
    // stores the pending request and asks, and the confirmed retry proceeds only if a fresh check
    // returns the same token.
    if (check.message.isEmpty() || (!token.isEmpty() && token == check.token)) {
        m_backend->prepare();
        m_state = QStringLiteral("recovering");
        m_progress = 0.0;
        m_recoveryErrors.clear();
        emit changed();
        // check.token goes to the backend even when empty.
        post([backend = m_backend, ids, destination = m_destination, preserve, skipExisting, token = check.token] {
            backend->recover(ids, destination, preserve, skipExisting, token);
        });
        return;
    }
    // Everything the confirmation must match later is stored with the token.
    m_pendingRecovery = {check.token, m_source, m_destination, ids, preserve, skipExisting};
    emit changed();
    emit recoveryDestinationConfirmationRequired(check.message);
}

void RecoveryController::confirmRecoveryDestination(bool accepted)
{
    // The token is taken and cleared first, so each confirmation is used at most once.
    const QString token = m_pendingRecovery.token;
    m_pendingRecovery.token.clear();
    if (!accepted || token.isEmpty() || busy())
        return;
    // The source, destination and selected ids must all be as they were when asked; ids compare in
    // ascending order.
    if (m_source == m_pendingRecovery.source && m_destination == m_pendingRecovery.destination &&
        m_files.selectedIds() == m_pendingRecovery.ids) {
        recoverChecked(m_pendingRecovery.preserve, m_pendingRecovery.skipExisting, token);
        return;
    }
    m_error = text("扫描源、保存位置或所选文件已变化，请重新开始恢复。");
    emit changed();
}

void RecoveryController::onRecoveryProgress(int completed, int total)
{
    // Zero total gives 0; 3 of 4 gives 0.75.
    m_progress = total != 0 ? clampedFraction(double(completed) / double(total)) : 0.0;
    emit progressChanged();
}

void RecoveryController::onRecoveryFinished(int success, int failed, qulonglong bytes, const QStringList& errors)
{
    m_success = success;
    m_failed = failed;
    // "recovered" is not busy, and page 5 is set directly, bypassing setPage.
    m_recoveredSize = formatBytes(bytes);
    m_recoveryErrors = errors;
    m_state = QStringLiteral("recovered");
    m_page = 5;
    emit changed();
    emit taskFinished();
}

void RecoveryController::openDestination()
{
    // The file manager runs as the user who asked for root, never as root: as
    // root for nobody nothing opens, and the page keeps showing the path.
    if (!m_destination.isEmpty())
        platform::openWithDesktop(QFile::encodeName(m_destination).toStdString());
}

// ------------------------------------------------------------ scan states

void RecoveryController::chooseSaveScanState()
{
    // saveScanStateTo checks the same condition again, since it can also be called directly.
    if (!canSaveScanState())
        return;
    const QUrl url = m_dialogs.chooseSaveScanState ? m_dialogs.chooseSaveScanState() : QUrl();
    if (!url.isEmpty())
        saveScanStateTo(url);
}

bool RecoveryController::saveScanStateTo(const QUrl& url)
{
    if (!canSaveScanState() || !url.isLocalFile())
        return false;
    // A view connected directly hands in its state here, before m_resultsViewState is read below.
    emit captureResultsViewState();
    if (!FileAccess::startAccess(url)) {
        emit scanStateCompleted(false, text("未获得扫描状态保存位置的访问权限。"));
        return false;
    }
    // Busy from here until onScanStateFinished or a refused confirmation.
    m_scanStateUrl = url;
    m_scanStateBusy = true;
    m_preview.pause();
    emit changed();

    QVariantMap focusedFile;
    if (!m_focused.isEmpty()) {
        focusedFile.insert(QStringLiteral("name"), m_focused.value(QStringLiteral("fileName")));
        focusedFile.insert(QStringLiteral("path"), m_focused.value(QStringLiteral("filePath")));
        // Bytes are stored as a decimal string, matched in refocusRestored with
        // QString::number(file.bytes).
        focusedFile.insert(QStringLiteral("bytes"),
                           QString::number(m_focused.value(QStringLiteral("bytes")).toULongLong()));
        focusedFile.insert(QStringLiteral("modified"), m_focused.value(QStringLiteral("modified")));
    }
    QVariantMap metadata;
    metadata.insert(QStringLiteral("categories"), m_categories);
    metadata.insert(QStringLiteral("scenario"), m_scenario);
    // The outcome and its progress are saved, not the current state, which a recovery may have
    // changed since.
    metadata.insert(QStringLiteral("progress"), m_scanOutcomeProgress);
    metadata.insert(QStringLiteral("state"), m_scanOutcome);
    metadata.insert(QStringLiteral("image"), m_image);
    metadata.insert(QStringLiteral("sourceName"), m_sourceName);
    metadata.insert(QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    metadata.insert(QStringLiteral("filter"), m_results.snapshot());
    metadata.insert(QStringLiteral("focusedFile"), focusedFile);
    metadata.insert(QStringLiteral("view"), viewRecordForSave(m_resultsViewState));
    // The file's description has a fixed limit; collapsed folders are the
    // one part of it that grows with the results, so they give way first
    // rather than the whole save failing. The backend adds its source and
    // resume point, which the reserve stands for.
    const qsizetype reserve = 4096 + 2 * m_source.toUtf8().size();
    if (jsonSize(metadata) + reserve > qsizetype(scanstate::kMaxMetadata)) {
        QVariantMap view = metadata.value(QStringLiteral("view")).toMap();
        view.insert(QStringLiteral("collapsedPaths"), QVariantMap());
        metadata.insert(QStringLiteral("view"), view);
    }
    // Kept for the confirmed second attempt in confirmScanStateSave.
    m_pendingStateMetadata = metadata;

    post([backend = m_backend, path = url.toLocalFile(), source = m_source, image = m_image, metadata] {
        // The first attempt passes false; confirmScanStateSave repeats it with true and an empty
        // source.
        backend->saveScanState(path, source, image, metadata, false);
    });
    return true;
}

void RecoveryController::onScanStateConfirmationRequired(const QString& path, const QString& message)
{
    // Ignored unless a save is running to this same path.
    if (!m_scanStateBusy || path != m_scanStateUrl.toLocalFile())
        return;
    m_pendingStatePath = path;
    emit scanStateConfirmationRequired(message);
}

void RecoveryController::confirmScanStateSave(bool accepted)
{
    // Acts once per request, as the pending path is cleared below.
    if (!m_scanStateBusy || m_pendingStatePath.isEmpty())
        return;
    const QString path = m_pendingStatePath;
    const QVariantMap metadata = m_pendingStateMetadata;
    m_pendingStatePath.clear();
    m_pendingStateMetadata.clear();
    if (accepted) {
        post([backend = m_backend, path, metadata] { backend->saveScanState(path, QString(), false, metadata, true); });
        return;
    }
    // A refusal ends the save here: busy clears and the grant is released, with no
    // scanStateCompleted emitted.
    m_scanStateBusy = false;
    endAccess(m_scanStateUrl);
    emit changed();
}

void RecoveryController::chooseLoadScanState()
{
    if (busy())
        return;
    const QUrl url = m_dialogs.chooseScanState ? m_dialogs.chooseScanState() : QUrl();
    if (!url.isEmpty())
        loadScanStateFrom(url);
}

bool RecoveryController::loadScanStateFrom(const QUrl& url)
{
    if (busy() || !url.isLocalFile())
        return false;
    if (!FileAccess::startAccess(url)) {
        emit scanStateCompleted(false, text("未获得扫描状态文件的读取权限。"));
        return false;
    }
    m_scanStateUrl = url;
    m_scanStateBusy = true;
    m_scanStateLoading = true;
    // Preview and thumbnail reads are stopped before the backend replaces the results.
    m_preview.pause();
    withdrawPreview();
    m_backend->cancelThumbnail();
    emit changed();
    // An image source is passed on; for a device an empty source goes instead.
    post([backend = m_backend, path = url.toLocalFile(), source = m_image ? m_source : QString(), image = m_image] {
        backend->loadScanState(path, source, image, true);
    });
    return true;
}

void RecoveryController::onScanStateLoaded(const QVariantMap& metadata)
{
    // The file's own list, without what a scan cannot look for (a damaged or
    // forged file may name anything) and without repeats.
    QStringList categories;
    for (const QString& category : metadata.value(QStringLiteral("categories")).toStringList()) {
        if (fileCategories().contains(category) && !categories.contains(category))
            categories.append(category);
    }
    // The model is reset for the filtered categories before the filter and view of the file are
    // restored.
    m_files.resetForCategories(categories);
    m_results.restore(metadata.value(QStringLiteral("filter")).toMap());
    m_resultsViewState = metadata.value(QStringLiteral("view")).toMap();
    // View and focus are held until onScanStateFinished, once the loaded files are in.
    m_pendingFocusRestore = metadata.value(QStringLiteral("focusedFile")).toMap();
    m_restorePending = true;
    m_categories = categories;
    const QString source = metadata.value(QStringLiteral("source")).toString();
    // The image grant is kept only when the loaded source is the same one.
    if (source != m_source)
        endAccess(m_imageAccess);
    m_source = source;
    m_image = metadata.value(QStringLiteral("image")).toBool();
    // A file without a source name shows its source instead.
    m_sourceName = metadata.contains(QStringLiteral("sourceName"))
                       ? metadata.value(QStringLiteral("sourceName")).toString()
                       : source;
    // With no size known, the next device list adopts the name and size of the row under this
    // source, see onDevicesReady.
    m_sourceSize.reset();
    // Any mode outside 0..3 is clamped into it.
    m_scanMode = std::clamp(metadata.value(QStringLiteral("mode")).toInt(), 0, 3);
    m_focused.clear();
    m_focusedId = -1;
    m_preview.clear();
    m_scenario = metadata.contains(QStringLiteral("scenario")) ? metadata.value(QStringLiteral("scenario")).toString()
                                                               : text("已加载扫描状态");
    // A missing progress reads as 1.0, then clamped like any other.
    m_progress = clampedFraction(metadata.value(QStringLiteral("progress"), 1.0).toDouble());
    const bool complete = metadata.value(QStringLiteral("state")).toString() == QLatin1String("complete");
    // Any state but "complete", including "error" or none, loads as "stopped", which lets
    // canResumeScan pass once resume is available.
    m_state = complete ? QStringLiteral("complete") : QStringLiteral("stopped");
    m_phase = complete ? text("扫描完成（已加载状态）") : text("扫描已停止（已加载状态，可恢复已发现的文件）");
    m_scanOutcome = m_state;
    m_scanOutcomeProgress = m_progress;
    // Set directly, bypassing setPage's busy check, which the scan-state work would still fail.
    m_page = 3;
    m_previousMainPage = 3;
    m_error.clear();
    emit changed();
}

void RecoveryController::onScanStateFinished(bool success, const QString& message)
{
    // Ends both saves and loads; the folders are flushed before refocusing so the tree is complete
    // when the view restores.
    m_pendingStatePath.clear();
    m_pendingStateMetadata.clear();
    m_scanStateBusy = false;
    m_folders.flush();
    endAccess(m_scanStateUrl);
    if (m_restorePending) {
        m_restorePending = false;
        refocusRestored();
    }
    // Cleared only after refocusRestored, which runs while the load still counts as loading.
    m_scanStateLoading = false;
    emit changed();
    emit scanStateCompleted(success, message);
}

void RecoveryController::refocusRestored()
{
    const QVariantMap wanted = m_pendingFocusRestore;
    m_pendingFocusRestore.clear();
    // resultsViewRestored is emitted exactly once on every path, and always before any focus is
    // set.
    if (wanted.isEmpty() || m_files.count() == 0) {
        emit resultsViewRestored();
        return;
    }
    const QString name = wanted.value(QStringLiteral("name")).toString();
    const QString path = wanted.value(QStringLiteral("path")).toString();
    const QString bytes = wanted.value(QStringLiteral("bytes")).toString();
    const QString modified = wanted.value(QStringLiteral("modified")).toString();
    int match = -1;
    const int rows = m_files.count();
    // All four fields must match; a second match makes the file ambiguous, e.g. two copies with
    // equal name, path, size and time leave nothing focused.
    for (int row = 0; row < rows; ++row) {
        const RecoveredFile& file = m_files.fileAt(row);
        // Names first: they tell almost every file apart, and formatting the
        // size of each file would cost the most.
        if (file.name != name || file.path != path || file.modified != modified ||
            QString::number(file.bytes) != bytes)
            continue;
        if (match >= 0) {
            emit resultsViewRestored();
            return;
        }
        match = file.id;
    }
    emit resultsViewRestored();
    if (match >= 0)
        focusFile(match);
}

void RecoveryController::onResumeStateChanged(bool available, const QString& description)
{
    m_resumeAvailable = available;
    m_resumeDescription = description;
    emit changed();
}

void RecoveryController::resumeScan()
{
    // The same conditions as canResumeScan.
    if (busy() || !m_resumeAvailable || !outcomeIn({"stopped", "error"}))
        return;
    m_preview.pause();
    m_error.clear();
    m_scanOutcome.clear();
    // The files already found stay; only outcome, error and state are reset before resuming.
    m_state = QStringLiteral("scanning");
    m_phase = text("正在准备继续扫描");
    m_page = 3;
    m_previousMainPage = 3;
    m_backend->prepare();
    emit changed();
    post([backend = m_backend] { backend->resumeScan(); });
}

// ------------------------------------------------------------ history

void RecoveryController::saveHistoryEntry()
{
    QSettings settings;
    // History is kept unless the preference is set to false; it defaults to true.
    if (!settings.value(QStringLiteral("preferences/rememberHistory"), true).toBool())
        return;
    QVariantMap entry;
    entry.insert(QStringLiteral("date"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    entry.insert(QStringLiteral("name"), m_sourceName);
    entry.insert(QStringLiteral("count"), m_files.count());
    entry.insert(QStringLiteral("status"), m_phase);
    m_history.prepend(entry);
    // E.g. a 31st entry drops the oldest, keeping 30.
    while (m_history.size() > kHistoryLimit)
        m_history.removeLast();
    // Every QSettings of this process reads the new list at once from the
    // process's store; writing the file waits for the disk (20 ms and more
    // on a busy one), so that happens on the worker, where this writer is
    // deleted, and the end of a scan does not hold up the window. The worker
    // runs its pending deletions before it stops; an exit without it syncs
    // the store itself.
    auto* writer = new QSettings;
    writer->setValue(kHistoryKey, m_history);
    if (!m_worker) {
        delete writer; // after shutdown: written here and now
        return;
    }
    // The writer's destructor, and with it the write to disk, runs on the worker.
    writer->moveToThread(m_worker);
    writer->deleteLater();
}

void RecoveryController::clearHistory()
{
    if (busy())
        return;
    m_history.clear();
    // Removes the key itself rather than storing an empty list.
    QSettings().remove(kHistoryKey);
    emit changed();
}

} // namespace recovery
