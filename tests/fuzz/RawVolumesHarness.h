#pragma once

// Fuzz inputs for the deep scan's raw FAT, exFAT and HFS+ analysers: the
// input's first byte chooses how the rest is opened (bit 0: as a volume,
// where the FAT analyser may infer a lost geometry and the exFAT analyser
// rebuild a volume from its up-case table; else as a disk), the rest is the
// device's bytes, handed to each analyser as one buffer, then finished. The
// analysers read the device beyond what they are given (boot-sector checks,
// B-tree nodes), so the bytes go to a scratch image file that an engine
// device opens, as a scan's source.

#include "engine/BCDevice.h"
#include "engine/BCFile.h"
#include "engine/scanners/bc_analyze_buffer.h"
#include "engine/scanners/bc_exfat_format.h"
#include "engine/scanners/bc_fat32_format.h"
#include "engine/scanners/bc_hfsp_format.h"
#include "tests/support/RecordingCallback.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

constexpr size_t kMaxRawVolumeInput = 1 << 20;

inline void RawVolumesOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const bool volume = data[0] & 1;
    std::vector<uint8_t> bytes(data + 1, data + std::min(size, kMaxRawVolumeInput + 1));
    bytes.resize(std::max<size_t>((bytes.size() + 511) / 512 * 512, 4096), 0);
    const std::string path = "/tmp/orlenvue-raw-volumes-" + std::to_string(getpid()) + ".img";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    } else {
        return;
    }
    BFile file{BString(path.c_str())};
    BCDevice* device = BCDevice::GetInstance(volume ? BDT_VolumeImage : BDT_ImageFile);
    if (device->Open(&file)) {
        testsupport::RecordingCallback callback;
        BCIAnalyze* parsers[] = {new BCFat32Format(device, &callback), new BCExfatFormat(device, &callback),
                                 new BCHfspFormat(device, &callback)};
        const uint32_t sectors = uint32_t(bytes.size() / 512);
        for (BCIAnalyze* parser : parsers) {
            BCAnalyzeBuffer buffer(512, sectors);
            std::memcpy(buffer.GetBuffer(0), bytes.data(), bytes.size());
            buffer.ClearState();
            parser->Analyze(0, &buffer);
            if (buffer.GetScanedSecterCount() > 2 * sectors)
                std::abort();
            parser->AnalyzeFinish(false);
            parser->Release();
        }
    }
    device->Release();
    std::remove(path.c_str());
}

} // namespace fuzz
