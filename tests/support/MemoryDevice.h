#pragma once

// A device held in memory, for tests of code that reads through IBDevice
// (recognisers, scanners, the file manager) without a file or a disk.

#include "engine/BCInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace testsupport {

class MemoryDevice : public IBDevice {
public:
    explicit MemoryDevice(std::vector<uint8_t> bytes = {}, uint32_t sectorSize = 512)
        : bytes(std::move(bytes)), sectorSize(sectorSize)
    {
    }
    virtual ~MemoryDevice() = default;

    std::vector<uint8_t> bytes;
    uint32_t sectorSize;
    uint32_t clusterSize = 4096;
    uint64_t firstClusterOffset = 0;
    BFileSystemType fileSystem = BFS_Unknown;
    BDeviceType type = BDT_Volume;
    BString showName = BString(u"Memory");
    // Offsets (from the device start) whose reads fail, as unreadable sectors do.
    std::vector<std::pair<uint64_t, uint64_t>> badRanges;
    uint64_t readCount = 0;
    uint64_t writeCount = 0;
    // Device offset of bytes[0]: a window far into a large device without
    // holding what lies before it (reads before it fail).
    uint64_t origin = 0;
    // The size the device reports when not 0: a large disk whose bytes past
    // `bytes` are never read.
    uint64_t declaredSize = 0;
    // What IsDevcieExist answers: false for a device that went away.
    bool exists = true;
    // Every read as {offset, length}, when logging is on.
    bool logReads = false;
    std::vector<std::pair<uint64_t, uint32_t>> reads;

    bool Open(IBFile*) override { return true; }
    bool Close() override { return true; }

    bool Read(uint64_t offset, void* buffer, uint32_t length, bool bounded) override
    {
        ++readCount;
        if (logReads)
            reads.emplace_back(offset, length);
        for (const auto& [from, to] : badRanges)
            if (offset < to && offset + length > from)
                return false;
        if (offset < origin)
            return false;
        offset -= origin;
        const uint64_t size = bytes.size();
        if (offset >= size)
            return false;
        uint64_t n = length;
        if (offset + length > size) {
            if (!bounded)
                return false;
            std::memset(buffer, 0, length);
            n = size - offset;
        }
        std::memcpy(buffer, bytes.data() + offset, size_t(n));
        return n > 0;
    }
    // Sources are read only: every attempt to write is counted and refused.
    bool Write(uint64_t, void*, uint32_t, bool) override
    {
        ++writeCount;
        return false;
    }
    bool ReadEx(uint64_t offset, void* buffer, uint32_t length) override
    {
        return Read(firstClusterOffset + offset, buffer, length, true);
    }
    IBDevice* Clone() override { return nullptr; }
    bool CreateImg(IBFile*, BICallback*) override { return false; }
    IBDevice* CreateChild(uint64_t, uint64_t, uint32_t, uint64_t, BFileSystemType) override { return nullptr; }
    void Release() override { delete this; }
    bool IsDevcieExist() override { return exists; }
    BDeviceType GetType() override { return type; }
    BString GetName() override { return BString(u"Memory"); }
    BString GetShowName() override { return showName; }
    void SetShowName(BString name) override { showName = name; }
    uint64_t GetSize() override { return declaredSize ? declaredSize : origin + bytes.size(); }
    uint32_t GetSectorSize() override { return sectorSize; }
    uint32_t GetClusterSize() override { return clusterSize; }
    uint64_t GetFirstClusterOffset() override { return firstClusterOffset; }
    BString GetFileSystemName(BFileSystemType) override { return BString(); }
    BString GetVolumeLabel() override { return BString(); }
    BFileSystemType GetFileSystemType() override { return fileSystem; }
    IBDevice* GetParent() override { return nullptr; }
    IBDevice* GetChild() override { return nullptr; }
    IBDevice* GetBrother() override { return nullptr; }
    void ClearFile() override {}
    bool Save(IBFile*) override { return false; }
    BString GetImgName() override { return BString(u"Memory"); }
    bool Compare(BString, uint64_t, uint64_t, uint32_t, uint64_t) override { return false; }
    void SetParent(IBDevice*) override {}
    void SetChild(IBDevice*) override {}
    void SetBrother(IBDevice*) override {}
};

} // namespace testsupport
