#pragma once

// A read-only loop device attached to an image for the length of a scope.
// Tests check `error` and skip with it when loop devices cannot be had here
// (no losetup, not root, no free loop device).

#include "platform/StorageProvider.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

class LoopDevice {
public:
    explicit LoopDevice(const std::string& image)
    {
        // Disk numbers shift while another test attaches or detaches a loop
        // device, so loop-device tests (in any test process) take turns.
        m_lock = ::open("/tmp/orlenvue-loop-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (m_lock >= 0)
            ::flock(m_lock, LOCK_EX);
        if (::geteuid() != 0) {
            error = "loop devices need root";
            return;
        }
        if (std::system("command -v losetup >/dev/null 2>&1") != 0) {
            error = "losetup is not installed";
            return;
        }
        const std::string command = "losetup --read-only --find --show '" + image + "' 2>/dev/null";
        if (FILE* out = ::popen(command.c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, out))
                node = line;
            ::pclose(out);
        }
        while (!node.empty() && (node.back() == '\n' || node.back() == ' '))
            node.pop_back();
        if (node.rfind("/dev/loop", 0) != 0) {
            node.clear();
            error = "no loop device could be attached to " + image;
        }
    }
    ~LoopDevice()
    {
        if (!node.empty())
            std::system(("losetup -d '" + node + "' 2>/dev/null").c_str());
        if (m_lock >= 0)
            ::close(m_lock);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // N of the "PhysicalDriveN" that `storage` lists the device as, or -1.
    int DiskNumber(platform::StorageProvider& storage) const
    {
        for (const platform::DiskInfo& disk : storage.PhysicalDrives())
            if (!node.empty() && disk.device == node)
                return disk.number;
        return -1;
    }

    std::string node;  // "/dev/loopN" when attached
    std::string error; // why not, otherwise

private:
    int m_lock = -1;
};

} // namespace testsupport
