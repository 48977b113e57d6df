#include "engine/BCFileManager.h"
#include "engine/scanners/bc_fat32del.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"
#include "tests/support/VolumeBuilders.h"

#include <benchmark/benchmark.h>

// The FAT32 deleted-file scan over a volume of many folders: every folder
// cluster is looked up among the clusters already read, so the time per
// folder must stay flat as the count grows.

namespace {

using namespace testsupport;

// A FAT32 volume of 512-byte clusters: a root of `folders` entries chained
// through the FAT, and that many one-cluster folders, each holding a
// deleted file.
Bytes ManyFolders(uint32_t folders)
{
    const uint32_t rootClusters = (folders + 15) / 16;
    const uint32_t clusters = 2 + rootClusters + folders + 16;
    const uint32_t fatSectors = (clusters * 4 + 511) / 512;
    Fat32Layout layout;
    layout.sectorsPerFat = fatSectors;
    layout.fatCount = 1;
    layout.totalSectors = 32 + fatSectors + clusters;
    Bytes b = makeFat32Volume(layout);
    const size_t fat = 32 * 512, first = size_t(32 + fatSectors) * 512 - 1024;
    auto at = [&](uint32_t cluster, uint32_t entry) { return first + size_t(cluster) * 512 + entry * 32; };
    for (uint32_t i = 0; i < rootClusters; ++i)
        putLE32(b, fat + (2 + i) * 4, i + 1 < rootClusters ? 3 + i : 0x0FFFFFFF);
    for (uint32_t n = 0; n < folders; ++n) {
        const uint32_t cluster = 2 + rootClusters + n;
        putFatEntry(b, at(2 + n / 16, n % 16), {"FOLDER     ", 0x10, cluster});
        putFatEntry(b, at(cluster, 0), {".          ", 0x10, cluster});
        putFatEntry(b, at(cluster, 1), {"..         ", 0x10, 0});
        putFatEntry(b, at(cluster, 2), {"\xE5HOTO   JPG", 0x20, 5, 1000});
        putLE32(b, fat + cluster * 4, 0x0FFFFFFF);
    }
    return b;
}

void BM_Fat32DeletedScan(benchmark::State& state)
{
    const uint32_t folders = uint32_t(state.range(0));
    MemoryDevice device(ManyFolders(folders));
    uint64_t size = 0;
    BCFAT32::AnalyzeDbr(&device, device.clusterSize, device.firstClusterOffset, size);
    for (auto _ : state) {
        RecordingCallback callback;
        BFileManager manager(&device);
        auto* scan = new BCFat32Del(&device, &callback, &manager);
        benchmark::DoNotOptimize(scan->Scan());
        scan->Release();
    }
    state.counters["folders/s"] =
        benchmark::Counter(double(folders) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fat32DeletedScan)->Arg(1 << 12)->Arg(1 << 15)->Arg(1 << 17)->Unit(benchmark::kMillisecond);

} // namespace
