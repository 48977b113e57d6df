/*
 * Keeps a whole stream in a byte vector behind the IBFile interface. The sequential Read and Write
 * call their offset forms at the shared private position, then advance it by the count actually
 * moved, so a short transfer leaves the position just past what was moved. Open rewinds to the
 * start. Close only clears the flag and keeps the bytes for reading back.
 */
#pragma once

// A stream held in memory that can be written and read back through IBFile,
// for code that writes or reads a sequential stream (the engine snapshot)
// without a file on disk.

#include "engine/BCInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace testsupport {

class MemoryStream : public IBFile {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes = {}) : bytes(std::move(bytes)) {}
    virtual ~MemoryStream() = default;

    std::vector<uint8_t> bytes;
    bool open = true;
    // Writes take at most this many bytes each, to show short transfers.
    uint32_t writeLimit = ~uint32_t(0);

    bool Open(BFileAccessMode, BDeviceType) override
    {
        open = true;
        m_position = 0;
        return true;
    }
    uint32_t Read(char* buffer, uint32_t length) override
    {
        const uint32_t n = Read(buffer, length, m_position);
        m_position += n;
        return n;
    }
    BString ReadLine() override { return BString(); }
    bool SetLine(uint32_t) override { return false; }
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override
    {
        if (offset >= bytes.size())
            return 0;
        // Clamps to what lies past the offset: with 10 bytes, offset 8 and length 5, n is 2.
        const auto n = uint32_t(std::min<uint64_t>(length, bytes.size() - offset));
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    }
    uint32_t Write(char* buffer, uint32_t length) override
    {
        const uint32_t n = Write(buffer, length, m_position);
        m_position += n;
        return n;
    }
    uint32_t Write(char* buffer, uint32_t length, uint64_t offset) override
    {
        // Each call is capped at writeLimit, so a request for 100 bytes with a limit of 30 returns
        // 30 and the caller must call again; the all-ones default never caps.
        const uint32_t n = std::min(length, writeLimit);
        // A write that reaches past the end grows the vector with zeros: writing at offset 20 into
        // 10 bytes leaves bytes 10 to 19 at zero.
        if (bytes.size() < offset + n)
            bytes.resize(size_t(offset + n));
        std::memcpy(bytes.data() + offset, buffer, n);
        return n;
    }
    bool AtEnd() override { return m_position >= bytes.size(); }
    void Seek(uint64_t offset) override { m_position = offset; }
    uint64_t Tell() override { return m_position; }
    uint64_t Size() override { return bytes.size(); }
    bool Close() override
    {
        open = false;
        return true;
    }
    bool IsOpen() override { return open; }
    bool Resize(uint64_t size) override
    {
        bytes.resize(size_t(size));
        return true;
    }
    bool Delete() override { return false; }
    const char16_t* Path() override { return u"memory"; }
    const char16_t* Name() override { return u"memory"; }
    BString ExName() override { return BString(); }
    BString ShowName() override { return BString(u"memory"); }
    // The bytes are passed by value, so the new stream holds its own copy, at position 0 and with
    // the default writeLimit.
    IBFile* CreateObj() override { return new MemoryStream(bytes); }
    bool IsFilterDevice() override { return false; }
    bool IsMobileDevice() override { return false; }
    uint64_t GetDeviceSize() override { return bytes.size(); }
    uint32_t GetDeviceSectorSize() override { return 512; }
    uint64_t GetVolumeSize() override { return bytes.size(); }
    // Deletes itself, so it may only be called on objects made with new, such as those from
    // CreateObj.
    void Release() override { delete this; }

private:
    uint64_t m_position = 0;
};

} // namespace testsupport
