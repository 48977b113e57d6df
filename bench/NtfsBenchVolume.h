#pragma once

// The NTFS volume of 200,000 files, a quarter of them deleted, that the scan
// benchmarks share: made by mkntfs and ntfs-3g (bench/make-ntfs-bench.sh) the
// first time a benchmark asks for it and kept in the build tree for later
// runs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace benchsupport {

inline constexpr int kFolders = 200;
inline constexpr int kFilesPerFolder = 1000;

inline bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct BenchVolume {
    std::string image;
    std::string skip;  // why the benchmark cannot run, or empty
};

inline const BenchVolume& Volume()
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

} // namespace benchsupport
