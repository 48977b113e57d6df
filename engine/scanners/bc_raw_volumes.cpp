/*
 * Keeps the volumes the raw analysers have found on the scanned device, and the records decoded
 * from raw sectors that wait for one of them. CreateSelfDevice and AddVolume both make a child
 * device through MakeChild, which gives the child's file manager the shared callback and root id.
 * Both then record a brief in the scanned device's own offsets. Park queues records; FilePending
 * and File hand them to a volume's file manager, which takes ownership. Finish settles every
 * volume's orphans once the scan ends.
 */
#include "bc_raw_volumes.h"

#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"

#include <algorithm>

BCRawVolumes::BCRawVolumes(IBDevice* device, BICallback* callback) : m_Device(device), m_Callback(callback) {}

BCRawVolumes::~BCRawVolumes()
{
    FreePending();
}

BCDevice* BCRawVolumes::MakeChild(BCDevice* device, const BVolumeBrief& geometry, uint64_t base, uint64_t limit,
                                  uint64_t rootId)
{
    auto* child = dynamic_cast<BCDevice*>(
        device->CreateChild(base, limit, geometry.clusterSize, geometry.firstClusterOffset, geometry.fileSystem));
    // CreateChild may return a device of another class; the dynamic_cast then yields null and no
    // volume is recorded.
    if (!child)
        return nullptr;
    BFileManager* manager = child->GetFileManager();
    manager->SetCallback(m_Callback);
    manager->SetRootID(rootId);
    return child;
}

bool BCRawVolumes::CreateSelfDevice(BFileSystemType type, uint64_t rootId)
{
    auto* device = dynamic_cast<BCDevice*>(m_Device);
    if (!device || device->GetFileSystemType() != type || m_Volumes.size() >= MostVolumes)
        return false;
    BVolumeBrief own;
    device->GetVolumeBrief(own);
    BCDevice* child = MakeChild(device, own, own.base, own.limit, rootId);
    if (!child)
        return false;
    child->SetShowName(device->GetShowName());
    BVolumeBrief brief = own;
    brief.device = child;
    brief.size = child->GetSize();
    // The child spans the device's whole window, so in the device's own offsets it runs from 0 to
    // its size.
    brief.base = 0;
    brief.limit = brief.size;
    // Put first because Find returns the first match in list order, so offsets inside volumes
    // found later still resolve to the known volume.
    m_Volumes.insert(m_Volumes.begin(), brief);
    return true;
}

BCDevice* BCRawVolumes::AddVolume(const BVolumeBrief& brief, uint64_t rootId, uint32_t position)
{
    auto* device = dynamic_cast<BCDevice*>(m_Device);
    // An empty brief, or one starting at or past the device's end, is refused. The limit is not
    // checked here because it is cut below.
    if (!device || m_Volumes.size() >= MostVolumes || brief.base >= brief.limit || brief.base >= device->GetSize())
        return nullptr;
    BVolumeBrief own;
    device->GetVolumeBrief(own);
    // A volume that claims to run past the device is cut at its end.
    const uint64_t base = own.base + brief.base;
    // With the device window at file offset 1048576 and a brief on [4096, 20 GiB) of a 10 GiB
    // device, the child gets file bytes [1048576 + 4096, 1048576 + 10 GiB).
    const uint64_t limit = own.base + std::min(brief.limit, device->GetSize());
    BCDevice* child = MakeChild(device, brief, base, limit, rootId);
    if (!child)
        return nullptr;
    BVolumeBrief recorded = brief;
    recorded.device = child;
    recorded.size = child->GetSize();
    // Rebuilt from the child's real size, so the recorded range is what the child can read, not
    // what the brief claimed.
    recorded.limit = recorded.base + recorded.size;
    // Any position past the end, AtEnd included, appends.
    const size_t at = std::min<size_t>(position, m_Volumes.size());
    m_Volumes.insert(m_Volumes.begin() + ptrdiff_t(at), recorded);
    return child;
}

BVolumeBrief* BCRawVolumes::Find(uint64_t offset)
{
    for (BVolumeBrief& v : m_Volumes)
        if (v.base <= offset && offset < v.limit)
            return &v;
    return nullptr;
}

BVolumeBrief* BCRawVolumes::FindBase(uint64_t base)
{
    for (BVolumeBrief& v : m_Volumes)
        if (v.base == base)
            return &v;
    return nullptr;
}

bool BCRawVolumes::Park(BFileInfor* record, uint64_t offset, uint64_t tag)
{
    if (!record)
        return false;
    // A refused record is freed here and counted, so the caller must not touch it after false. A
    // null record is only refused.
    if (m_Pending.size() >= MostPending) {
        ++m_Dropped;
        BFileInfor::FreeFileInfor(record);
        return false;
    }
    m_Pending.push_back({record, offset, tag});
    return true;
}

void BCRawVolumes::FilePendingByOffset()
{
    // A record whose offset lies in no volume stays pending for a later call.
    FilePending([this](const Pending& entry) { return Find(entry.offset); });
}

void BCRawVolumes::FreePending()
{
    for (Pending& entry : m_Pending)
        BFileInfor::FreeFileInfor(entry.record);
    m_Pending.clear();
}

bool BCRawVolumes::File(BVolumeBrief& volume, BFileInfor* record)
{
    if (!volume.device)
        return false;
    volume.device->GetFileManager()->AddFile(record, BCAFM_Add);
    return true;
}

void BCRawVolumes::Finish(bool stopped)
{
    for (BVolumeBrief& v : m_Volumes) {
        if (!v.device)
            continue;
        if (stopped)
            v.device->GetFileManager()->ClearNoParentList();
        else
            v.device->GetFileManager()->ProcessNoParentFolder();
    }
}

void BCRawVolumes::Clear()
{
    FreePending();
    m_Volumes.clear();
}

uint64_t BCRawVolumes::ReadableSize(IBDevice* device)
{
    if (!device)
        return 0;
    const uint64_t size = device->GetSize();
    auto* d = dynamic_cast<BCDevice*>(device);
    if (!d)
        return size;
    BVolumeBrief own;
    d->GetVolumeBrief(own);
    // A window whose limit is not above its base reads as 0. For example, a size of 10 GiB with
    // base 0 and limit 8 GiB gives 8 GiB.
    uint64_t readable = std::min(size, own.limit > own.base ? own.limit - own.base : 0);
    // An image's window is the size its boot sector or trailer claims; the
    // file itself says how much of it exists.
    if (d->IsImgDevice() && d->GetFile()) {
        const uint64_t file = d->GetFile()->Size();
        // An image file of 5 GiB with window base 1 MiB caps the result at 5 GiB minus 1 MiB.
        readable = std::min(readable, file > own.base ? file - own.base : 0);
    }
    return readable;
}
