#pragma once

// The scan backend as the controller runs it: a RecoveryEngine on its own
// QThread, its signals queued to the main thread and recorded there, batch
// flow control on, and an owner that acknowledges each batch (or not, to hold
// the worker). FakeScan stands in for the engine's scans: it runs a body on
// the worker thread that adds records to the scanned device's file manager,
// so that batches, flow control, pause, stop and filtering can be driven
// without the real scanners.

#include "backend/RecoveryEngine.h"
#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <thread>
#include <vector>

namespace testsupport {

// Processes the main thread's events until `condition` holds or `ms` have passed.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets the main thread's events run for `ms`: for checking that something does not happen.
inline void settle(int ms)
{
    waitUntil([] { return false; }, ms);
}

class FakeScan : public IBScan {
public:
    using Body = std::function<bool(IBDevice* device, BFileManager* manager, BICallback* callback)>;

    FakeScan(IBDevice* device, BICallback* callback, Body body)
        : m_device(device), m_callback(callback), m_body(std::move(body))
    {
    }
    virtual ~FakeScan() = default;

    bool Scan() override
    {
        auto* engineDevice = dynamic_cast<BCDevice*>(m_device);
        BFileManager* manager = engineDevice ? engineDevice->GetFileManager() : nullptr;
        if (manager)
            manager->SetCallback(m_callback);
        return m_body(m_device, manager, m_callback);
    }
    void Release() override { delete this; }
    // As the engine's scans do: the snapshot of the scanned device tree.
    bool Save(IBFile* file) override { return m_device && m_device->Save(file); }

private:
    IBDevice* m_device;
    BICallback* m_callback;
    Body m_body;
};

class TestEngine : public recovery::RecoveryEngine {
public:
    // Set before a scan is posted; when empty the engine's own factory answers,
    // unless `refuse` makes the factory give nothing.
    FakeScan::Body body;
    bool refuse = false;
    std::vector<BScanType> requestedTypes;
    // When set, the scan is cancelled at this stop poll of the engine, counted
    // from the engine's creation: a stop at a known place of a real scan.
    // `polls` counts them in any case.
    int stopAtPoll = 0;
    int polls = 0;

    bool IsStop() override
    {
        if (++polls == stopAtPoll)
            cancel();
        return RecoveryEngine::IsStop();
    }

    // Read while the worker is idle (after an end signal has arrived).
    int handleCount() const { return int(handles.size()); }
    using RecoveryEngine::readBytes;
    // The first cluster of found file `id`; 0 for resident data.
    uint64_t startOf(int id) const
    {
        const auto* r = static_cast<const BFileInfor*>(handles.at(id).fileId);
        return r->runList && r->runList->type == BRLT_Extent ? r->runList->StartCluster() : 0;
    }
    QVariantMap resumeMap() const { return resumeState; }

protected:
    IBScan* createScanObject(IBDevice* device, BScanType type) override
    {
        requestedTypes.push_back(type);
        if (refuse)
            return nullptr;
        if (body)
            return new FakeScan(device, static_cast<BICallback*>(this), body);
        return RecoveryEngine::createScanObject(device, type);
    }
};

class EngineWorker {
public:
    struct Progress {
        double fraction;
        QString phase;
        qulonglong bytes;
    };
    struct Finished {
        bool ok;
        bool cancelled;
        QString message;
    };
    struct StateResult {
        bool success;
        QString message;
    };

    explicit EngineWorker(bool acknowledge = true, bool flowControl = true) : acknowledge(acknowledge)
    {
        engine = new TestEngine;
        engine->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
        using recovery::FileBatch;
        QObject::connect(engine, &TestEngine::filesFound, &context, [this](const FileBatch& batch) {
            found.push_back(batch);
            if (this->acknowledge)
                engine->acknowledgeBatch();
        });
        QObject::connect(engine, &TestEngine::filesRefreshed, &context, [this](const FileBatch& batch) {
            refreshed.push_back(batch);
            if (this->acknowledge)
                engine->acknowledgeBatch();
        });
        QObject::connect(engine, &TestEngine::progress, &context,
                         [this](double fraction, const QString& phase, qulonglong bytes) {
                             progress.push_back({fraction, phase, bytes});
                         });
        QObject::connect(engine, &TestEngine::scanFinished, &context,
                         [this](bool ok, bool cancelled, const QString& message) {
                             finished.push_back({ok, cancelled, message});
                         });
        QObject::connect(engine, &TestEngine::resumeStateChanged, &context,
                         [this](bool available, const QString& description) {
                             resumeStates.emplace_back(available, description);
                         });
        QObject::connect(engine, &TestEngine::devicesReady, &context,
                         [this](const QVariantList& rows) { deviceLists.push_back(rows); });
        QObject::connect(engine, &TestEngine::scanStateFinished, &context,
                         [this](bool success, const QString& message) { stateResults.push_back({success, message}); });
        QObject::connect(engine, &TestEngine::scanStateLoaded, &context,
                         [this](const QVariantMap& metadata) { loadedStates.push_back(metadata); });
        QObject::connect(engine, &TestEngine::scanStateConfirmationRequired, &context,
                         [this](const QString& path, const QString& message) {
                             confirmations.emplace_back(path, message);
                         });
        if (flowControl)
            engine->enableBatchFlowControl();
        thread.start();
    }

    ~EngineWorker() { stop(); }

    // The owner's shutdown: release the worker, end its thread, wait for it.
    void stop()
    {
        if (!thread.isRunning())
            return;
        engine->shutdown();
        thread.quit();
        thread.wait();
    }

    template <typename F>
    void post(F call)
    {
        QMetaObject::invokeMethod(engine, std::move(call), Qt::QueuedConnection);
    }
    void scan(const QString& source, bool image, int mode, const QStringList& categories)
    {
        engine->prepare();
        post([=, this] { engine->scan(source, image, mode, categories); });
    }
    void resume()
    {
        engine->prepare();
        post([this] { engine->resumeScan(); });
    }
    void save(const QString& path, const QVariantMap& metadata = {}, bool riskConfirmed = false)
    {
        post([=, this] { engine->saveScanState(path, QString(), false, metadata, riskConfirmed); });
    }
    void load(const QString& path, const QString& source = QString(), bool image = false, bool automatic = true)
    {
        post([=, this] { engine->loadScanState(path, source, image, automatic); });
    }
    // Waits for the count-th scan-state result, or for a confirmation request.
    bool waitStateResult(size_t count = 1, int ms = 60000)
    {
        return waitUntil([&] { return stateResults.size() + confirmations.size() >= count; }, ms);
    }
    bool waitFinished(size_t count = 1, int ms = 60000)
    {
        return waitUntil([&] { return finished.size() >= count; }, ms);
    }
    // Every file of every filesFound (or filesRefreshed) batch, in order.
    std::vector<recovery::RecoveredFile> files(bool refreshedOnes = false) const
    {
        std::vector<recovery::RecoveredFile> all;
        for (const recovery::FileBatch& batch : refreshedOnes ? refreshed : found)
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    bool acknowledge;
    QThread thread;
    QObject context;
    TestEngine* engine = nullptr;
    std::vector<recovery::FileBatch> found;
    std::vector<recovery::FileBatch> refreshed;
    std::vector<Progress> progress;
    std::vector<Finished> finished;
    std::vector<std::pair<bool, QString>> resumeStates;
    std::vector<QVariantList> deviceLists;
    std::vector<StateResult> stateResults;
    std::vector<QVariantMap> loadedStates;
    std::vector<std::pair<QString, QString>> confirmations;
};

} // namespace testsupport
