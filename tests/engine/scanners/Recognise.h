#pragma once

// Runs the readers' boot-sector recognisers over bytes held in a memory device.

#include "engine/BCTypes.h"
#include "engine/scanners/bc_exfat.h"
#include "engine/scanners/bc_fat16.h"
#include "engine/scanners/bc_fat32.h"
#include "engine/scanners/bc_hfsp.h"
#include "engine/scanners/bc_ntfs.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/VolumeBuilders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace testsupport {

// What AnalyzeDbr wrote; the start values show outputs left untouched.
struct Geometry {
    uint32_t clusterSize = 0xDEAD;
    uint64_t firstClusterOffset = 0xBEEF;
    uint64_t size = 0xF00D;
    bool untouched() const { return clusterSize == 0xDEAD && firstClusterOffset == 0xBEEF && size == 0xF00D; }
};

template <typename Reader>
bool analyze(const Bytes& bytes, uint32_t sectorSize, Geometry& g)
{
    MemoryDevice device(bytes, sectorSize);
    return Reader::AnalyzeDbr(&device, g.clusterSize, g.firstClusterOffset, g.size);
}

// StrictAnalyzeDbr on the device sector at `offset`, as a deep scan hands it over.
template <typename Reader>
bool strict(const Bytes& bytes, uint32_t sectorSize, uint64_t offset, BVolumeBrief& brief)
{
    MemoryDevice device(bytes, sectorSize);
    Bytes sector(bytes.begin() + offset, bytes.begin() + offset + sectorSize);
    return Reader::StrictAnalyzeDbr(&device, offset, sector.data(), int(sectorSize), brief);
}

// A way of spoiling a good volume, and what it shows.
struct Spoil {
    const char* what;
    std::function<void(Bytes&)> apply;
};

inline Bytes spoiled(const Bytes& good, const Spoil& spoil)
{
    Bytes b = good;
    spoil.apply(b);
    return b;
}

// AnalyzeDbr refuses every spoiled copy of `good` and leaves its outputs untouched.
template <typename Reader>
void expectAnalyzeRefuses(const Bytes& good, uint32_t sectorSize, std::initializer_list<Spoil> spoils)
{
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Geometry g;
        EXPECT_FALSE(analyze<Reader>(spoiled(good, spoil), sectorSize, g));
        EXPECT_TRUE(g.untouched());
    }
}

// Tries the recognisers in the device object's order; the first to accept wins.
inline BFileSystemType recognise(IBDevice* device, uint32_t& clusterSize, uint64_t& first, uint64_t& size)
{
    if (BCCNTFS::AnalyzeDbr(device, clusterSize, first, size))
        return BFS_NTFS;
    if (BCFAT32::AnalyzeDbr(device, clusterSize, first, size))
        return BFS_FAT32;
    if (BCExFat::AnalyzeDbr(device, clusterSize, first, size))
        return BFS_ExFAT;
    if (BCHFSP::AnalyzeDbr(device, clusterSize, first, size))
        return BFS_HFSP;
    if (BCFAT16::AnalyzeDbr(device, clusterSize, first, size))
        return BFS_FAT16;
    return BFS_Unknown;
}

// The strict recogniser of file system `type`.
inline bool strictAnalyze(BFileSystemType type, IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
               BVolumeBrief& brief)
{
    switch (type) {
    case BFS_NTFS:
        return BCCNTFS::StrictAnalyzeDbr(device, offset, sector, length, brief);
    case BFS_FAT32:
        return BCFAT32::StrictAnalyzeDbr(device, offset, sector, length, brief);
    case BFS_FAT16:
        return BCFAT16::StrictAnalyzeDbr(device, offset, sector, length, brief);
    case BFS_ExFAT:
        return BCExFat::StrictAnalyzeDbr(device, offset, sector, length, brief);
    case BFS_HFSP:
        return BCHFSP::StrictAnalyzeDbr(device, offset, sector, length, brief);
    default:
        return false;
    }
}

} // namespace testsupport
