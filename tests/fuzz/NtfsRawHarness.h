#pragma once

// Fuzz input for the deep scan's NTFS analyser on raw sectors.
//
// The first byte: bit 0 opens the rest as a volume image (else as a disk
// image), bit 1 reads it in buffers of 16 sectors (else 128), so that
// records and boot sectors meet buffer ends. The rest, at most 4 MiB, is the
// device. Boot sectors, MFT records and the MFT a known volume lists all
// come from the input; every file found is then read from its start.

#include "NtfsMftHarness.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/scanners/bc_analyze_buffer.h"
#include "engine/scanners/bc_ntfs_format.h"
#include "tests/support/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzz {

inline void NtfsRawOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const size_t length = std::min<size_t>(size - 1, 4u << 20);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data + 1, data + 1 + length);
    testsupport::MemoryFile file(u"raw.img", bytes);
    BCDevice* device = BCDevice::GetInstance((data[0] & 1) ? BDT_VolumeImage : BDT_ImageFile);
    if (!device->Open(&file)) {
        device->Release();
        return;
    }
    QuietCallback callback;
    auto* format = new BCNTFSFormat(device, &callback);
    const uint32_t sectorSize = device->GetSectorSize() ? device->GetSectorSize() : 512;
    BCAnalyzeBuffer buffer(sectorSize, (data[0] & 2) ? 16 : 128);
    const uint64_t deviceSize = BCRawVolumes::ReadableSize(device);
    // A known volume reads its MFT on the first call, without the buffer.
    format->Analyze(0, &buffer);
    for (uint64_t at = 0; at < deviceSize; at += buffer.GetBufferLen()) {
        if (format->IsRangeFullyAllocated(at, buffer.GetBufferLen()))
            continue;
        const uint32_t n = uint32_t(std::min<uint64_t>(buffer.GetBufferLen(), deviceSize - at));
        std::memset(buffer.GetBuffer(0), 0, buffer.GetBufferLen());
        if (!device->Read(at, buffer.GetBuffer(0), n, true))
            continue;
        buffer.ClearState();
        format->Analyze(at, &buffer);
        format->MarkAllocatedSectors(at, &buffer);
    }
    format->AnalyzeFinish(false);
    format->Release();
    for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
        if (auto* volume = dynamic_cast<BCDevice*>(child))
            if (volume->GetClusterSize() && volume->GetClusterSize() <= (1u << 20))
                ReadEveryFile(*volume->GetFileManager(), volume->GetClusterSize());
    device->Release();
}

} // namespace fuzz
