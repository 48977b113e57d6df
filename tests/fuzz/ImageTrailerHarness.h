#pragma once

// One fuzz input for opening an image file: the first byte picks the kind the
// caller passes (7 or 9), the rest is the file. The trailer at its end, or
// else the boot sector at its start, decides the device's geometry; whatever
// either claims, the device must keep a window that fits the file, a cluster
// size it can divide by, and reads inside its buffers.

#include "engine/BCDevice.h"
#include "tests/support/MemoryFile.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

inline void ImageTrailerOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const BDeviceType kind = (data[0] & 1) ? BDT_VolumeImage : BDT_ImageFile;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data + 1, data + size);
    testsupport::MemoryFile file(u"fuzz.img", bytes);

    BImgFileFlag trailer;
    const bool hasTrailer = BCDevice::GetImgInfor(&file, trailer);
    if (hasTrailer && (trailer.size + BImgFileFlag::kBytes != bytes->size() || trailer.clusterSize == 0 ||
                       trailer.sectorSize == 0 || trailer.clusterSize % trailer.sectorSize != 0 ||
                       (trailer.type != BDT_DiskImage && trailer.type != BDT_VolumeImage)))
        std::abort();

    BCDevice* device = BCDevice::GetInstance(kind);
    if (device->Open(&file)) {
        if (hasTrailer && device->GetSize() + BImgFileFlag::kBytes != bytes->size())
            std::abort();
        if (device->GetClusterSize() == 0 || device->GetSectorSize() == 0 ||
            (device->GetType() != BDT_DiskImage && device->GetType() != BDT_VolumeImage))
            std::abort();
        device->GetName();
        device->GetShowName();
        device->GetFileSystemName(BFS_Unknown);

        const uint64_t window = device->GetSize();
        const uint32_t cluster = device->GetClusterSize();
        std::vector<uint8_t> buffer(std::min<uint32_t>(cluster, 65536));
        const uint32_t length = uint32_t(buffer.size());
        if (window && device->Read(window, buffer.data(), length, true))
            std::abort();
        device->Read(window - std::min<uint64_t>(window, 100), buffer.data(), length, true);
        device->Read(0, buffer.data(), length, false);
        device->ReadEx(2ull * cluster, buffer.data(), length);
        IBDevice* child = device->CreateChild(device->GetSectorSize(), window, cluster,
                                              device->GetFirstClusterOffset(), device->GetFileSystemType());
        if (child) {
            child->ReadEx(2ull * cluster, buffer.data(), length);
            child->Read(0, buffer.data(), length, true);
        }
        // Image devices are never copied again, and the file is never written.
        if (device->CreateImg(&file, nullptr))
            std::abort();
    }
    device->Release();
}

} // namespace fuzz
