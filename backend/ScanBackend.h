#pragma once

// What the recovery controller knows of the scan backend: the signals it
// connects, the slots it invokes queued on the worker thread and the few
// calls that are safe from any thread. RecoveryEngine is the real one; the
// controller's tests put a double of their own in its place.

#include "RecoveredFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace recovery {

class ScanBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Safe from any thread: they touch only atomics and condition variables.
    // prepare() clears stop, pause and the pending preview before the owner
    // posts a scan, a resumed scan or a recovery.
    virtual void prepare() = 0;
    virtual void pause(bool paused) = 0;
    virtual void cancel() = 0;
    virtual void requestPreview(int id, uint ticket) = 0;
    virtual void requestThumbnail(int id, uint ticket) = 0;
    virtual void cancelThumbnail() = 0;

    // The owner's side of the protocol. Flow control goes on once, right after
    // the signals are connected; every filesFound or filesRefreshed batch is
    // acknowledged once applied; shutdown() comes before the worker thread is
    // quit and waited for.
    virtual void enableBatchFlowControl() = 0;
    virtual void acknowledgeBatch() = 0;
    virtual void clearPreviewRequest() = 0;
    virtual void shutdown() = 0;

public slots:
    virtual void enumerate() = 0;
    virtual void scan(const QString& source, bool image, int mode, const QStringList& categories) = 0;
    virtual void preview(int id, uint ticket = 0) = 0;
    virtual void processPreview() = 0;
    virtual void processThumbnail() = 0;
    virtual void recover(const QList<int>& ids, const QString& destination, bool preserve, bool skipExisting,
                         const QString& destinationToken = QString()) = 0;
    virtual void reset() = 0;
    virtual void saveScanState(const QString& path, const QString& source, bool image, const QVariantMap& metadata,
                               bool riskConfirmed = false) = 0;
    virtual void loadScanState(const QString& path, const QString& source = QString(), bool image = false,
                               bool automatic = false) = 0;
    virtual void resumeScan() = 0;

signals:
    void devicesReady(const QVariantList& devices);
    void filesFound(const recovery::FileBatch& batch);
    void filesRefreshed(const recovery::FileBatch& batch);
    void progress(double fraction, const QString& phase, qulonglong bytes);
    void scanFinished(bool ok, bool cancelled, const QString& message);
    void previewReady(int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message);
    void thumbnailReady(int id, uint ticket, const QByteArray& data, const QString& extension,
                        const QString& message);
    void recoveryProgress(int completed, int total);
    void recoveryFinished(int success, int failed, qulonglong bytes, const QStringList& errors);
    void scanStateLoaded(const QVariantMap& metadata);
    void scanStateFinished(bool success, const QString& message);
    void scanStateConfirmationRequired(const QString& path, const QString& message);
    void resumeStateChanged(bool available, const QString& description);
};

} // namespace recovery
