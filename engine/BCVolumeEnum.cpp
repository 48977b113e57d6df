#include "BCVolumeEnum.h"

#include "BCDeviceEnum.h"

bool BCVolumeEnum::Enum(BList<IBDevice*>* list)
{
    // Drive kinds are not filtered here: a drive without a medium fails to
    // open, one of size 0 is refused by the device itself.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        BString path;
        path.sprintf("\\\\.\\%c:", letter);
        BCDeviceEnum::EnumPath(list, path, m_type, false);
    }
    return true;
}

void BCVolumeEnum::Release()
{
    delete this;
}
