#pragma once

// Fuzz inputs for the NTFS record reader and the deleted-file scan.
//
// NtfsRecordOneInput: the first byte picks the record size (bit 1: 4096,
// else 1024); the rest, cut or padded to that size, is one MFT record, given
// to every decoder as it is and after its fix-up. Each decoder must stay
// inside the record, whatever its offsets and lengths claim.
//
// NtfsVolumeOneInput: the first byte picks the cluster size (bit 1: 4096,
// else 512) and the record size (bit 2: 4096, else 1024); the rest is the MFT
// area of a small volume, from byte 16384, behind a fixed boot sector. The
// scan runs over it and every found file is read back: the record's own
// runs, bitmap and data runs all come from the input.
//
// NtfsRunsOneInput: the whole input is a data-run list.

#include "engine/BCFileManager.h"
#include "engine/scanners/bc_ntfs.h"
#include "engine/scanners/bc_ntfs_del.h"
#include "tests/support/MemoryDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fuzz {

class QuietCallback : public BICallback {
public:
    virtual ~QuietCallback() = default;
    void Callback(IBDevice*, BCallbackType, void*) override {}
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// Every file found is read from its start, `bytes` of it, as a preview would.
inline void ReadEveryFile(BFileManager& manager, uint32_t bytes)
{
    void* root = nullptr;
    if (!manager.GetRoot(root) || !root)
        return;
    std::vector<BFileInfor*> stack{static_cast<BFileInfor*>(root)};
    std::vector<uint8_t> buffer(bytes);
    while (!stack.empty()) {
        BFileInfor* r = stack.back();
        stack.pop_back();
        for (BFileInfor* c = r->child; c; c = c->brother)
            stack.push_back(c);
        if (BFileInfor::IsFile(r))
            manager.ReadFile(r, 0, buffer.data(), uint32_t(buffer.size()));
    }
}

inline void DecodeRecord(const std::vector<uint8_t>& bytes)
{
    // An exact-size copy: reads past the record show under the sanitizer.
    std::vector<uint8_t> record(bytes);
    const auto* head = reinterpret_cast<const BCMFTHead*>(record.data());
    const uint32_t size = uint32_t(record.size());
    BFileInfor* r = nullptr;
    if (BCCNTFS::AnalyzeMFT(head, &r, 0, size) && r)
        BFileInfor::FreeFileInfor(r);
    for (uint32_t type : {0x30u, 0x80u, 0xB0u}) {
        for (uint8_t index = 0; index < 3; ++index) {
            BCRunList* list = nullptr;
            uint8_t count;
            bool named;
            if (BCCNTFS::GetRunList(head, type, index, &list, count, named, 0, size))
                BCRunList::FreeAllNode(list);
        }
    }
    uint32_t clusterSize;
    BCCNTFS::GetClusterSize(head, clusterSize, size);
}

inline void NtfsRecordOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const uint32_t recordSize = (data[0] & 2) ? 4096 : 1024;
    std::vector<uint8_t> record(data + 1, data + std::min<size_t>(size, recordSize + 1));
    record.resize(recordSize, 0);
    DecodeRecord(record);
    if (BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(record.data()), recordSize))
        DecodeRecord(record);
}

inline void NtfsVolumeOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    constexpr uint64_t mftAt = 16384;
    const uint32_t cluster = (data[0] & 2) ? 4096 : 512;
    const size_t area = std::min<size_t>(size - 1, 1u << 20);
    std::vector<uint8_t> bytes(mftAt + area, 0);
    std::memcpy(bytes.data() + mftAt, data + 1, area);
    uint8_t* boot = bytes.data();
    std::memcpy(boot, "\xEB\x52\x90NTFS    ", 11);
    boot[11] = 0x00, boot[12] = 0x02;  // 512 bytes per sector
    boot[13] = uint8_t(cluster / 512);
    const uint64_t sectors = bytes.size() / 512;
    for (int i = 0; i < 8; ++i) {
        boot[40 + i] = uint8_t(sectors >> (8 * i));
        boot[48 + i] = uint8_t((mftAt / cluster) >> (8 * i));
    }
    boot[0x40] = (data[0] & 4) ? 0xF4 : 0xF6;
    boot[510] = 0x55, boot[511] = 0xAA;

    testsupport::MemoryDevice device(std::move(bytes));
    device.clusterSize = cluster;
    device.fileSystem = BFS_NTFS;
    QuietCallback callback;
    BFileManager manager(&device);
    auto* scan = new BCNTFSDel(&device, &callback, &manager);
    scan->Scan();
    scan->Release();

    ReadEveryFile(manager, 4 * cluster);
}

// The first byte's bit 0 chooses between one record and a whole volume.
inline void NtfsMftOneInput(const uint8_t* data, size_t size)
{
    if (size && (data[0] & 1))
        NtfsVolumeOneInput(data, size);
    else
        NtfsRecordOneInput(data, size);
}

inline void NtfsRunsOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> runs(data, data + size);
    BCRunList* list = BCCNTFS::AnalyzeRnListData(runs.data(), uint32_t(runs.size()));
    if (list)
        list->GetNormalRunListClusterCount();
    BCRunList::FreeAllNode(list);
}

} // namespace fuzz
