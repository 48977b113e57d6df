// A deleted-file scan of a large NTFS volume, by the engine alone and through
// the scan backend on its worker thread to a main thread that acknowledges
// every batch, as the controller does. Figures: files per second of each and
// the backend's overhead as the ratio of the two times.
//
// The image: ORLENVUE_BENCH_NTFS_IMAGE, else the one the NTFS benchmark's
// maker leaves in the build tree.

#include "backend/RecoveryEngine.h"

#include "engine/BCDeviceEnum.h"
#include "engine/BCFile.h"
#include "engine/BCRecovery.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

std::string imagePath()
{
    if (const char* path = std::getenv("ORLENVUE_BENCH_NTFS_IMAGE"))
        return path;
    return ORLENVUE_BENCH_NTFS_DEFAULT;
}

BString engineText(const std::string& value)
{
    return BString(value.c_str());
}

// Counts what the engine reports, as cheaply as a callback can.
class CountingCallback : public BICallback {
public:
    virtual ~CountingCallback() = default;
    uint64_t files = 0;
    void Callback(IBDevice*, BCallbackType type, void*) override { files += type == BCT_FileAdded; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// The engine alone: the seconds of one scan, and the files it reported.
double engineScan(const std::string& image, uint64_t& files)
{
    BFile file(engineText(image), false);
    IBDevice* device = BCDeviceEnum::GetInstance()->AddDevice(&file, BDT_VolumeImage, true);
    if (!device)
        return 0;
    CountingCallback callback;
    const Clock::time_point start = Clock::now();
    IBScan* scan = BCRecovery::CreateScanObject(device, &callback, BST_Deleted, BFS_Unknown);
    if (scan) {
        scan->Scan();
        scan->Release();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    BCDeviceEnum::GetInstance()->MoveDevice(device);
    device->Release();
    files = callback.files;
    return seconds;
}

// Through the backend: the seconds from posting the scan to its end signal on
// the main thread, and the files that arrived.
double backendScan(recovery::RecoveryEngine* engine, const std::string& image, uint64_t& files)
{
    QObject context;
    files = 0;
    bool finished = false;
    QObject::connect(engine, &recovery::RecoveryEngine::filesFound, &context,
                     [&](const recovery::FileBatch& batch) {
                         files += uint64_t(batch.size());
                         engine->acknowledgeBatch();
                     });
    QObject::connect(engine, &recovery::RecoveryEngine::filesRefreshed, &context,
                     [&](const recovery::FileBatch&) { engine->acknowledgeBatch(); });
    QObject::connect(engine, &recovery::RecoveryEngine::scanFinished, &context, [&] { finished = true; });
    const Clock::time_point start = Clock::now();
    engine->prepare();
    const QString path = QString::fromStdString(image);
    QMetaObject::invokeMethod(
        engine, [=] { engine->scan(path, true, 1, recovery::fileCategories()); }, Qt::QueuedConnection);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DeletedFileScanThroughBackend(benchmark::State& state)
{
    const std::string image = imagePath();
    if (!std::filesystem::exists(image)) {
        state.SkipWithError(("no image at " + image).c_str());
        return;
    }
    QThread worker;
    auto* engine = new recovery::RecoveryEngine;
    engine->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, engine, &QObject::deleteLater);
    engine->enableBatchFlowControl();
    worker.start();

    double engineSeconds = 0;
    double backendSeconds = 0;
    uint64_t engineFiles = 0;
    uint64_t backendFiles = 0;
    for (auto _ : state) {
        engineSeconds += engineScan(image, engineFiles);
        const double seconds = backendScan(engine, image, backendFiles);
        backendSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    engine->shutdown();
    worker.quit();
    worker.wait();

    const double runs = double(state.iterations());
    state.counters["engine_files"] = double(engineFiles);
    state.counters["backend_files"] = double(backendFiles);
    state.counters["engine_files_per_s"] = double(engineFiles) * runs / engineSeconds;
    state.counters["backend_files_per_s"] = double(backendFiles) * runs / backendSeconds;
    state.counters["overhead_ratio"] = backendSeconds / engineSeconds;
}
BENCHMARK(BM_DeletedFileScanThroughBackend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
