#include "engine/BCFileManager.h"
#include "tests/support/MemoryDevice.h"

#include "BenchNames.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <vector>

// The found-file manager with the record counts of large volumes. Each case
// runs once; besides the time it reports the heap in use per record (records,
// names, run lists and the manager's indexes and lists, by mallinfo2).

namespace {

constexpr uint64_t RootId = 5;

// What the scan backend does per report, minus the work: count.
class CountingCallback final : public BICallback {
public:
    uint64_t files = 0;
    void Callback(IBDevice*, BCallbackType type, void*) override { files += type == BCT_FileAdded; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// One device's file manager as a scan sets it up.
struct Scan {
    testsupport::MemoryDevice device;
    CountingCallback callback;
    BFileManager manager{&device};
    Scan()
    {
        manager.SetCallback(&callback);
        manager.SetRootID(RootId);
    }
};

uint64_t HeapInUse()
{
    return mallinfo2().uordblks;
}

BFileInfor* Folder(uint64_t id, uint64_t parentId)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = id;
    r->parentId = parentId;
    r->name = bench::Name(u"DIR_", id, u"");
    r->attributes = BFA_Directory;
    return r;
}

BFileInfor* File(uint64_t id, uint64_t parentId)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->id = id;
    r->parentId = parentId;
    r->name = bench::Name(u"IMG_", id, u".JPG");
    r->attributes = BFA_File | BFA_Deleted;
    r->size = 2500000;
    r->time1 = r->time2 = 1625400000;
    r->runList = BCRunList::MakeRunList(BRLT_Extent, 16);
    r->runList->SetExtent(1000 + id * 611, 611);
    return r;
}

// A volume's records in scan order: each folder, then its files. Folders hang
// below earlier folders, `perFolder` - 1 files in each.
std::vector<BFileInfor*> Volume(uint64_t records, uint64_t perFolder)
{
    std::vector<BFileInfor*> list;
    list.reserve(records);
    uint64_t folder = 0;
    for (uint64_t id = 100; list.size() < records; ++id) {
        if ((id - 100) % perFolder == 0) {
            const uint64_t parent = folder < 64 ? RootId : 100 + (folder / 8) * perFolder;
            list.push_back(Folder(id, parent));
            ++folder;
        } else {
            list.push_back(File(id, 100 + (folder - 1) * perFolder));
        }
    }
    return list;
}

void Report(benchmark::State& state, uint64_t before, uint64_t records)
{
    state.counters["records"] = double(records);
    state.counters["bytes_per_record"] = double(HeapInUse() - before) / double(records);
}

// Builds a volume's records (Volume), lets `prepare` hand some to a fresh
// manager untimed, times `timed`, and reports the heap per record (records
// included).
template <typename Prepare, typename Timed>
void Measure(benchmark::State& state, uint64_t count, uint64_t perFolder, Prepare prepare, Timed timed)
{
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t before = HeapInUse();
        auto scan = std::make_unique<Scan>();
        const auto start = std::chrono::steady_clock::now();
        auto records = Volume(count, perFolder);
        // What the scanner spends making the records, outside the time.
        state.counters["make_records_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        prepare(scan->manager, records);
        state.ResumeTiming();
        timed(scan->manager, records);
        state.PauseTiming();
        Report(state, before, records.size());
        records = {};
        scan.reset();
        state.ResumeTiming();
    }
}

void Nothing(BFileManager&, const std::vector<BFileInfor*>&) {}

// An NTFS scan: every MFT record through the bulk path.
void BM_FastPath(benchmark::State& state)
{
    const uint64_t count = uint64_t(state.range(0));
    Measure(state, count, 16, Nothing, [count](BFileManager& manager, const std::vector<BFileInfor*>& records) {
        manager.ReserveFastNodes(count);
        for (BFileInfor* r : records)
            manager.AddFileFast(r);
        manager.ProcessNoParentFolder();
    });
}
BENCHMARK(BM_FastPath)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A FAT scan: files in folders through the normal path.
void BM_NormalPath(benchmark::State& state)
{
    const uint64_t files = uint64_t(state.range(0));
    const uint64_t folders = uint64_t(state.range(1));
    Measure(state, files + folders, files / folders + 1, Nothing,
            [](BFileManager& manager, const std::vector<BFileInfor*>& records) {
                for (BFileInfor* r : records)
                    manager.AddFile(r, BCAFM_Add);
                manager.ProcessNoParentFolder();
            });
}
BENCHMARK(BM_NormalPath)->Args({1000000, 100000})->Iterations(1)->Unit(benchmark::kMillisecond);

// Records whose folders arrive after them: every file, and every folder below
// the top ones, is parked, then placed at the end of the scan.
void BM_PlaceOrphans(benchmark::State& state)
{
    auto park = [&state](BFileManager& manager, const std::vector<BFileInfor*>& records) {
        // Files first, then folders deepest first.
        for (BFileInfor* r : records)
            if (BFileInfor::IsFile(r))
                manager.AddFile(r, BCAFM_Add);
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (BFileInfor::IsDirectory(*it))
                manager.AddFile(*it, BCAFM_Add);
        state.counters["parked"] = double(manager.GetParkedFiles().Count() + manager.GetParkedFolders().Count());
    };
    Measure(state, uint64_t(state.range(0)), 10, park,
            [&state](BFileManager& manager, const std::vector<BFileInfor*>&) {
                manager.ProcessNoParentFolder();
                state.PauseTiming();
                double lost = 0;
                for (BFileInfor* c = manager.GetNoParentFolder()->child; c; c = c->brother)
                    ++lost;
                state.counters["under_no_parent"] = lost;
                state.ResumeTiming();
            });
}
BENCHMARK(BM_PlaceOrphans)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A resumed scan: the known tree is indexed for merging, then every file is
// found again and merged into its record.
void BM_ResumeMerge(benchmark::State& state)
{
    const uint64_t count = uint64_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto scan = std::make_unique<Scan>();
        BFileManager* manager = &scan->manager;
        CountingCallback& callback = scan->callback;
        for (BFileInfor* r : Volume(count + count / 10, 11))
            manager->AddFile(r, BCAFM_Add);
        manager->ProcessNoParentFolder();
        std::vector<BFileInfor*> again;
        for (BFileInfor* r : Volume(count + count / 10, 11))
            if (BFileInfor::IsFile(r))
                again.push_back(r);
            else
                BFileInfor::FreeFileInfor(r);
        const uint64_t before = HeapInUse();
        callback.files = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        manager->EnableResumeMerge();
        const uint64_t indexed = HeapInUse();
        state.counters["index_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (BFileInfor* r : again)
            manager->AddFile(r, BCAFM_Add);
        state.PauseTiming();
        state.counters["files"] = double(again.size());
        state.counters["index_bytes_per_file"] = double(indexed - before) / double(again.size());
        state.counters["merged_reports"] = double(callback.files);
        scan.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResumeMerge)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
