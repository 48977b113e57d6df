#include "BCRecovery.h"

#include "BCDevice.h"
#include "BCDeviceEnum.h"
#include "scanners/bc_exfatdel.h"
#include "scanners/bc_fat32del.h"
#include "scanners/bc_ntfs_del.h"

namespace {

// The deleted-file scan of a file system: NTFS, FAT32 and exFAT here. FAT16
// is read by the deep scan's FAT parser, and HFS+ and unknown file systems
// have none.
IBScan* DeletedFileScan(BCDevice* device, BICallback* callback)
{
    switch (device->GetFileSystemType()) {
    case BFS_NTFS:
        return new BCNTFSDel(device, callback, device->GetFileManager());
    case BFS_FAT32:
        return new BCFat32Del(device, callback, device->GetFileManager());
    case BFS_ExFAT:
        return new BCExFatDel(device, callback, device->GetFileManager());
    default:
        return nullptr;
    }
}

} // namespace

IBScan* BCRecovery::CreateScanObject(IBDevice* device, BICallback* callback, BScanType type, BFileSystemType)
{
    if (!device || !callback || !BCDeviceEnum::GetInstance())
        return nullptr;
    // The scanners file their records into the device's own file manager.
    auto* owner = dynamic_cast<BCDevice*>(device);
    if (!owner)
        return nullptr;
    switch (type) {
    case BST_Deleted:
        return DeletedFileScan(owner, callback);
    default:
        return nullptr;
    }
}

void BCRecovery::DeleteScanObject(IBScan* scan)
{
    if (scan)
        scan->Release();
}
