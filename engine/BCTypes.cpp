/*
 * Sorts device kinds into disk, volume and image groups, and names the kind given to a volume
 * found inside a device. BDT_ImageFile counts as an image but as neither disk nor volume.
 * BDT_DiskImage and BDT_VolumeImage are both images and also disks or volumes.
 */
#include "BCTypes.h"

bool BIsDiskType(BDeviceType type)
{
    return type == BDT_PhysicalDisk || type == BDT_Disk3 || type == BDT_Disk5 || type == BDT_DiskImage ||
           type == BDT_RemoteDisk;
}

bool BIsVolumeType(BDeviceType type)
{
    return type == BDT_Volume || type == BDT_Volume4 || type == BDT_Volume6 || type == BDT_VolumeImage ||
           type == BDT_RemoteVolume;
}

bool BIsImageType(BDeviceType type)
{
    return type == BDT_ImageFile || type == BDT_DiskImage || type == BDT_VolumeImage;
}

BDeviceType BVolumeTypeOf(BDeviceType type)
{
    switch (type) {
    case BDT_PhysicalDisk:
    case BDT_Volume:
        return BDT_Volume;
    case BDT_Disk3:
    case BDT_Volume4:
        return BDT_Volume4;
    case BDT_RemoteDisk:
    case BDT_RemoteVolume:
        return BDT_RemoteVolume;
    case BDT_ImageFile:
    case BDT_DiskImage:
    case BDT_VolumeImage:
        return BDT_VolumeImage;
    // Kinds not listed above, including BDT_Disk5, BDT_Volume6 and BDT_Unknown, are returned
    // unchanged.
    default:
        return type;
    }
}
