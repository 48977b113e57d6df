/*
 * Reads and writes disks, disk images and ordinary files through one descriptor with positioned
 * reads and writes, so the offset of each transfer comes from the call or from a position the
 * object keeps. OpenFile opens a whole file, creating it only when absent and never opening a
 * non-regular node writable; OpenWindow opens a read-only slice of a device or regular file. For a
 * window, its offset, length and sector size answer ReadAt, FileSize, DiskLength and SectorSize
 * instead of the device. Block devices are measured with ioctls, regular files with fstat.
 */
#include "RawFile.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// BLKGETSIZE64 gives the device length in bytes; on failure `length` is left untouched.
bool BlockDeviceLength(int fd, uint64_t& length)
{
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
        return false;
    length = bytes;
    return true;
}

// BLKSSZGET gives the logical sector size; a zero or negative answer counts as failure and leaves
// `size` unchanged.
bool BlockSectorSize(int fd, uint32_t& size)
{
    int bytes = 0;
    if (::ioctl(fd, BLKSSZGET, &bytes) != 0 || bytes <= 0)
        return false;
    size = uint32_t(bytes);
    return true;
}

bool IsBlockDevice(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

// Opens an existing regular file for reading and writing. The node is pinned
// with O_PATH and checked before anything opens it for writing, so that a
// device node (or a link swapped in between) is never opened writable.
int OpenExistingRegularForWriting(const std::string& path, bool& missing)
{
    missing = false;
    // `missing` separates "nothing there", which the caller may create, from every other failure.
    int pinned = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pinned < 0) {
        missing = errno == ENOENT;
        return -1;
    }
    struct stat st;
    int fd = -1;
    if (::fstat(pinned, &st) == 0 && S_ISREG(st.st_mode)) {
        // Opening through /proc/self/fd reaches the very inode that was checked, not whatever the
        // path names by now.
        const std::string self = "/proc/self/fd/" + std::to_string(pinned);
        fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    }
    ::close(pinned);
    return fd;
}

} // namespace

std::unique_ptr<RawFile> RawFile::OpenFile(const std::string& path, bool writable, bool sequential)
{
    if (path.empty())
        return nullptr;
    int fd = -1;
    if (writable) {
        // Two rounds: when the create fails with EEXIST because something appeared in between, the
        // second round opens it as existing, through the regular-file check.
        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
            bool missing = false;
            fd = OpenExistingRegularForWriting(path, missing);
            if (fd >= 0 || !missing)
                break;
            // O_EXCL: whatever appeared in the meantime is not touched.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // Any error but EEXIST ends the attempts with fd still -1.
            if (fd < 0 && errno != EEXIST)
                break;
        }
    } else {
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 && sequential)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<RawFile>(new RawFile(fd, writable));
}

std::unique_ptr<RawFile> RawFile::OpenWindow(const std::string& path, uint64_t offset, uint64_t length,
                                             uint32_t sectorSize)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    // The RawFile owns fd from here, so each early return below closes it.
    std::unique_ptr<RawFile> file(new RawFile(fd, false));
    struct stat st;
    uint64_t total = 0;
    if (::fstat(fd, &st) != 0)
        return nullptr;
    if (S_ISBLK(st.st_mode)) {
        if (!BlockDeviceLength(fd, total))
            return nullptr;
        // A sectorSize of 0 means ask the device, and 512 when it cannot tell.
        if (sectorSize == 0 && !BlockSectorSize(fd, sectorSize))
            sectorSize = 512;
    } else if (S_ISREG(st.st_mode)) {
        total = uint64_t(st.st_size);
    } else {
        return nullptr;
    }
    if (offset > total)
        return nullptr;
    const uint64_t rest = total - offset;
    file->m_window = true;
    file->m_offset = offset;
    // Length 0 or past the end means up to the end: total 1000, offset 200 and length 0 or 900
    // both give 800.
    file->m_length = length == 0 || length > rest ? rest : length;
    file->m_sectorSize = sectorSize ? sectorSize : 512;
    return file;
}

bool RawFile::Exists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool RawFile::Remove(const std::string& path)
{
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        return false;
    return ::unlink(path.c_str()) == 0;
}

RawFile::~RawFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int64_t RawFile::ReadAt(void* buffer, size_t length, uint64_t offset) const
{
    // Window offsets are relative and reads are clipped to the window: with m_length 800, offset
    // 700 and length 200, 100 bytes are read from m_offset + 700.
    if (m_window) {
        if (offset >= m_length)
            return 0;
        if (length > m_length - offset)
            length = size_t(m_length - offset);
        offset += m_offset;
    }
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    // Short reads are resumed and EINTR retried until `length` bytes or end of file.
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Like a failed sector read: nothing of the transfer is trusted.
            return -1;
        }
        // At end of file the bytes read so far are returned, possibly fewer than asked.
        if (n == 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t RawFile::Read(void* buffer, size_t length)
{
    // Only a positive count moves the position; 0 and -1 leave it.
    const int64_t n = ReadAt(buffer, length, m_position);
    if (n > 0)
        m_position += uint64_t(n);
    return n;
}

int64_t RawFile::Write(const void* buffer, size_t length)
{
    // Windows are read-only, whatever `m_writable` says.
    if (!m_writable || m_window)
        return -1;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(m_fd, in + done, length - done, off_t(m_position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    // The position moves by what was written even when an error cut the loop short; -1 only when
    // nothing of a non-empty request was written.
    m_position += done;
    return done == 0 && length > 0 ? -1 : int64_t(done);
}

bool RawFile::FileSize(uint64_t& size) const
{
    if (m_window) {
        size = m_length;
        return true;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode))
        return BlockDeviceLength(m_fd, size);
    size = uint64_t(st.st_size);
    return true;
}

// Unlike FileSize, this answers only for block devices and windows, not for regular files.
bool RawFile::DiskLength(uint64_t& length) const
{
    if (m_window) {
        length = m_length;
        return true;
    }
    return IsBlockDevice(m_fd) && BlockDeviceLength(m_fd, length);
}

bool RawFile::SectorSize(uint32_t& size) const
{
    if (m_window) {
        size = m_sectorSize;
        return true;
    }
    return IsBlockDevice(m_fd) && BlockSectorSize(m_fd, size);
}

bool RawFile::Truncate(uint64_t size)
{
    return m_writable && !m_window && ::ftruncate(m_fd, off_t(size)) == 0;
}

bool RawFile::Flush()
{
    // False for a file not opened writable, which includes every window.
    return m_writable && ::fsync(m_fd) == 0;
}

} // namespace platform
