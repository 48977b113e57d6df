// The recovery controller on the NTFS benchmark volume (200,000 photos, a
// quarter deleted; NtfsBenchVolume.h), beside the scan backend alone with a
// main thread that only acknowledges its batches, in the same run.
//
// Scan: the deleted-file scan through the controller into its models, once
// with the view a scan leaves and once sorted by name. Counters: files per
// second of both, their ratio (controller / backend), and the longest stall
// of the main thread while batches and the end-of-scan refresh arrive, as the
// largest gap between two turns of its event loop.
//
// Scan-state load: a state of that scan, with a focused file near the end of
// the list, loaded by a new controller and by the backend alone. Counters:
// the ratio of their times, and the longest main-thread stall during the
// replay, the restore and the re-focus.

#include "backend/RecoveryController.h"
#include "backend/RecoveryEngine.h"

#include "NtfsBenchVolume.h"
#include "platform/DeviceMap.h"
#include "tests/support/ScopedStorage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The largest gap between two turns of the main thread's event loop while it
// runs until `done`, seen by a timer due every millisecond: how long the
// window could not have been repainted. (A timer due at every turn would keep
// the main thread spinning and take the worker's processor time.)
double runMeasuringStalls(const std::function<bool()>& done)
{
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    QTimer everyTurn;
    everyTurn.setInterval(1);
    everyTurn.setTimerType(Qt::PreciseTimer);
    QObject::connect(&everyTurn, &QTimer::timeout, &everyTurn, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.start();
    });
    everyTurn.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, since.nsecsElapsed());
    return double(longest) / 1e6;
}

// The backend alone, on its own worker; its main thread acknowledges batches
// and nothing else.
class BareBackend {
public:
    BareBackend()
    {
        engine = new recovery::RecoveryEngine;
        engine->moveToThread(&worker);
        QObject::connect(&worker, &QThread::finished, engine, &QObject::deleteLater);
        QObject::connect(engine, &recovery::RecoveryEngine::filesFound, &context,
                         [this](const recovery::FileBatch& batch) {
                             files += batch.size();
                             engine->acknowledgeBatch();
                         });
        QObject::connect(engine, &recovery::RecoveryEngine::filesRefreshed, &context,
                         [this](const recovery::FileBatch&) { engine->acknowledgeBatch(); });
        QObject::connect(engine, &recovery::RecoveryEngine::scanFinished, &context, [this] { finished = true; });
        QObject::connect(engine, &recovery::RecoveryEngine::scanStateFinished, &context,
                         [this] { finished = true; });
        engine->enableBatchFlowControl();
        worker.start();
    }
    ~BareBackend()
    {
        engine->shutdown();
        worker.quit();
        worker.wait();
    }
    // The seconds of a call posted to the worker until its end signal.
    double run(std::function<void(recovery::RecoveryEngine*)> call)
    {
        files = 0;
        finished = false;
        const Clock::time_point start = Clock::now();
        engine->prepare();
        recovery::RecoveryEngine* e = engine;
        QMetaObject::invokeMethod(engine, [e, call] { call(e); }, Qt::QueuedConnection);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return since(start);
    }

    QThread worker;
    QObject context;
    recovery::RecoveryEngine* engine = nullptr;
    qsizetype files = 0;
    bool finished = false;
};

// A controller that has chosen the deleted-file scan of `image`.
std::unique_ptr<recovery::RecoveryController> controllerFor(const QString& image)
{
    auto controller = std::make_unique<recovery::RecoveryController>();
    controller->selectScenario(1);
    while (controller->busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    controller->setImage(QUrl::fromLocalFile(image));
    return controller;
}

void BM_ScanThroughController(benchmark::State& state)
{
    const benchsupport::BenchVolume& volume = benchsupport::Volume();
    if (!volume.skip.empty()) {
        state.SkipWithError(volume.skip.c_str());
        return;
    }
    const QString image = QString::fromStdString(volume.image);
    double controllerSeconds = 0, backendSeconds = 0, stall = 0;
    qsizetype controllerFiles = 0, backendFiles = 0;
    for (auto _ : state) {
        {
            BareBackend bare;
            backendSeconds += bare.run([image](recovery::RecoveryEngine* e) {
                e->scan(image, true, 1, recovery::fileCategories());
            });
            backendFiles = bare.files;
        }
        auto controller = controllerFor(image);
        if (state.range(0) == 1)
            controller->results()->sortBy(0, false);
        const Clock::time_point start = Clock::now();
        controller->startScan();
        stall = std::max(stall, runMeasuringStalls([&] { return !controller->busy(); }));
        const double seconds = since(start);
        controllerSeconds += seconds;
        controllerFiles = controller->files()->count();
        state.SetIterationTime(seconds);
    }
    const double runs = double(state.iterations());
    const double controllerRate = double(controllerFiles) * runs / controllerSeconds;
    const double backendRate = double(backendFiles) * runs / backendSeconds;
    state.counters["controller_files"] = double(controllerFiles);
    state.counters["controller_files_per_s"] = controllerRate;
    state.counters["backend_files_per_s"] = backendRate;
    state.counters["ratio"] = controllerRate / backendRate;
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_ScanThroughController)
    ->ArgName("sorted_by_name")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ScanStateLoadThroughController(benchmark::State& state)
{
    const benchsupport::BenchVolume& volume = benchsupport::Volume();
    if (!volume.skip.empty()) {
        state.SkipWithError(volume.skip.c_str());
        return;
    }
    const QString image = QString::fromStdString(volume.image);
    const QString path = QDir(QString::fromLatin1(ORLENVUE_BINARY_DIR)).filePath("bench-data/controller.tklscan");
    {
        auto controller = controllerFor(image);
        controller->startScan();
        while (controller->busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        recovery::FileModel& files = *controller->files();
        controller->focusFile(files.fileAt(files.count() - 2).id);
        bool saved = false;
        QObject::connect(controller.get(), &recovery::RecoveryController::scanStateCompleted, controller.get(),
                         [&] { saved = true; });
        controller->saveScanStateTo(QUrl::fromLocalFile(path));
        while (!saved)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    double controllerSeconds = 0, backendSeconds = 0, stall = 0;
    bool refocused = true;
    for (auto _ : state) {
        {
            BareBackend bare;
            backendSeconds += bare.run([path](recovery::RecoveryEngine* e) { e->loadScanState(path, {}, false, true); });
        }
        recovery::RecoveryController controller;
        bool loaded = false;
        QObject::connect(&controller, &recovery::RecoveryController::scanStateCompleted, &controller,
                         [&] { loaded = true; });
        const Clock::time_point start = Clock::now();
        controller.loadScanStateFrom(QUrl::fromLocalFile(path));
        stall = std::max(stall, runMeasuringStalls([&] { return loaded; }));
        const double seconds = since(start);
        controllerSeconds += seconds;
        refocused = refocused && controller.focusedFileId() >= 0;
        state.SetIterationTime(seconds);
    }
    state.counters["controller_s"] = controllerSeconds / double(state.iterations());
    state.counters["backend_s"] = backendSeconds / double(state.iterations());
    state.counters["time_ratio"] = controllerSeconds / backendSeconds;
    state.counters["longest_stall_ms"] = stall;
    state.counters["refocused"] = refocused ? 1 : 0;
}
BENCHMARK(BM_ScanStateLoadThroughController)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A settings store of its own, and a device map with no disks, so that the
    // controller's enumeration sees nothing of this machine.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QCoreApplication::setOrganizationName(QStringLiteral("OrlenvueBench"));
    QCoreApplication::setApplicationName(QStringLiteral("controller"));
    testsupport::ScopedStorage storage(std::make_shared<platform::DeviceMap>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
