#pragma once

// An NTFS fixture image held in a memory device with the geometry its boot
// sector gives, and a deleted-file scan of it into a file manager.

#include "engine/BCFileManager.h"
#include "engine/scanners/bc_ntfs.h"
#include "engine/scanners/bc_ntfs_del.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundTree.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

inline const std::string kNtfsFixtureDir = "tests/engine/scanners/fixtures/";

// The bytes of a committed fixture image; empty when it does not unpack.
inline std::vector<uint8_t> fixtureImage(const std::string& name)
{
    const std::string path = unpackedFixture(kNtfsFixtureDir + name + ".img.gz");
    return path.empty() ? std::vector<uint8_t>() : readFileBytes(path);
}

struct NtfsScan {
    MemoryDevice device;
    BFileManager manager{&device};
    RecordingCallback callback;
    bool result = false;
    uint64_t unreadable = 0;
    uint32_t recordSize = 0;

    explicit NtfsScan(std::vector<uint8_t> bytes, uint32_t sectorSize = 512) : device(std::move(bytes), sectorSize)
    {
        device.fileSystem = BFS_NTFS;
        uint64_t size;
        BCCNTFS::AnalyzeDbr(&device, device.clusterSize, device.firstClusterOffset, size);
    }

    // Runs one scan; `prepare` may adjust the scan's surroundings first.
    bool Run()
    {
        auto* scan = new BCNTFSDel(&device, &callback, &manager);
        result = scan->Scan();
        unreadable = scan->GetUnreadableRecordCount();
        recordSize = scan->GetRecordSize();
        scan->Release();
        return result;
    }

    std::vector<FoundEntry> Found() { return listFound(manager); }

    const FoundEntry* Find(const std::string& path)
    {
        found = Found();
        for (const FoundEntry& e : found)
            if (e.path == path)
                return &e;
        return nullptr;
    }

private:
    std::vector<FoundEntry> found;
};

} // namespace testsupport
