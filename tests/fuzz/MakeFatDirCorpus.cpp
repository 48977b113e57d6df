// Writes the seed corpora of the FAT-entry and exFAT-set fuzzers: tiny
// volumes laid out as the harness reads them (the FAT sector, then cluster 2
// on) with folders, deleted folders, long names across clusters and chains,
// and, when the unpacked fixture images are given, real folder clusters of
// them as plain directory data.
//   build-fuzz/bin/make_fat_dir_corpus tests/fuzz/corpus [fat32.img exfat.img]

#include "tests/support/VolumeBuilders.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace testsupport;

namespace {

bool write(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Cluster c of the tiny volume in the input: the FAT sector comes first.
size_t At(uint32_t cluster, int entry = 0)
{
    return 512 + (cluster - 2) * 512 + entry * 32;
}

Bytes fatVolume()
{
    Bytes b(At(12), 0);
    auto fat = [&](uint32_t c, uint32_t v) { putLE32(b, c * 4, v); };
    fat(2, 0x0FFFFFFF);
    putFatEntry(b, At(2, 0), {"ORLENVUE   ", 0x08});
    putFatEntry(b, At(2, 1), {"DCIM       ", 0x10, 3});
    putFatEntry(b, At(2, 2), {"\xE5OTES   TXT", 0x20, 9, 300});
    putFatEntry(b, At(2, 3), {"\xE5ONE       ", 0x10, 6});
    // DCIM spans 3 and 4; a deleted file's long name crosses into 4.
    putFatEntry(b, At(3, 0), {".          ", 0x10, 3});
    putFatEntry(b, At(3, 1), {"..         ", 0x10, 0});
    for (int i = 2; i < 14; ++i)
        putFatEntry(b, At(3, i), {"LIVE    TXT", 0x20, 10, 100});
    Bytes pieces(3 * 32);
    putLongName(pieces, 0, u"Beach photo number one at sunset.jpg", "\xE5" "EACHP~1JPG", true);
    std::copy(pieces.begin(), pieces.end(), b.begin() + long(At(3, 14)));
    putFatEntry(b, At(4, 1), {"\xE5" "EACHP~1JPG", 0x20, 9, 2000});
    fat(3, 4);
    fat(4, 0x0FFFFFF8);
    // The deleted folder, read on from 6 into 7, then 8 starts another folder.
    putFatEntry(b, At(6, 0), {".          ", 0x10, 6});
    putFatEntry(b, At(6, 1), {"..         ", 0x10, 0});
    putFatEntry(b, At(6, 2), {"\xE5OTO    JPG", 0x20, 11, 500});
    for (int i = 3; i < 16; ++i)
        putFatEntry(b, At(6, i), {"\xE5MPTY   TXT", 0x20, 0, 0});
    putFatEntry(b, At(7, 0), {"\xE5UB        ", 0x10, 8});
    putFatEntry(b, At(8, 0), {".          ", 0x10, 8});
    putFatEntry(b, At(8, 1), {"..         ", 0x10, 6});
    putFatEntry(b, At(8, 2), {"CLIP    MP4", 0x20, 11, 700});
    return b;
}

Bytes exfatVolume()
{
    Bytes b(At(12), 0);
    auto fat = [&](uint32_t c, uint32_t v) { putLE32(b, c * 4, v); };
    fat(2, 3);
    fat(3, 0xFFFFFFFF);
    b[At(2, 0)] = 0x83;
    b[At(2, 1)] = 0x81;
    b[At(2, 2)] = 0x82;
    b[At(2, 3)] = 0xA0;
    size_t e = 4;
    e += putExFatSet(b, At(2, int(e)), {u"live.jpg", true, false, 9, 100, 512});
    e += putExFatSet(b, At(2, int(e)), {u"photo-16-del.jpg", false, false, 10, 900, 1024, 0x03});
    e += putExFatSet(b, At(2, int(e)), {u"Folder", true, true, 5, 512, 512, 0x03});
    // A set cut by the cluster's end, finished in cluster 3 (the root's next).
    putExFatSet(b, At(2, int(e)), {u"a name that takes three entries", false, false, 11, 100, 512});
    putExFatSet(b, At(5, 0), {u"deleted folder", false, true, 6, 1024, 1024, 0x01});
    putExFatSet(b, At(6, 0), {u"in the deleted folder.mp4", false, false, 11, 100, 512});
    return b;
}

// `count` clusters of `clusterSize` at cluster `first` of an image whose
// cluster n starts at `base` + n x clusterSize, as plain directory data.
bool cut(const std::string& image, uint64_t base, uint32_t clusterSize, uint32_t first, uint32_t count,
         const std::string& path)
{
    std::ifstream in(image, std::ios::binary);
    Bytes bytes(size_t(clusterSize) * count);
    in.seekg(std::streamoff(base + uint64_t(first) * clusterSize));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return in && write(path, bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY [fat32.img exfat.img]\n", argv[0]);
        return 2;
    }
    const std::string fat = std::string(argv[1]) + "/fat-dir/", exfat = std::string(argv[1]) + "/exfat-dir/";
    bool ok = write(fat + "volume", fatVolume()) && write(exfat + "volume", exfatVolume());
    if (argc == 4) {
        // fat32: 512-byte clusters, cluster 2 at sector 1292: the root, "Many
        // photos" and the deleted folder. exfat: 4 KiB clusters, the heap at
        // sector 4096: the root and the first cluster of "Many photos".
        const uint64_t fatBase = 1292 * 512 - 2 * 512, exfatBase = 4096 * 512 - 2 * 4096;
        ok = cut(argv[2], fatBase, 512, 2, 1, fat + "real-root") && ok;
        ok = cut(argv[2], fatBase, 512, 769, 3, fat + "real-long-names") && ok;
        ok = cut(argv[2], fatBase, 512, 866, 2, fat + "real-deleted-folder") && ok;
        ok = cut(argv[3], exfatBase, 4096, 5, 1, exfat + "real-root") && ok;
        ok = cut(argv[3], exfatBase, 4096, 125, 1, exfat + "real-long-names") && ok;
    }
    return ok ? 0 : 1;
}
