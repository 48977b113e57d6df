#pragma once

// The one door between the application and the storage engine. It lives on
// the controller's worker thread: its slots run there one at a time, and the
// engine runs synchronously inside them. It is also the engine's callback:
// every found file and progress record of a running scan enters the
// application through it, and every stop poll passes its checkpoint, which
// serves preview and thumbnail reads and holds the scan while paused.
//
// The main thread reaches it only through the calls of ScanBackend that are
// safe from any thread; everything it reports goes out through signals.

#include "PartitionCatalog.h"
#include "RecoveredFile.h"
#include "ScanBackend.h"

#include "engine/BCInterface.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <mutex>

class BCDevice;

namespace recovery {

class RecoveryEngine : public ScanBackend, public BICallback {
    Q_OBJECT
public:
    // One found file kept by the current scan; its index in `handles` is the
    // file's application id.
    struct Handle {
        void* fileId = nullptr;
        IBFileManager* manager = nullptr;
    };

    explicit RecoveryEngine(QObject* parent = nullptr);
    ~RecoveryEngine() override;

    void prepare() override;
    void pause(bool paused) override;
    void cancel() override;
    void requestPreview(int id, uint ticket) override;
    void requestThumbnail(int id, uint ticket) override;
    void cancelThumbnail() override;

    void enableBatchFlowControl() override;
    void acknowledgeBatch() override;
    void clearPreviewRequest() override;
    void shutdown() override;

    // BICallback, called by the engine on the worker thread.
    void Callback(IBDevice* device, BCallbackType type, void* data) override;
    bool IsStop() override;
    bool IsPause() override;
    bool Filter(void* file) override;

public slots:
    void enumerate() override;
    void scan(const QString& source, bool image, int mode, const QStringList& categories) override;
    void preview(int id, uint ticket = 0) override;
    void processPreview() override;
    void processThumbnail() override;
    void recover(const QList<int>& ids, const QString& destination, bool preserve, bool skipExisting,
                 const QString& destinationToken = QString()) override;
    void reset() override;
    void saveScanState(const QString& path, const QString& source, bool image, const QVariantMap& metadata,
                       bool riskConfirmed = false) override;
    void loadScanState(const QString& path, const QString& source = QString(), bool image = false,
                       bool automatic = false) override;
    void resumeScan() override;

protected:
    // The engine's scan-object factory; tests put scans of their own here.
    virtual IBScan* createScanObject(IBDevice* device, BScanType type);

    // Worker side, shared by the scan, the reads, recovery and scan states.
    // Serves a pending preview, advances a thumbnail read by one chunk and,
    // while paused, holds the caller in 100 ms slices.
    void checkpoint();
    // Blocks while four batches are unacknowledged; drops the batch after shutdown().
    void publish(const FileBatch& batch, bool refreshed);
    // Publishes what is pending and restarts the batch timer.
    void flush();
    // The found file behind application id `id`, which must be a handle index.
    RecoveredFile describe(int id);
    // Exactly `length` bytes of file `id` from `offset`.
    bool readBytes(int id, quint64 offset, quint64 length, QByteArray& out);
    void captureResumeState(bool incomplete);
    enum class CopyOutcome { Written, Skipped, Failed };
    // Places and copies one found file below the job folder `root`; `handedOver`
    // turns false when a folder made for it or the file itself could not be
    // given to the user who asked for root.
    CopyOutcome recoverOne(int id, const RecoveredFile& file, const QString& root, bool preserve, bool skipExisting,
                           bool& handedOver);
    void finishScan(bool ok);
    // Narrows the engine's scanned types to the chosen categories.
    void configureFileTypes();

    QVariantMap resumeState;
    int mode = 0;
    QString configurationFingerprint;
    QList<Handle> handles;
    QSet<void*> seenFiles;
    IBDevice* device = nullptr;
    IBScan* scanObject = nullptr;
    bool deviceFromImage = false;
    bool ownsDevice = false;
    QString source;
    QString sourceFingerprint;
    bool sourceIsImage = false;
    QList<PartitionSource> partitions;
    QStringList categories;
    FileBatch pendingBatch;
    std::mutex batchMutex;
    std::condition_variable batchCondition;
    int batchesInFlight = 0;
    bool batchFlowControl = false;
    bool batchShutdown = false;
    std::atomic<bool> aborting{false};
    QElapsedTimer batchTimer;
    QElapsedTimer progressTimer;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> pauseRequested{false};
    // Ticket in the high 32 bits, id in the low 32 bits; -1: none. Tickets stay
    // below 2^31, so a request is never negative.
    std::atomic<qint64> pendingPreview{-1};
    std::atomic<quint32> previewTicket{0};
    std::atomic<qint64> pendingThumbnail{-1};
    std::atomic<quint32> thumbnailTicket{0};
    int thumbnailId = -1;
    quint32 thumbnailReadTicket = 0;
    quint64 thumbnailTarget = 0;
    QByteArray thumbnailData;
    QString thumbnailExtension;
    bool busy = false;
    std::mutex pauseMutex;
    std::condition_variable pauseCondition;

private:
    // A folder's show path as the engine gives it, and the folder path made of it.
    struct FolderPath {
        QString shown;
        QString path;
    };
    RecoveredFile withPath(RecoveredFile file, const FolderPath& folder);

    QHash<void*, FolderPath> folderPaths;

    // Opens the source of a scan into `device`; false when it cannot.
    bool openSource(const QString& text, bool image);
    // Scan-state loading: a source named by a state file opened read-only as
    // a device of its own (null when it cannot be, with `failure` set for a
    // partition that opens wrongly); the sources worth comparing with a state
    // whose file names none; the restored files offered as a scan offers them.
    BCDevice* openCandidate(const QString& name, bool image, QString& failure);
    QStringList automaticCandidates(const QVariantMap& metadata);
    void replayRestoredFiles();
    void wakePaused();
};

// How many bytes of a file of a preview kind are read for a preview or a thumbnail.
quint64 previewByteLimit(const QString& kind);

// SHA-256 over the deep-scan tables in the working directory, in lower-case
// hex; empty when one of them exists but cannot be read.
QString scanConfigurationFingerprint();

} // namespace recovery
