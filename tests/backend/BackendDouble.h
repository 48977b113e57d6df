#pragma once

// A scan backend double for the controller's tests. It lives on the
// controller's worker thread like the real one: it records every call with its
// arguments and the thread it came on, and the test makes it emit from the
// worker, so that everything reaches the controller queued, as in the
// application.

#include "backend/ScanBackend.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

class BackendDouble : public recovery::ScanBackend {
public:
    struct Call {
        QString name;
        QVariantList args;
        bool onWorker = false;
    };
    // What outlives the double: where and whether it was deleted.
    struct Fate {
        std::atomic<bool> deleted{false};
        std::atomic<bool> deletedOnItsThread{false};
    };

    explicit BackendDouble(std::shared_ptr<Fate> fate = std::make_shared<Fate>()) : fate(std::move(fate)) {}
    ~BackendDouble() override
    {
        fate->deletedOnItsThread = QThread::currentThread() == thread() && thread() != qApp->thread();
        fate->deleted = true;
    }

    // Runs `body` on the worker thread (signals emitted there arrive queued).
    void onWorker(std::function<void()> body)
    {
        QMetaObject::invokeMethod(this, std::move(body), Qt::QueuedConnection);
    }

    // Runs body on the worker, then `handled` on the main thread once what
    // body emitted has reached it (queued behind it).
    void onWorkerThenMain(std::function<void(BackendDouble*)> body, std::function<void()> handled)
    {
        onWorker([this, body = std::move(body), handled = std::move(handled)]() mutable {
            body(this);
            QMetaObject::invokeMethod(qApp, std::move(handled), Qt::QueuedConnection);
        });
    }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::vector<Call> callsNamed(const QString& name) const
    {
        std::vector<Call> found;
        for (const Call& call : calls())
            if (call.name == name)
                found.push_back(call);
        return found;
    }
    int count(const QString& name) const { return int(callsNamed(name).size()); }
    QStringList names() const
    {
        QStringList all;
        for (const Call& call : calls())
            all << call.name;
        return all;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.clear();
    }

    void prepare() override { record("prepare"); }
    void pause(bool paused) override { record("pause", {paused}); }
    void cancel() override { record("cancel"); }
    void requestPreview(int id, uint ticket) override { record("requestPreview", {id, ticket}); }
    void requestThumbnail(int id, uint ticket) override { record("requestThumbnail", {id, ticket}); }
    void cancelThumbnail() override { record("cancelThumbnail"); }
    void enableBatchFlowControl() override { record("enableBatchFlowControl"); }
    void acknowledgeBatch() override
    {
        record("acknowledgeBatch");
        if (onAcknowledge)
            onAcknowledge();
    }
    void clearPreviewRequest() override { record("clearPreviewRequest"); }
    void shutdown() override
    {
        record("shutdown");
        // Releases a slot held by `block`, as the real backend's shutdown
        // releases a publisher waiting for acknowledgements, unless the test
        // keeps it blocked.
        if (!blockThroughShutdown)
            gate.release(1000);
    }

    void enumerate() override
    {
        record("enumerate");
        if (block)
            gate.acquire();
    }
    void scan(const QString& source, bool image, int mode, const QStringList& categories) override
    {
        record("scan", {source, image, mode, categories});
    }
    void preview(int id, uint ticket) override { record("preview", {id, ticket}); }
    void processPreview() override { record("processPreview"); }
    void processThumbnail() override { record("processThumbnail"); }
    void recover(const QList<int>& ids, const QString& destination, bool preserve, bool skipExisting,
                 const QString& destinationToken) override
    {
        record("recover", {QVariant::fromValue(ids), destination, preserve, skipExisting, destinationToken});
    }
    void reset() override { record("reset"); }
    void saveScanState(const QString& path, const QString& source, bool image, const QVariantMap& metadata,
                       bool riskConfirmed) override
    {
        record("saveScanState", {path, source, image, metadata, riskConfirmed});
    }
    void loadScanState(const QString& path, const QString& source, bool image, bool automatic) override
    {
        record("loadScanState", {path, source, image, automatic});
    }
    void resumeScan() override { record("resumeScan"); }

    // Called on the main thread from acknowledgeBatch.
    std::function<void()> onAcknowledge;
    // enumerate() waits on `gate` while set.
    bool block = false;
    bool blockThroughShutdown = false;
    QSemaphore gate;
    std::shared_ptr<Fate> fate;

private:
    void record(const char* name, QVariantList args = {})
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back({QString::fromLatin1(name), std::move(args), QThread::currentThread() == thread()});
    }

    mutable std::mutex mutex;
    std::vector<Call> log;
};

} // namespace testsupport
