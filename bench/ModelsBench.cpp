// The result models at the size of a large disk: 500,000 found files in the
// found-file model, with the results view and the folder model wired to it
// as the controller wires them. Each figure names its target.

#include "backend/DirectoryModel.h"
#include "backend/FileFilter.h"
#include "tests/support/FileMaker.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace {

using recovery::DirectoryModel;
using recovery::FileBatch;
using recovery::FileFilter;
using recovery::FileModel;
using testsupport::FileMaker;

constexpr int kFiles = 500000;
constexpr int kBatch = 256;

// The controller's three models and their wiring.
struct Results {
    FileModel files;
    FileFilter view;
    DirectoryModel folders;

    Results()
    {
        view.setSourceModel(&files);
        QObject::connect(&files, &FileModel::pathsChanged, &folders, &DirectoryModel::addPaths);
        QObject::connect(&files, &QAbstractItemModel::modelReset, &folders, &DirectoryModel::clear);
    }

    // A finished scan: every file appended batch by batch, the folders flushed.
    void fill(FileMaker& maker, int count = kFiles)
    {
        for (int id = 0; id < count; id += kBatch)
            files.append(maker.batch(id, std::min(kBatch, count - id)));
        folders.flush();
        view.count();
    }
};

std::unique_ptr<Results> filled(bool sortedByName)
{
    FileMaker maker;
    auto results = std::make_unique<Results>();
    results->fill(maker);
    if (sortedByName)
        results->view.sortBy(0, false);
    return results;
}

void setTarget(benchmark::State& state, double milliseconds)
{
    state.counters["target_ms"] = milliseconds;
}

// One batch of newly found files, into a view in found order or sorted by
// name, or (for the share of the view) no view at all. The mean includes the
// rare growth of the row list and the hashes; the median is the usual batch.
void BM_AppendBatch(benchmark::State& state)
{
    const bool sorted = state.range(0) == 1;
    auto results = filled(sorted);
    if (state.range(0) == 2)
        results->view.setSourceModel(nullptr);
    FileMaker maker;
    int next = kFiles;
    std::vector<FileBatch> batches;
    for (int i = 0; i < state.max_iterations; ++i, next += kBatch)
        batches.push_back(maker.batch(next, kBatch));
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        results->files.append(batches[times.size()]);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1000);
        results->folders.flush();
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    setTarget(state, sorted ? 16 : 2);
    const char* const labels[] = {"view in found order", "view sorted by name", "no view"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_AppendBatch)->DenseRange(0, 2)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The end of a scan: every record sent again in batches, nothing changed.
void BM_EndOfScanRefresh(benchmark::State& state)
{
    auto results = filled(false);
    FileMaker maker;
    std::vector<FileBatch> batches;
    for (int id = 0; id < kFiles; id += kBatch)
        batches.push_back(maker.batch(id, kBatch));
    for (auto _ : state) {
        for (const FileBatch& batch : batches)
            results->files.refresh(batch);
        results->folders.flush();
    }
    state.SetLabel("500,000 files in batches of 256");
}
BENCHMARK(BM_EndOfScanRefresh)->Iterations(3)->Unit(benchmark::kMillisecond);

// 10,000 scattered files whose category leaves the scope: one refresh, with
// the view in found order, sorted by name, or (for the share of the view) no
// view at all.
void BM_RemoveScatteredRows(benchmark::State& state)
{
    const bool sorted = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto results = filled(sorted);
        if (state.range(0) == 2)
            results->view.setSourceModel(nullptr);
        FileBatch gone;
        for (int row = 7; row < kFiles; row += kFiles / 10000) {
            gone.append(results->files.fileAt(row));
            gone.last().category = QString::fromUtf8("文档");
        }
        state.ResumeTiming();
        results->files.refresh(gone);
        results->folders.flush();
        state.PauseTiming();
        if (results->files.count() != kFiles - 10000)
            state.SkipWithError("rows were not removed");
        results.reset();
        state.ResumeTiming();
    }
    const char* const labels[] = {"view in found order", "view sorted by name", "no view"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_RemoveScatteredRows)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SelectAll(benchmark::State& state)
{
    const bool sorted = state.range(0) != 0;
    auto results = filled(sorted);
    for (auto _ : state) {
        results->files.selectAll(true);
        state.PauseTiming();
        results->files.selectAll(false);
        state.ResumeTiming();
    }
    state.SetLabel(sorted ? "view sorted by name" : "view in found order");
}
BENCHMARK(BM_SelectAll)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// A category of about 70 % of the files, a camera folder of about 30 %, one
// camera roll of a few thousand files.
void BM_SelectGroup(benchmark::State& state)
{
    auto results = filled(true);
    const char* const groups[][2] = {{"category", "图片"}, {"path", "DCIM"}, {"path", "DCIM/150CANON"}};
    const QString kind = QString::fromUtf8(groups[state.range(0)][0]);
    const QString value = QString::fromUtf8(groups[state.range(0)][1]);
    for (auto _ : state) {
        results->files.selectGroup(kind, value, true);
        state.PauseTiming();
        results->files.selectAll(false);
        state.ResumeTiming();
    }
    state.counters["files"] = results->files.groupCount(kind, value);
    state.SetLabel((kind + QLatin1Char(' ') + value).toStdString() + ", view sorted by name");
}
BENCHMARK(BM_SelectGroup)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

// A search text typed and cleared again; the view counts its rows as the page does.
void BM_Search(benchmark::State& state)
{
    const bool sorted = state.range(0) != 0;
    auto results = filled(sorted);
    const QString texts[] = {QStringLiteral("img_2021"), QString()};
    int at = 0;
    for (auto _ : state) {
        results->view.search(texts[at++ % 2]);
        benchmark::DoNotOptimize(results->view.count());
    }
    setTarget(state, 300);
    state.SetLabel(sorted ? "view sorted by name" : "view in found order");
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Iterations(6)->Unit(benchmark::kMillisecond);

// A group chosen in the folder tree or the category list, then all files again.
void BM_Filter(benchmark::State& state)
{
    const bool sorted = state.range(0) != 0;
    auto results = filled(sorted);
    const std::pair<QString, QString> groups[] = {
        {QStringLiteral("path"), QStringLiteral("DCIM")},
        {QString(), QString()},
        {QStringLiteral("category"), QString::fromUtf8("视频")},
        {QString(), QString()},
    };
    int at = 0;
    for (auto _ : state) {
        const auto& [kind, value] = groups[at++ % 4];
        results->view.filter(kind, value);
        benchmark::DoNotOptimize(results->view.count());
    }
    setTarget(state, 300);
    state.SetLabel(sorted ? "view sorted by name" : "view in found order");
}
BENCHMARK(BM_Filter)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// Sorting the found order by name, by size or by extension.
void BM_Sort(benchmark::State& state)
{
    auto results = filled(false);
    const int field = int(state.range(0));
    const QVariantMap unsorted{{QStringLiteral("sorted"), false}};
    for (auto _ : state) {
        results->view.sortBy(field, false);
        state.PauseTiming();
        results->view.restore(unsorted);
        state.ResumeTiming();
    }
    if (field == 0)
        setTarget(state, 1500);
    state.SetLabel(field == 0 ? "by name" : field == 1 ? "by size" : "by extension");
}
BENCHMARK(BM_Sort)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap per found file: the records, the row index, the group index, the key
// lists, the folder rows and the view's mapping, all selected and sorted.
void BM_MemoryPerFile(benchmark::State& state)
{
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heapInUse();
        {
            FileMaker maker;
            Results results;
            results.fill(maker);
            results.view.sortBy(0, false);
            results.files.selectAll(true);
            const size_t after = heapInUse();
            state.counters["bytes_per_file"] = double(after - before) / kFiles;
        }
    }
    state.counters["target_bytes"] = 1200;
}
BENCHMARK(BM_MemoryPerFile)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The folder model's flush timer needs an event dispatcher.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
