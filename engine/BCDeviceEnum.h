#pragma once

// The engine's one device list: the local disks and volumes its enumerators
// find, the image files the application adds, and the disks and volumes of
// the remote disk-assistant service, handed out as one combined list.

#include "BCInterface.h"

class BCDeviceEnum : public IBDeviceEnum {
public:
    // The one instance, made on first use and destroyed at exit.
    static BCDeviceEnum* GetInstance();

    BCDeviceEnum() = default;
    ~BCDeviceEnum();
    BCDeviceEnum(const BCDeviceEnum&) = delete;
    BCDeviceEnum& operator=(const BCDeviceEnum&) = delete;

    static bool IsImgDevice(BDeviceType type);
    // The file manager that owns the found-file record `id` (a BFileInfor*).
    static bool GetFileManagerFromFileID(void* id, void** manager);
    static bool IsDeviceExist(BList<IBDevice*>* list, BString name);
    static bool IsDeviceExist(BList<IBDevice*>* list, IBFile* file);
    static void ReleaseEnum(BList<IBCEnum*>& list);
    static void ReleaseDevice(BList<IBDevice*>& list);
    // What the disk and volume enumerators do with each path: a device of
    // `type` for it appended to `list`, unless the path does not open, the
    // list already holds it or the device does not open.
    static void EnumPath(BList<IBDevice*>* list, const BString& path, BDeviceType type, bool debugLine);

    bool EnumLocalDevice() override;
    bool EnumInternetDevice(BString host, uint16_t port) override;
    bool IsDiskAssistant(BString host, uint16_t port) override;
    IBDevice* AddDevice(IBFile* file, BDeviceType type, bool keepExisting) override;
    // The list stays valid until the next call or the enumerator's end.
    bool GetDeivceList(BList<IBDevice*>** list) override;
    bool IsDeviceExist(BString name) override;
    IBDevice* FindDevice(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize,
                         uint64_t firstClusterOffset) override;
    bool IsImgDeviceExist(BList<IBDevice*>* list, BString imageName) override;
    // The caller owns the device from then on.
    void MoveDevice(IBDevice* device) override;
    void DeleteImgDevice(BString imageName) override;
    void Clear() override;

private:
    // Takes the devices that can no longer be opened out of `list`. They are
    // not released: the backend may still hold the device it scanned.
    static void DropVanished(BList<IBDevice*>& list);

    BList<IBCEnum*> m_localEnums;
    BList<IBCEnum*> m_remoteEnums;
    BList<IBDevice*> m_localDevices;
    BList<IBDevice*> m_imageDevices;
    BList<IBDevice*> m_remoteDevices;
    BList<IBDevice*> m_allDevices;
};
