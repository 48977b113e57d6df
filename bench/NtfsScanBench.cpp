#include "engine/scanners/bc_ntfs_del.h"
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

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct BenchVolume {
    std::string image;
    std::string skip;  // why the benchmark cannot run, or empty
};

const BenchVolume& Volume()
{
    static const BenchVolume volume = [] {
        BenchVolume v;
        for (const char* tool : {"mkntfs", "ntfs-3g", "python3", "fls"})
            if (!HaveTool(tool))
                v.skip = std::string(tool) + " is not installed: cannot make or compare the NTFS volume";
        if (v.skip.empty() && (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0))
            v.skip = "making the NTFS volume needs root and /dev/fuse (ntfs-3g)";
        if (!v.skip.empty())
            return v;
        const std::filesystem::path dir = std::filesystem::path(ORLENVUE_BINARY_DIR) / "bench-data";
        std::filesystem::create_directories(dir);
        v.image = (dir / "ntfs-200k.img").string();
        const std::string made = std::to_string(kFolders) + " " + std::to_string(kFilesPerFolder);
        std::string stamp;
        std::getline(std::ifstream(v.image + ".made"), stamp);
        if (stamp != made) {
            const auto start = std::chrono::steady_clock::now();
            const std::string command = std::string("'") + ORLENVUE_SOURCE_DIR + "/bench/make-ntfs-bench.sh' '" +
                                        v.image + "' " + made;
            if (std::system(command.c_str()) != 0) {
                v.skip = "bench/make-ntfs-bench.sh failed";
                return v;
            }
            std::ofstream(v.image + ".made") << made << '\n';
            std::fprintf(stderr, "made %s in %.0f s\n", v.image.c_str(), Seconds(start));
        }
        return v;
    }();
    return volume;
}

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
