/*
 * Tries physical-drive paths 0 to 49 in turn and leaves each open, duplicate and append decision
 * to BCDeviceEnum::EnumPath.
 */
#include "BCDiskEnum.h"

#include "BCDeviceEnum.h"

namespace {
constexpr int kDiskNumbers = 50;
}

bool BCDiskEnum::Enum(BList<IBDevice*>* list)
{
    for (int number = 0; number < kDiskNumbers; ++number) {
        BString path;
        path.sprintf("\\\\.\\PhysicalDrive%d", number);
        BCDeviceEnum::EnumPath(list, path, m_type, true);
    }
    return true;
}

void BCDiskEnum::Release()
{
    delete this;
}
