#pragma once

// An open file or device: plain files (read or read-write), and read-only
// windows on block devices or image files, which is what disks, volumes and
// partitions are. Transfers are positioned (pread/pwrite), so a RawFile keeps
// its own position and never shares one with another object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class RawFile {
public:
    // A plain file. `writable` opens it for reading and writing and creates it
    // when missing; only regular files are opened for writing, never a device
    // node. `sequential` tells the kernel the file is read front to back.
    static std::unique_ptr<RawFile> OpenFile(const std::string& path, bool writable, bool sequential);

    // A read-only window of `length` bytes at `offset` on a block device or a
    // file; length 0 runs to the end. The window is cut to what exists.
    // `sectorSize` 0 asks a block device for its logical sector size.
    static std::unique_ptr<RawFile> OpenWindow(const std::string& path, uint64_t offset, uint64_t length,
                                               uint32_t sectorSize);

    static bool Exists(const std::string& path);
    // Removes a file; device nodes are never removed.
    static bool Remove(const std::string& path);

    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Transfers at the current position, which advances by what moved. A read
    // returns fewer bytes only at the end; -1 on an error.
    int64_t Read(void* buffer, size_t length);
    int64_t Write(const void* buffer, size_t length);
    // Reads at `offset` without moving the position.
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) const;

    void Seek(uint64_t position) { m_position = position; }
    uint64_t Tell() const { return m_position; }

    // Bytes in the file, or in the device or window.
    bool FileSize(uint64_t& size) const;
    // Devices and windows only: their length and logical sector size.
    bool DiskLength(uint64_t& length) const;
    bool SectorSize(uint32_t& size) const;

    bool Truncate(uint64_t size);
    bool Flush();

    bool IsDevice() const { return m_window; }
    bool IsWritable() const { return m_writable; }
    // The descriptor and the window, for probing the content in place.
    int Descriptor() const { return m_fd; }
    uint64_t WindowOffset() const { return m_offset; }

private:
    RawFile(int fd, bool writable) : m_fd(fd), m_writable(writable) {}

    int m_fd;
    bool m_writable;
    bool m_window = false;
    uint64_t m_offset = 0;
    uint64_t m_length = 0;
    uint32_t m_sectorSize = 0;
    uint64_t m_position = 0;
};

} // namespace platform
