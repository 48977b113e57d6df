#pragma once

// What the raw file-system analysers of the deep scan share: the volumes
// found so far, each a child device of the scanned device, and the records
// decoded from raw sectors that wait for a volume to contain them.
//
// Volumes are kept in the scanned device's own byte offsets (base and limit
// counted from its first byte); the child devices themselves are windows on
// the device's file, so a child of a partition starts at the partition's base
// plus the volume's offset.

#include "engine/BCInterface.h"
#include "engine/BCTypes.h"
#include "engine/BFileInfor.h"

#include <cstdint>
#include <vector>

class BCDevice;

class BCRawVolumes {
public:
    // Found in raw sectors, not filed yet: the record, the device offset of
    // the structure it came from, and a tag the analyser may file it by.
    struct Pending {
        BFileInfor* record;
        uint64_t offset;
        uint64_t tag;
    };

    // More volumes than any disk holds: past this, boot sectors found are
    // ignored, so that a disk full of forged boot sectors cannot open a file
    // per sector.
    static constexpr uint32_t MostVolumes = 256;
    // Records waiting for a volume: past this, further ones are dropped, so
    // that raw sectors full of forged records cannot take all memory.
    static constexpr uint64_t MostPending = uint64_t(1) << 22;
    // The position AddVolume puts a volume at to append it.
    static constexpr uint32_t AtEnd = ~uint32_t(0);

    BCRawVolumes(IBDevice* device, BICallback* callback);
    ~BCRawVolumes();
    BCRawVolumes(const BCRawVolumes&) = delete;
    BCRawVolumes& operator=(const BCRawVolumes&) = delete;

    // When the scanned device's own file system is `type`: a child with the
    // device's own window and geometry, named like the device, becomes the
    // first volume (the known volume). Its file manager gets the callback and
    // `rootId`.
    bool CreateSelfDevice(BFileSystemType type, uint64_t rootId);
    // Makes the child device of `brief` (base and limit in device offsets)
    // and records it at `position` (0 the front, AtEnd the back). The
    // recorded brief holds the child and its real size. Null when the brief
    // does not lie on the device, the child cannot be made, or MostVolumes
    // are recorded.
    BCDevice* AddVolume(const BVolumeBrief& brief, uint64_t rootId, uint32_t position);

    // The first volume, in list order, with base <= offset < limit.
    BVolumeBrief* Find(uint64_t offset);
    // The first volume whose base is `base`.
    BVolumeBrief* FindBase(uint64_t base);
    std::vector<BVolumeBrief>& Volumes() { return m_Volumes; }
    uint32_t Count() const { return uint32_t(m_Volumes.size()); }

    // Parks a record; false (and the record freed) past MostPending.
    bool Park(BFileInfor* record, uint64_t offset, uint64_t tag = 0);
    // Hands each pending record to the volume `target(entry)` names, with
    // AddFile(record, 1); those it names none for stay pending, in order.
    template <typename Target> void FilePending(Target target)
    {
        size_t kept = 0;
        for (Pending& entry : m_Pending) {
            BVolumeBrief* volume = target(entry);
            if (volume && File(*volume, entry.record))
                continue;
            m_Pending[kept++] = entry;
        }
        m_Pending.resize(kept);
    }
    // Files every record that a volume contains by its offset.
    void FilePendingByOffset();
    void FreePending();
    std::vector<Pending>& PendingList() { return m_Pending; }
    uint64_t DroppedCount() const { return m_Dropped; }

    // Gives `record` to the volume's file manager (which owns it from then
    // on); false when the volume has no device.
    static bool File(BVolumeBrief& volume, BFileInfor* record);

    // The end of a scan: every volume's parked orphans are attached, or
    // discarded when the scan was stopped.
    void Finish(bool stopped);
    // Frees what is pending and forgets the volumes (the children stay in
    // the device tree).
    void Clear();

    bool IsStop() { return m_Callback && m_Callback->IsStop(); }
    // The bytes of `device` that can be read: its size, or less when its
    // window or, for an image, its file holds less (an image whose boot
    // sector or trailer claims more than the file holds).
    static uint64_t ReadableSize(IBDevice* device);
    IBDevice* Device() { return m_Device; }
    BICallback* Callback() { return m_Callback; }

private:
    // A child of `device` on [base, limit) of its file, with the geometry's
    // clusters and file system, its file manager set up.
    BCDevice* MakeChild(BCDevice* device, const BVolumeBrief& geometry, uint64_t base, uint64_t limit,
                        uint64_t rootId);

    IBDevice* m_Device;
    BICallback* m_Callback;
    std::vector<BVolumeBrief> m_Volumes;
    std::vector<Pending> m_Pending;
    uint64_t m_Dropped = 0;
};
