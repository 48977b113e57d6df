// Writes the seed corpus of the recognisers' fuzzer from the hand-built
// volumes of the tests: one file per volume, a sector-size byte (0: 512,
// 1: 4096) and then the device's bytes. Volumes are kept to about 24 KiB.
//   build-fuzz/bin/make_recognisers_corpus tests/fuzz/corpus/recognisers

#include "tests/support/VolumeBuilders.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace testsupport;

namespace {

bool write(const std::string& dir, const char* name, uint8_t sectorSizeCode, const Bytes& device)
{
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.put(char(sectorSizeCode));
    out.write(reinterpret_cast<const char*>(device.data()), std::streamsize(device.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    NtfsLayout ntfs;
    ntfs.totalSectors = 24;
    ntfs.mftCluster = 2;
    const NtfsLayout ntfsWide{4096, 1, 4, 2};
    Fat16Layout fat16;
    fat16.totalSectors16 = 32;
    Fat32Layout fat32;
    fat32.reservedSectors = 8;
    fat32.totalSectors = 32;
    ExFatLayout exfat;
    exfat.volumeSectors = 48;
    HfspLayout hfsp;
    hfsp.blockSize = 1024;
    hfsp.nodeSize = 1024;
    hfsp.extentsBlock = 2;  // block 1 holds the volume header
    hfsp.catalogBlock = 4;
    hfsp.attributesBlock = 6;

    Bytes backupOnly = makeNtfsVolume(ntfs);
    std::fill(backupOnly.begin(), backupOnly.begin() + 512, 0);

    bool ok = write(dir, "ntfs", 0, makeNtfsVolume(ntfs));
    ok = write(dir, "ntfs_backup_only", 0, placeOnDisk(backupOnly, 2048, 0)) && ok;
    ok = write(dir, "ntfs_4096", 1, makeNtfsVolume(ntfsWide)) && ok;
    ok = write(dir, "fat16", 0, makeFat16Volume(fat16)) && ok;
    ok = write(dir, "fat32", 0, makeFat32Volume(fat32)) && ok;
    ok = write(dir, "exfat", 0, makeExFatVolume(exfat)) && ok;
    ok = write(dir, "hfsp", 0, makeHfspVolume(hfsp)) && ok;
    return ok ? 0 : 1;
}
