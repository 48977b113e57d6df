// The deleted-file scan of the NTFS benchmark volume (200,000 photos, a
// quarter deleted; NtfsBenchVolume.h), by the engine alone and through the
// scan backend on its worker thread to a main thread that acknowledges every
// batch, as the controller does. Counters: files per second of each, and the
// backend's overhead as the ratio of its time to the engine's.
//
// Recovery: the deleted videos of a FAT32 volume copied out through the
// backend (destination checks, job folder, 4 MiB reads, atomic saves) beside
// cp of the same originals to the same file system, in the same run.

#include "backend/RecoveryEngine.h"

#include "NtfsBenchVolume.h"
#include "tests/support/ImageScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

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

// ------------------------------------------------------------ recovery

constexpr int kRecoveryFiles = 40;
constexpr size_t kRecoveryFileBytes = 6 << 20;

struct RecoveryVolume {
    std::string image;
    std::string originals; // the files as they were copied in
    std::string skip;
};

// A FAT32 volume (4 KiB clusters) holding kRecoveryFiles videos of random
// bytes, deleted after they were written: the deleted-file scan finds them
// whole. Made with mkfs.fat and mtools, no mount; kept in the build tree.
const RecoveryVolume& recoveryVolume()
{
    static const RecoveryVolume volume = [] {
        RecoveryVolume v;
        for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "cp"})
            if (!benchsupport::HaveTool(tool))
                v.skip = std::string(tool) + " is not installed: cannot make the recovery volume";
        if (!v.skip.empty())
            return v;
        const std::filesystem::path dir = std::filesystem::path(ORLENVUE_BINARY_DIR) / "bench-data" / "recovery";
        v.image = (dir / "fat32-videos.img").string();
        v.originals = (dir / "originals").string();
        const std::string made = std::to_string(kRecoveryFiles) + " " + std::to_string(kRecoveryFileBytes);
        std::string stamp;
        std::getline(std::ifstream(v.image + ".made"), stamp);
        if (stamp == made)
            return v;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(v.originals);
        std::mt19937_64 random(12345);
        std::vector<uint64_t> words(kRecoveryFileBytes / 8);
        for (int i = 0; i < kRecoveryFiles; ++i) {
            for (uint64_t& word : words)
                word = random();
            std::ofstream(v.originals + "/clip-" + std::to_string(100 + i) + ".mp4", std::ios::binary)
                .write(reinterpret_cast<const char*>(words.data()), std::streamsize(kRecoveryFileBytes));
        }
        const uint64_t volumeBytes = uint64_t(kRecoveryFiles) * kRecoveryFileBytes * 5 / 4 + (64 << 20);
        std::ofstream(v.image, std::ios::binary).close();
        std::filesystem::resize_file(v.image, volumeBytes);
        const std::string image = "'" + v.image + "'";
        const std::string commands = "mkfs.fat -F 32 -s 8 " + image + " >/dev/null && mmd -i " + image +
                                     " ::/Videos && mcopy -i " + image + " '" + v.originals +
                                     "'/*.mp4 ::/Videos/ && mdel -i " + image + " '::/Videos/*.mp4'";
        if (std::system(commands.c_str()) != 0) {
            v.skip = "mkfs.fat or mtools failed to make the recovery volume";
            return v;
        }
        std::ofstream(v.image + ".made") << made << '\n';
        return v;
    }();
    return volume;
}

// Recovers `ids` into `destination` through the worker; the seconds from
// posting to the end signal on the main thread.
double backendRecovery(recovery::RecoveryEngine* engine, const QList<int>& ids, const QString& destination,
                       int& recovered)
{
    QObject context;
    bool finished = false;
    QObject::connect(engine, &recovery::RecoveryEngine::recoveryFinished, &context,
                     [&](int success, int, qulonglong, const QStringList&) {
                         recovered = success;
                         finished = true;
                     });
    const Clock::time_point start = Clock::now();
    engine->prepare();
    QMetaObject::invokeMethod(
        engine, [=] { engine->recover(ids, destination, true, false); }, Qt::QueuedConnection);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double copyWithCp(const std::string& from, const std::string& to)
{
    const Clock::time_point start = Clock::now();
    const int status = std::system(("cp -r '" + from + "' '" + to + "'").c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

// The seconds until the files of `folder` are on the disk.
double syncSeconds(const std::string& folder)
{
    const Clock::time_point start = Clock::now();
    std::system(("sync '" + folder + "'/*").c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RecoveryBesideCp(benchmark::State& state)
{
    const RecoveryVolume& volume = recoveryVolume();
    if (!volume.skip.empty()) {
        state.SkipWithError(volume.skip.c_str());
        return;
    }
    QThread worker;
    auto* engine = new recovery::RecoveryEngine;
    engine->moveToThread(&worker);
    QObject::connect(&worker, &QThread::finished, engine, &QObject::deleteLater);
    worker.start();

    QList<int> ids;
    {
        QObject context;
        bool finished = false;
        QObject::connect(engine, &recovery::RecoveryEngine::filesFound, &context,
                         [&](const recovery::FileBatch& batch) {
                             for (const recovery::RecoveredFile& file : batch)
                                 ids.append(file.id);
                         });
        QObject::connect(engine, &recovery::RecoveryEngine::scanFinished, &context, [&] { finished = true; });
        const QString image = QString::fromStdString(volume.image);
        engine->prepare();
        QMetaObject::invokeMethod(
            engine, [=] { engine->scan(image, true, 1, recovery::fileCategories()); }, Qt::QueuedConnection);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    const std::filesystem::path out = std::filesystem::path(ORLENVUE_BINARY_DIR) / "bench-data" / "recovery-out";
    const auto fresh = [&out](const char* name) {
        const std::filesystem::path folder = out / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder.string();
    };
    const uint64_t bytes = uint64_t(kRecoveryFiles) * kRecoveryFileBytes;
    double recoverySeconds = 0, cpSeconds = 0, cpDurableSeconds = 0;
    int recovered = 0;
    // Once each before timing: the image and the originals are read from the page cache alike.
    backendRecovery(engine, ids, QString::fromStdString(fresh("recovered")), recovered);
    copyWithCp(volume.originals, fresh("copied") + "/originals");
    for (auto _ : state) {
        const QString recoveredTo = QString::fromStdString(fresh("recovered"));
        const std::string copiedTo = fresh("copied") + "/originals";
        // Each starts with nothing of the other waiting to be written out.
        ::sync();
        const double seconds = backendRecovery(engine, ids, recoveredTo, recovered);
        ::sync();
        const double cp = copyWithCp(volume.originals, copiedTo);
        const double cpDurable = cp + syncSeconds(copiedTo);
        if (recovered != kRecoveryFiles || cp < 0) {
            state.SkipWithError("the recovery or cp did not copy every file");
            break;
        }
        recoverySeconds += seconds;
        cpSeconds += cp;
        cpDurableSeconds += cpDurable;
        state.SetIterationTime(seconds);
    }
    engine->shutdown();
    worker.quit();
    worker.wait();
    std::filesystem::remove_all(out);

    const double runs = double(state.iterations());
    state.counters["files"] = double(recovered);
    state.counters["recovery_MiB_per_s"] = double(bytes) * runs / recoverySeconds / double(1 << 20);
    state.counters["cp_MiB_per_s"] = double(bytes) * runs / cpSeconds / double(1 << 20);
    // Recovery throughput over cp's: 1 is as fast as cp. The recovery commits
    // every file to the disk before it counts it (its atomic save syncs), cp
    // leaves its data in the page cache: the second ratio counts cp until its
    // files are on the disk too.
    state.counters["ratio_to_cp"] = cpSeconds / recoverySeconds;
    state.counters["ratio_to_cp_synced"] = cpDurableSeconds / recoverySeconds;
}
BENCHMARK(BM_RecoveryBesideCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
