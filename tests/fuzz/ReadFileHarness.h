#pragma once

// A found file's run list and the device under it, both from the input:
// reading must stay inside the caller's buffer and the device, whatever the
// extents, sizes and compressed units claim.

#include "engine/BCFileManager.h"
#include "tests/support/MemoryDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fuzz {

struct ReadFileInput {
    const uint8_t* p;
    size_t left;
    uint64_t Take(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes && left; ++i, --left)
            v |= uint64_t(*p++) << (8 * i);
        return v;
    }
};

inline void ReadFileOneInput(const uint8_t* data, size_t size)
{
    ReadFileInput in{data, size};
    const uint64_t flags = in.Take(1);
    const uint32_t cluster = 512u << ((flags >> 2) & 3);
    testsupport::MemoryDevice device;
    device.clusterSize = cluster;
    device.fileSystem = (flags & 2) ? BFS_NTFS : BFS_FAT32;

    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->attributes = (flags & 1) ? uint32_t(BFA_File | BFA_Compressed) : uint32_t(BFA_File);
    BCRunList** tail = &r->runList;
    if (flags & 0x10) {
        const uint16_t length = uint16_t(in.Take(1));
        BCRunList* node = BCRunList::MakeRunList(BRLT_Resident, uint16_t(length + 2));
        std::memcpy(node->data, &length, 2);
        for (uint16_t i = 0; i < length; ++i)
            node->data[2 + i] = uint8_t(in.Take(1));
        *tail = node;
    } else {
        const uint64_t extents = in.Take(1) % 24;
        for (uint64_t i = 0; i < extents; ++i) {
            BCRunList* node = BCRunList::MakeRunList(BRLT_Extent, 16);
            // Mostly small numbers, now and then a huge one.
            uint64_t start = in.Take(1), count = in.Take(1) % 40;
            if (start == 0xFF)
                start = in.Take(8);
            if (count == 39)
                count = in.Take(8);
            node->SetExtent(start, count);
            *tail = node;
            tail = &node->next;
        }
    }
    r->size = in.Take(4);
    const uint64_t offset = in.Take(1) * uint64_t(cluster);
    const uint32_t length = uint32_t((in.Take(1) % 48) * cluster);
    device.bytes.assign(in.p, in.p + std::min<size_t>(in.left, 1 << 20));

    BFileManager manager(&device);
    // Exactly the length asked: a write past it shows under the sanitizer.
    std::vector<uint8_t> buffer(length);
    manager.ReadFile(r, offset, buffer.data(), length);
    BFileInfor::FreeFileInfor(r);
}

} // namespace fuzz
