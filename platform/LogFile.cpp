#include "LogFile.h"

#include "Privilege.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool AppendToLog(const std::string& path, std::string_view line, uint64_t truncateAbove)
{
    // No O_APPEND yet: whether to empty the file is decided on the node that
    // was opened, not on what a stat of the path saw a moment earlier.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // As root the log is still the invoking user's.
    handOverDescriptor(fd);
    off_t end = st.st_size;
    if (uint64_t(st.st_size) > truncateAbove) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return false;
        }
        end = 0;
    }
    if (::lseek(fd, end, SEEK_SET) >= 0) {
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written <= 0)
                break;
            data += written;
            left -= size_t(written);
        }
    }
    ::close(fd);
    return true;
}

uint64_t LogSize(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return uint64_t(st.st_size);
}

bool RemoveLog(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode))
        return false;
    // unlink never follows a link, so a link swapped in after the check is
    // what goes, never the file it points to.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace platform
