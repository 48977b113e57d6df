#include "engine/scanners/bc_ntfs_del.h"
#include "NtfsBenchVolume.h"
#include "tests/support/ImageScan.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

// The NTFS deleted-file scan of a volume of 200,000 files, a quarter of them
// deleted, made by mkntfs and ntfs-3g (bench/make-ntfs-bench.sh) the first
// time the benchmark runs and kept in the build tree for later runs. The
// image is opened as an image device and scanned by the factory's scan
// object, as the application does; `fls -r -d -p` of The Sleuth Kit lists the
// same image in the same run, after both have the image in the page cache.
// Counters: fls_s, scan_s and fls_per_scan (how many times faster the scan is).

namespace {

using benchsupport::Seconds;
using benchsupport::BenchVolume;
using benchsupport::Volume;

void BM_NtfsDeletedScanBesideFls(benchmark::State& state)
{
    const BenchVolume& volume = Volume();
    if (!volume.skip.empty()) {
        state.SkipWithError(volume.skip.c_str());
        return;
    }
    const std::string quoted = "'" + volume.image + "'";
    // The page cache holds the image for both.
    std::system(("cat " + quoted + " >/dev/null").c_str());
    auto start = std::chrono::steady_clock::now();
    if (std::system(("fls -r -d -p " + quoted + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("fls failed on the benchmark volume");
        return;
    }
    const double fls = Seconds(start);

    double scanned = 0;
    size_t files = 0;
    for (auto _ : state) {
        testsupport::ImageScan scan;
        if (!scan.Open(volume.image)) {
            state.SkipWithError("the image does not open as a device");
            return;
        }
        start = std::chrono::steady_clock::now();
        const bool complete = scan.Scan(BST_Deleted);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        if (!complete) {
            state.SkipWithError("the scan reported itself incomplete");
            return;
        }
        scanned += seconds;
        files = scan.callback.files.size();
    }
    const double scan = scanned / double(state.iterations());
    state.counters["fls_s"] = fls;
    state.counters["scan_s"] = scan;
    state.counters["fls_per_scan"] = fls / scan;
    state.counters["deleted_files"] = double(files);
}

} // namespace

BENCHMARK(BM_NtfsDeletedScanBesideFls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
