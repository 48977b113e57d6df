#pragma once

// Finds the physical disks: every "\\.\PhysicalDrive%d" from 0 to 49 that
// opens becomes a device, unless the list already holds one of that name.

#include "BCInterface.h"

class BCDiskEnum final : public IBCEnum {
public:
    // `type` 1 for local disks, 10 for the disks of the remote client.
    explicit BCDiskEnum(BDeviceType type) : m_type(type) {}

    bool Enum(BList<IBDevice*>* list) override;
    void Release() override;

private:
    ~BCDiskEnum() = default;

    BDeviceType m_type;
};
