// The deleted-file scan of the NTFS benchmark volume (200,000 photos, a
// quarter deleted; NtfsBenchVolume.h), by the engine alone and through the
// scan backend on its worker thread to a main thread that acknowledges every
// batch, as the controller does. Counters: files per second of each, and the
// backend's overhead as the ratio of its time to the engine's.

#include "backend/RecoveryEngine.h"

#include "NtfsBenchVolume.h"
#include "tests/support/ImageScan.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The engine alone: the seconds of one scan, and the files it reported.
double engineScan(const std::string& image, uint64_t& files)
{
    testsupport::ImageScan scan;
    if (!scan.Open(image))
        return 0;
    const Clock::time_point start = Clock::now();
    scan.Scan(BST_Deleted);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    files = scan.callback.files.size();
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
    const benchsupport::BenchVolume& volume = benchsupport::Volume();
    if (!volume.skip.empty()) {
        state.SkipWithError(volume.skip.c_str());
        return;
    }
    const std::string& image = volume.image;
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
