#pragma once

// A committed fixture volume held in a memory device with the geometry its
// boot sector gives, scanned by a deleted-file scanner into a file manager,
// and the references recorded with it (fls -r -d -p, the manifest), read
// for comparison.

#include "Recognise.h"

#include "engine/BCFileManager.h"
#include "tests/support/Fixture.h"
#include "tests/support/FoundTree.h"
#include "tests/support/RecordingCallback.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

inline const std::string kFixtureDir = "tests/engine/scanners/fixtures/";

// A volume device holding `bytes`, with the geometry its boot sector gives.
inline std::unique_ptr<MemoryDevice> volumeDevice(Bytes bytes, uint32_t sectorSize = 512)
{
    auto device = std::make_unique<MemoryDevice>(std::move(bytes), sectorSize);
    uint64_t size = 0;
    device->fileSystem = recognise(device.get(), device->clusterSize, device->firstClusterOffset, size);
    return device;
}

// The bytes of the fixture image `name` (e.g. "fat32"); empty when it does not unpack.
inline Bytes fixtureBytes(const std::string& name)
{
    const std::string image = unpackedFixture(kFixtureDir + name + ".img.gz");
    return image.empty() ? Bytes() : readFileBytes(image);
}

// The fixture `name` as a volume device; null when it does not unpack.
inline std::unique_ptr<MemoryDevice> fixtureVolume(const std::string& name, uint32_t sectorSize = 512)
{
    Bytes bytes = fixtureBytes(name);
    return bytes.empty() ? nullptr : volumeDevice(std::move(bytes), sectorSize);
}

// A device and the manager that a scan fills.
struct ScannedVolume {
    std::unique_ptr<MemoryDevice> device;
    std::unique_ptr<BFileManager> manager;
    RecordingCallback callback;
    bool result = false;
    uint64_t unread = 0;

    // Runs a deleted-file scanner over the device into a fresh manager.
    template <typename Scanner>
    void Scan()
    {
        manager = std::make_unique<BFileManager>(device.get());
        auto* scan = new Scanner(device.get(), &callback, manager.get());
        result = scan->Scan();
        unread = scan->GetUnreadCount();
        scan->Release();
    }
};

// A scan of a volume built in memory; `prepare` may spoil the device first.
template <typename Scanner>
ScannedVolume scanBytes(const Bytes& bytes, const std::function<void(MemoryDevice&)>& prepare = {})
{
    ScannedVolume v;
    v.device = volumeDevice(bytes);
    if (prepare)
        prepare(*v.device);
    v.Scan<Scanner>();
    return v;
}

// One record of the manager's tree, with its path below the root ("a/b/c").
struct FoundRecord {
    std::string path;
    BFileInfor* record;
};

inline std::string utf8(const BString& text)
{
    BString copy(text);
    return copy.ToStr();
}

inline std::vector<FoundRecord> foundRecords(BFileManager& manager)
{
    std::vector<FoundRecord> out;
    for (const FoundEntry& e : listFound(manager))
        out.push_back({e.path, e.record});
    return out;
}

// The sorted paths of every record a scan found, without the manager's own
// folder for orphans while it is empty.
inline std::vector<std::string> foundPaths(BFileManager& manager)
{
    std::vector<std::string> paths;
    for (const FoundRecord& f : foundRecords(manager))
        if (f.path != "NoParentFolder")
            paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A deleted entry as fls -r -d -p lists it.
struct FlsEntry {
    bool folder;
    std::string path;
};

// The fixture's fls -d entries, without TSK's own $OrphanFiles pseudo-folder.
inline std::vector<FlsEntry> flsDeleted(const std::string& name)
{
    std::vector<FlsEntry> out;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + name + ".fls-d.txt")) {
        const auto fields = splitTabs(line);
        if (fields.size() != 2 || fields[1].rfind("$OrphanFiles", 0) == 0)
            continue;
        out.push_back({line[0] == 'd', fields[1]});
    }
    return out;
}

// One row of a fixture's manifest.
struct ManifestRow {
    std::string path;
    uint64_t size;
    std::string sha256, state, tags, tskPath;
};

inline std::vector<ManifestRow> manifest(const std::string& name)
{
    std::vector<ManifestRow> rows;
    for (const std::string& line : readLines(kFixtureDir + "reference/" + name + ".manifest.tsv")) {
        const auto f = splitTabs(line);
        if (line.empty() || line[0] == '#' || f.size() < 8)
            continue;
        rows.push_back({f[0], std::stoull(f[1]), f[2], f[3], f[4], f[6]});
    }
    return rows;
}

inline std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A path as fls shows it and as the scan found it name the same entry. fls
// shows 8.3 names with the case their entry's flags ask for, and an erased
// one with '_' for its first byte (the scan with 'D'): names compare without
// case, those beginning with '_' also without their first character.
inline bool samePath(const std::string& fls, const std::string& found)
{
    const auto a = splitAt(fls, '/'), b = splitAt(found, '/');
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowered(a[i]) == lowered(b[i]))
            continue;
        if (a[i].empty() || a[i][0] != '_' || b[i].empty() || lowered(a[i].substr(1)) != lowered(b[i].substr(1)))
            return false;
    }
    return true;
}

// The file's content as the manager reads it, cut to its size.
inline std::vector<uint8_t> readWhole(BFileManager& manager, BFileInfor* r, uint32_t clusterSize)
{
    const uint64_t rounded = (r->size + clusterSize - 1) / clusterSize * clusterSize;
    std::vector<uint8_t> bytes(rounded);
    if (!manager.ReadFile(r, 0, bytes.data(), uint32_t(rounded)))
        return {};
    bytes.resize(r->size);
    return bytes;
}

} // namespace testsupport
