#pragma once

// Fuzz inputs for the FAT directory entries and the exFAT entry sets. An input
// is read twice:
//  - as directory data, decoded the way the deleted-file scans decode a
//    folder's clusters, in both modes, with the start-cluster repair reading
//    from the input too; a decoder that claims more bytes than it was given or
//    a record that breaks the rules it promises aborts;
//  - as a tiny volume behind a fixed boot sector (512-byte sectors and
//    clusters, the FAT in sector 1 = the input's first 512 bytes, cluster 2
//    and on = the rest) that the deleted-file scan walks from its root.

#include "engine/BCFileManager.h"
#include "engine/BFileInfor.h"
#include "engine/scanners/bc_exfat.h"
#include "engine/scanners/bc_exfatdel.h"
#include "engine/scanners/bc_fat32.h"
#include "engine/scanners/bc_fat32del.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

// Bytes of an input used for the tiny volume: enough for a few hundred clusters.
constexpr size_t kMaxVolumeInput = 256 * 1024;

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

template <typename Decode>
void DecodeAsTheScanDoes(const uint8_t* data, size_t size, Decode decode)
{
    uint32_t position = 0;
    const uint32_t length = uint32_t(std::min<size_t>(size, 1 << 20));
    while (position < length) {
        const uint32_t remaining = length - position;
        uint32_t consumed = 0;
        BFileInfor* r = nullptr;
        const int result = decode(data + position, remaining, consumed, &r);
        if (result != 0) {
            if (result == 1 && consumed > remaining)
                std::abort();
            return;
        }
        if (!r || consumed == 0 || consumed > remaining || r->name.Length() > 260 ||
            (BFileInfor::IsDirectory(r) && (r->size || r->runList)) ||
            (!BFileInfor::IsDirectory(r) && !r->runList))
            std::abort();
        BFileInfor::FreeFileInfor(r);
        position += consumed;
    }
}

// The input as the FAT and clusters of a tiny volume behind `boot`, walked by `Scanner`.
template <typename Scanner, typename Analyze>
void ScanTinyVolume(const uint8_t* data, size_t size, std::vector<uint8_t> boot, Analyze analyze)
{
    std::vector<uint8_t> volume = std::move(boot);
    volume.insert(volume.end(), data, data + std::min(size, kMaxVolumeInput));
    volume.resize((volume.size() + 511) / 512 * 512 + 512, 0);
    testsupport::MemoryDevice device(volume);
    uint64_t volumeSize = 0;
    if (!analyze(&device, device.clusterSize, device.firstClusterOffset, volumeSize))
        std::abort();
    testsupport::RecordingCallback callback;
    BFileManager manager(&device);
    auto* scan = new Scanner(&device, &callback, &manager);
    scan->Scan();
    scan->Release();
}

inline std::vector<uint8_t> TinyBootSector(bool exfat, uint32_t sectors)
{
    std::vector<uint8_t> boot(512, 0);
    if (exfat) {
        std::memcpy(&boot[3], "EXFAT   ", 8);
        Put32(boot, 72, sectors);
        Put32(boot, 80, 1);  // FAT offset
        Put32(boot, 84, 1);  // FAT length
        Put32(boot, 88, 2);  // cluster heap
        Put32(boot, 92, sectors - 2);
        Put32(boot, 96, 2);  // root directory
        boot[108] = 9;
        boot[109] = 0;       // one sector a cluster
        boot[110] = 1;
    } else {
        boot[11] = 0x00, boot[12] = 0x02;
        boot[13] = 1;        // one sector a cluster
        boot[14] = 1;        // reserved sectors
        boot[16] = 1;        // one FAT
        Put32(boot, 32, sectors);
        Put32(boot, 36, 1);  // sectors per FAT
        Put32(boot, 44, 2);  // root directory
        std::memcpy(&boot[82], "FAT32   ", 8);
    }
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return boot;
}

inline uint32_t TinySectors(size_t size)
{
    return uint32_t(1 + (std::min(size, kMaxVolumeInput) + 511) / 512 + 1);
}

inline void FatDirOneInput(const uint8_t* data, size_t size)
{
    testsupport::MemoryDevice entries(std::vector<uint8_t>(data, data + std::min<size_t>(size, 1 << 20)));
    entries.clusterSize = 512;
    entries.declaredSize = 1ull << 30;
    CRepairHighPart repair(&entries);
    for (bool all : {false, true})
        DecodeAsTheScanDoes(data, size, [&](const uint8_t* p, uint32_t n, uint32_t& consumed, BFileInfor** r) {
            return BCFAT32::AnalyzeDirItem(&entries, p, n, consumed, r, all, &repair);
        });
    uint32_t parent, own;
    bool label;
    BCFAT32::CheckDirBegin(data, uint32_t(size), parent, own);
    BCFAT32::CheckDirItems(data, uint32_t(size), label);
    for (BFileSystemType type : {BFS_FAT16, BFS_FAT32, BFS_ExFAT}) {
        uint32_t next;
        for (uint32_t cluster : {0u, 2u, 127u, 128u, 0xFFFFFFFFu})
            BCFAT32::GetNextCluster(&entries, 0, cluster, next, type);
    }
    ScanTinyVolume<BCFat32Del>(data, size, TinyBootSector(false, TinySectors(size)), &BCFAT32::AnalyzeDbr);
}

inline void ExFatDirOneInput(const uint8_t* data, size_t size)
{
    testsupport::MemoryDevice entries(std::vector<uint8_t>(data, data + std::min<size_t>(size, 1 << 20)));
    entries.clusterSize = 512;
    for (bool all : {false, true})
        DecodeAsTheScanDoes(data, size, [&](const uint8_t* p, uint32_t n, uint32_t& consumed, BFileInfor** r) {
            uint64_t dataLength;
            return BCExFat::AnalyzeDirItem(&entries, p, n, consumed, r, all, &dataLength);
        });
    ScanTinyVolume<BCExFatDel>(data, size, TinyBootSector(true, TinySectors(size)), &BCExFat::AnalyzeDbr);
}

} // namespace fuzz
