#pragma once

// Finds the lettered volumes: every "\\.\%c:" from C to Z that opens and is
// not filtered out by the device becomes a device, unless the list already
// holds one of that name.

#include "BCInterface.h"

class BCVolumeEnum final : public IBCEnum {
public:
    // `type` 2 for local volumes, 11 for the volumes of the remote client.
    explicit BCVolumeEnum(BDeviceType type) : m_type(type) {}

    bool Enum(BList<IBDevice*>* list) override;
    void Release() override;

private:
    ~BCVolumeEnum() = default;

    BDeviceType m_type;
};
