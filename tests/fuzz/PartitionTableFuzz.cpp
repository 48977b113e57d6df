// libFuzzer harness for the MBR/GPT reader.
//
// An input is a little header and the first bytes of a disk:
//   u64 (little-endian)  disk length, so that small inputs can stand for large
//                        disks; never less than the bytes that follow
//   u8                   sector size: 512 << (value % 4)
//   ...                  the disk from offset 0; everything after it reads as zeros

#include "platform/PartitionTable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    uint64_t declared = 0;
    for (int i = 0; i < 8; ++i)
        declared |= uint64_t(data[i]) << (8 * i);
    const uint32_t sectorSize = 512u << (data[8] % 4);
    const uint8_t* disk = data + 9;
    const uint64_t content = size - 9;
    const uint64_t length = std::max<uint64_t>(declared % (uint64_t(1) << 44), content);

    auto read = [&](uint64_t offset, void* buffer, size_t count) {
        if (offset > length || count > length - offset)
            return false;
        std::memset(buffer, 0, count);
        if (offset < content)
            std::memcpy(buffer, disk + offset, size_t(std::min<uint64_t>(count, content - offset)));
        return true;
    };
    platform::DriveLayout layout;
    if (!platform::ReadDriveLayout(read, length, sectorSize, layout))
        return 0;
    // Whatever the table says, every partition the reader keeps lies on the disk.
    for (const platform::PartitionEntry& entry : layout.partitions) {
        if (entry.length == 0 || entry.offset >= length || entry.length > length - entry.offset)
            std::abort();
        if (entry.name.size() > 36)
            std::abort();
    }
    return 0;
}
