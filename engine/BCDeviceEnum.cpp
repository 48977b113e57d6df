/*
 * Keeps the engine's device registry in three lists: local disks and volumes, image devices added
 * from files, and remote disks and volumes. Enumerators for local and remote devices are created
 * on first use and re-run on each enumeration, after devices that no longer exist are dropped from
 * their list. GetDeivceList joins the three lists into one list that only borrows their devices.
 * Lookups by name, image name or geometry search local, then image, then remote devices.
 */
#include "BCDeviceEnum.h"

#include "BCDevice.h"
#include "BCDiskEnum.h"
#include "BCFile.h"
#include "BCNet.h"
#include "BCSmallFunction.h"
#include "BCVolumeEnum.h"
#include "BFileInfor.h"

namespace {

// A device of `list` whose name, as `name` of the device gives it, is `wanted`
// ignoring case.
bool HoldsName(BList<IBDevice*>* list, const BString& wanted, BString (IBDevice::*name)())
{
    if (!list)
        return false;
    // `name` is a member pointer, so this one walk serves both GetName and GetImgName.
    for (auto* node = list->Head(); node; node = node->next)
        if (node->value && (node->value->*name)().ICmp(wanted) == 0)
            return true;
    return false;
}

} // namespace

BCDeviceEnum* BCDeviceEnum::GetInstance()
{
    // A function-local static: one shared registry, built on the first call and destroyed at
    // program exit.
    static BCDeviceEnum DeviceEnumObject;
    return &DeviceEnumObject;
}

BCDeviceEnum::~BCDeviceEnum()
{
    Clear();
    // The joined list only borrows the devices Clear has just released, so it is emptied without
    // releasing anything.
    m_allDevices.Clear();
}

bool BCDeviceEnum::IsImgDevice(BDeviceType type)
{
    return BIsImageType(type);
}

bool BCDeviceEnum::GetFileManagerFromFileID(void* id, void** manager)
{
    // A null id gives a null manager and false; otherwise the id is read as a BFileInfor and its
    // owner is returned.
    if (!id) {
        if (manager)
            *manager = nullptr;
        return false;
    }
    if (manager)
        *manager = static_cast<BFileInfor*>(id)->owner;
    return true;
}

bool BCDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, BString name)
{
    return HoldsName(list, name, &IBDevice::GetName);
}

bool BCDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, IBFile* file)
{
    return list && file && IsDeviceExist(list, BString(file->Name()));
}

void BCDeviceEnum::ReleaseEnum(BList<IBCEnum*>& list)
{
    for (auto* node = list.Head(); node; node = node->next)
        if (node->value)
            node->value->Release();
    list.Clear();
}

void BCDeviceEnum::ReleaseDevice(BList<IBDevice*>& list)
{
    for (auto* node = list.Head(); node; node = node->next)
        if (node->value)
            node->value->Release();
    list.Clear();
}

void BCDeviceEnum::EnumPath(BList<IBDevice*>* list, const BString& path, BDeviceType type, bool debugLine)
{
    // The remote flag for BFile is set only for the two remote device types.
    const bool remote = type == BDT_RemoteDisk || type == BDT_RemoteVolume;
    BFile file(path, remote);
    // This open only checks that the path can be read as this type; the file is closed again
    // before the device opens it.
    if (!file.Open(BFAM_Read, type))
        return;
    file.Close();
    if (debugLine)
        DbgPrintW(u"%s", BString(path).ToStr());
    // A path already listed under the same name is skipped, so repeated enumeration adds no
    // duplicates.
    if (IsDeviceExist(list, &file))
        return;
    BCDevice* device = BCDevice::GetInstance(type);
    if (device->Open(&file))
        list->Add(device);
    else
        device->Release();
}

void BCDeviceEnum::DropVanished(BList<IBDevice*>& list)
{
    // `i` advances only when the device is kept, because RemoveAt moves the next device into slot
    // `i`. For example, with [A, B] and A gone, A is removed at i = 0 and B is then checked at i =
    // 0.
    for (uint32_t i = 0; i < list.Count();) {
        IBDevice* device = list.GetAt(i);
        if (device && device->IsDevcieExist())
            ++i;
        else
            list.RemoveAt(i);
    }
}

bool BCDeviceEnum::EnumLocalDevice()
{
    // The enumerators are created once; later calls reuse them.
    if (m_localEnums.Count() == 0) {
        m_localEnums.Add(new BCDiskEnum(BDT_PhysicalDisk));
        m_localEnums.Add(new BCVolumeEnum(BDT_Volume));
    }
    DropVanished(m_localDevices);
    for (auto* node = m_localEnums.Head(); node; node = node->next)
        node->value->Enum(&m_localDevices);
    return true;
}

bool BCDeviceEnum::EnumInternetDevice(BString host, uint16_t port)
{
    if (m_remoteEnums.Count() == 0) {
        // On a network failure no enumerators are created, so the next call tries the connection
        // again.
        if (!BCOPClent::InitNet(host.Buffer(), short(port)))
            return false;
        m_remoteEnums.Add(new BCDiskEnum(BDT_RemoteDisk));
        m_remoteEnums.Add(new BCVolumeEnum(BDT_RemoteVolume));
    }
    DropVanished(m_remoteDevices);
    for (auto* node = m_remoteEnums.Head(); node; node = node->next)
        node->value->Enum(&m_remoteDevices);
    return true;
}

bool BCDeviceEnum::IsDiskAssistant(BString host, uint16_t port)
{
    return LinkDiskAssistant(host.Buffer(), port);
}

IBDevice* BCDeviceEnum::AddDevice(IBFile* file, BDeviceType type, bool keepExisting)
{
    // Only image types are accepted, and the file must open for reading.
    if (!file || !IsImgDevice(type) || !file->Open(BFAM_Read, type))
        return nullptr;
    // Unless `keepExisting` is set, an image device listed under the file's name is released
    // first, so adding the same image again replaces it.
    if (!keepExisting)
        DeleteImgDevice(BString(file->Name()));
    BCDevice* device = BCDevice::GetInstance(type);
    // On failure both the device and the file are given back: the device is released and the file
    // closed.
    if (!device->Open(file)) {
        device->Release();
        file->Close();
        return nullptr;
    }
    m_imageDevices.Add(device);
    device->SetShowName(file->ShowName());
    return device;
}

bool BCDeviceEnum::GetDeivceList(BList<IBDevice*>** list)
{
    if (!list)
        return false;
    // Rebuilt on every call, so the returned pointer stays valid but its contents change with the
    // next call.
    m_allDevices.Clear();
    for (BList<IBDevice*>* part : {&m_localDevices, &m_imageDevices, &m_remoteDevices})
        for (auto* node = part->Head(); node; node = node->next)
            m_allDevices.Add(node->value);
    *list = &m_allDevices;
    return true;
}

bool BCDeviceEnum::IsDeviceExist(BString name)
{
    return IsDeviceExist(&m_localDevices, name) || IsDeviceExist(&m_imageDevices, name) ||
           IsDeviceExist(&m_remoteDevices, name);
}

IBDevice* BCDeviceEnum::FindDevice(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize,
                                   uint64_t firstClusterOffset)
{
    for (BList<IBDevice*>* part : {&m_localDevices, &m_imageDevices, &m_remoteDevices})
        for (auto* node = part->Head(); node; node = node->next)
            if (node->value && node->value->Compare(name, base, limit, clusterSize, firstClusterOffset))
                return node->value;
    return nullptr;
}

bool BCDeviceEnum::IsImgDeviceExist(BList<IBDevice*>* list, BString imageName)
{
    return HoldsName(list, imageName, &IBDevice::GetImgName);
}

void BCDeviceEnum::MoveDevice(IBDevice* device)
{
    for (BList<IBDevice*>* part : {&m_localDevices, &m_imageDevices, &m_remoteDevices}) {
        // Only the first occurrence is removed, and the device is not released.
        for (uint32_t i = 0; i < part->Count(); ++i) {
            if (part->GetAt(i) == device) {
                part->RemoveAt(i);
                return;
            }
        }
    }
}

void BCDeviceEnum::DeleteImgDevice(BString imageName)
{
    // The first image device whose image name matches, ignoring case, is removed and released; any
    // later match stays.
    for (uint32_t i = 0; i < m_imageDevices.Count(); ++i) {
        IBDevice* device = m_imageDevices.GetAt(i);
        if (device && device->GetImgName().ICmp(imageName) == 0) {
            m_imageDevices.RemoveAt(i);
            device->Release();
            return;
        }
    }
}

void BCDeviceEnum::Clear()
{
    // The enumerators are released before the devices they filled.
    ReleaseEnum(m_localEnums);
    ReleaseEnum(m_remoteEnums);
    ReleaseDevice(m_localDevices);
    ReleaseDevice(m_imageDevices);
    ReleaseDevice(m_remoteDevices);
}
