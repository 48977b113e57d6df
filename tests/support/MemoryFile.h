/*
 * Serves bytes held by a shared_ptr through the IBFile interface. Sequential reads move a read
 * position, and positional reads leave it alone; writes, resizing and deletion all fail.
 */
#pragma once

// A read-only plain file held in memory, for code that opens files through
// IBFile (devices, image trailers) without touching the disk. Its copies
// (CreateObj) share the bytes.

#include "engine/BCInterface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class MemoryFile : public IBFile {
public:
    MemoryFile(std::u16string name, std::shared_ptr<const std::vector<uint8_t>> bytes)
        : m_name(std::move(name)), m_bytes(std::move(bytes))
    {
    }
    virtual ~MemoryFile() = default;

    // Only read access opens the file; any other mode leaves it closed and reports failure.
    bool Open(BFileAccessMode mode, BDeviceType) override
    {
        m_open = mode == BFAM_Read;
        return m_open;
    }
    // Advances the position by what the positional read copied, so at the end it stays put and
    // returns 0.
    uint32_t Read(char* buffer, uint32_t length) override
    {
        const uint32_t n = Read(buffer, length, m_position);
        m_position += n;
        return n;
    }
    BString ReadLine() override { return BString(); }
    bool SetLine(uint32_t) override { return true; }
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override
    {
        const uint64_t size = m_bytes->size();
        if (!buffer || offset >= size)
            return 0;
        // Clamps to the bytes left: with 10 bytes, offset 8 and length 4, it copies 2.
        const uint32_t n = uint32_t(std::min<uint64_t>(length, size - offset));
        std::memcpy(buffer, m_bytes->data() + offset, n);
        return n;
    }
    uint32_t Write(char*, uint32_t) override { return 0; }
    uint32_t Write(char*, uint32_t, uint64_t) override { return 0; }
    bool AtEnd() override { return m_position >= m_bytes->size(); }
    // Any offset is kept; past the end, AtEnd is true and sequential reads return 0.
    void Seek(uint64_t offset) override { m_position = offset; }
    uint64_t Tell() override { return m_position; }
    uint64_t Size() override { return m_bytes->size(); }
    bool Close() override
    {
        m_open = false;
        return true;
    }
    bool IsOpen() override { return m_open; }
    bool Resize(uint64_t) override { return false; }
    bool Delete() override { return false; }
    const char16_t* Path() override { return m_name.c_str(); }
    const char16_t* Name() override { return m_name.c_str(); }
    BString ExName() override { return BString(); }
    BString ShowName() override { return BString(m_name.c_str()); }
    // The copy shares the same byte vector but starts closed at position 0.
    IBFile* CreateObj() override { return new MemoryFile(m_name, m_bytes); }
    // An empty buffer reports itself as a filter device.
    bool IsFilterDevice() override { return m_bytes->empty(); }
    bool IsMobileDevice() override { return false; }
    uint64_t GetDeviceSize() override { return m_bytes->size(); }
    uint32_t GetDeviceSectorSize() override { return 512; }
    uint64_t GetVolumeSize() override { return m_bytes->size(); }
    // Deletes itself, so a MemoryFile released this way must have been made with new, as CreateObj
    // does.
    void Release() override { delete this; }

private:
    std::u16string m_name;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    uint64_t m_position = 0;
    bool m_open = false;
};

} // namespace testsupport
