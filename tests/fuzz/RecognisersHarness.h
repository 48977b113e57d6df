#pragma once

// One fuzz input for the boot-sector recognisers and the HFS+ node tests: the
// first byte picks the device's sector size, the rest is the device. Every
// recogniser looks at the device as a volume, and every sector is judged as a
// deep scan judges it. Sectors are handed over as exact-size copies, so reads
// past them show up under the sanitizer; an accepted geometry that a later
// division or shift could trip over aborts.

#include "engine/BFileInfor.h"
#include "engine/scanners/bc_exfat.h"
#include "engine/scanners/bc_fat16.h"
#include "engine/scanners/bc_fat32.h"
#include "engine/scanners/bc_hfsp.h"
#include "engine/scanners/bc_ntfs.h"
#include "tests/support/MemoryDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

inline void CheckBrief(const BVolumeBrief& brief)
{
    if (brief.clusterSize == 0 || brief.limit - brief.base != brief.size || brief.limit < brief.base ||
        brief.device != nullptr)
        std::abort();
}

inline void RecognisersOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    static const uint32_t kSectorSizes[] = {512, 4096, 512, 4096, 1024, 2048, 0, 131072};
    const uint32_t sectorSize = kSectorSizes[data[0] & 7];
    testsupport::MemoryDevice device(std::vector<uint8_t>(data + 1, data + size), sectorSize);
    const std::vector<uint8_t>& bytes = device.bytes;

    typedef bool (*Analyze)(IBDevice*, uint32_t&, uint64_t&, uint64_t&);
    for (Analyze analyze : {&BCCNTFS::AnalyzeDbr, &BCFAT32::AnalyzeDbr, &BCExFat::AnalyzeDbr, &BCHFSP::AnalyzeDbr,
                            &BCFAT16::AnalyzeDbr}) {
        uint32_t clusterSize = 0;
        uint64_t first = 0, volumeSize = 0;
        if (analyze(&device, clusterSize, first, volumeSize) && clusterSize == 0)
            std::abort();
    }

    typedef bool (*Strict)(IBDevice*, uint64_t, const uint8_t*, int, BVolumeBrief&);
    const uint32_t step = std::max<uint32_t>(512, std::min<uint32_t>(sectorSize, 4096));
    for (size_t offset = 0; offset + 512 <= bytes.size(); offset += step) {
        const size_t length = std::min<size_t>(std::max<uint32_t>(sectorSize, 512), bytes.size() - offset);
        const std::vector<uint8_t> sector(bytes.begin() + offset, bytes.begin() + offset + length);
        for (Strict strict : {&BCCNTFS::StrictAnalyzeDbr, &BCFAT32::StrictAnalyzeDbr, &BCFAT16::StrictAnalyzeDbr,
                              &BCExFat::StrictAnalyzeDbr, &BCHFSP::StrictAnalyzeDbr}) {
            BVolumeBrief brief;
            if (strict(&device, offset, sector.data(), int(length), brief))
                CheckBrief(brief);
        }
        if (offset + BCCNTFS::kRecordBytes <= bytes.size()) {
            const std::vector<uint8_t> record(bytes.begin() + offset, bytes.begin() + offset + BCCNTFS::kRecordBytes);
            BCCNTFS::CheckMFT(reinterpret_cast<const BCMFTHead*>(record.data()));
        }
        // As the raw HFS+ analyser does with a sector that ends a node.
        if (BCHFSP::IsValidNodeTail(sector.data(), uint32_t(length))) {
            uint32_t nodeSize = 0;
            BCHFSP::GetNodeSize(&device, offset + length, nodeSize);
            std::vector<uint8_t> node = sector;
            for (uint32_t index = 0; index < 4; ++index) {
                uint32_t blockSize = 0;
                BFileInfor* file = nullptr;
                if (BCHFSP::AnalyzeNode(node.data(), uint32_t(node.size()), index, &blockSize, &file, nullptr))
                    std::abort();
            }
        }
    }

    // The converters and the fork decoder on whatever the input holds.
    if (bytes.size() >= sizeof(BCHFSPDbr)) {
        BCHFSPDbr header;
        std::memcpy(&header, bytes.data(), sizeof header);
        BCHFSP::ChangeHFSPlusVolumeHeader(&header);
        BCHFSP::IsLogVolume(&header);
        BCRunList::FreeAllNode(BCHFSP::MakeRunList(&header.catalogFile));
        BCItemHead key;
        std::memcpy(&key, bytes.data(), std::min(sizeof key, bytes.size()));
        BCHFSP::ChangeItemHead(&key);
        BCHPSPFileInfor file;
        std::memcpy(&file, bytes.data(), sizeof file);
        BCHFSP::ChangeHPSPFileInfor(&file);
    }
}

} // namespace fuzz
