/*
 * Declares the pure interfaces the engine and the application use on each other. IBFile reads and
 * writes a path. IBDevice stands on an IBFile and links into a tree through parent, child and
 * brother pointers. IBFileManager reaches the records a scan produces through opaque ids. IBCEnum
 * and IBDeviceEnum gather devices into a BList, IBScan runs a scan, and BICallback is the
 * application's side, which a scan calls with events and asks whether to stop, pause or drop a
 * record.
 */
#pragma once

// The interfaces through which the engine's classes meet. The order of the
// operations is the order of the interfaces' slots. Objects are destroyed
// through Release() or their factory's freer, never by delete on an
// interface, so the destructors are protected and not virtual.

#include "BCString.h"
#include "BCTypes.h"

#include <cstdint>

class BFileInfor;
class BFileManager;
class IBFile;
class IBDevice;
// BICallback is declared here because IBDevice::CreateImg takes a pointer to it before its
// definition below.
class BICallback;

class IBFile {
public:
    virtual bool Open(BFileAccessMode mode, BDeviceType type) = 0;
    virtual uint32_t Read(char* buffer, uint32_t length) = 0;
    virtual BString ReadLine() = 0;
    virtual bool SetLine(uint32_t index) = 0;
    // Read and Write each come in two forms: one without an offset, and one with a 64-bit byte
    // offset.
    virtual uint32_t Read(char* buffer, uint32_t length, uint64_t offset) = 0;
    virtual uint32_t Write(char* buffer, uint32_t length) = 0;
    virtual uint32_t Write(char* buffer, uint32_t length, uint64_t offset) = 0;
    virtual bool AtEnd() = 0;
    virtual void Seek(uint64_t offset) = 0;
    virtual uint64_t Tell() = 0;
    virtual uint64_t Size() = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool Resize(uint64_t size) = 0;
    virtual bool Delete() = 0;
    virtual const char16_t* Path() = 0;
    virtual const char16_t* Name() = 0;
    virtual BString ExName() = 0;
    virtual BString ShowName() = 0;
    virtual IBFile* CreateObj() = 0;
    virtual bool IsFilterDevice() = 0;
    virtual bool IsMobileDevice() = 0;
    virtual uint64_t GetDeviceSize() = 0;
    virtual uint32_t GetDeviceSectorSize() = 0;
    virtual uint64_t GetVolumeSize() = 0;
    virtual void Release() = 0;

protected:
    // Being protected, this destructor makes delete through an IBFile* fail to compile outside
    // derived classes, which leaves Release as the caller's way to end the object.
    ~IBFile() = default;
};

class IBDevice {
public:
    virtual bool Open(IBFile* file) = 0;
    virtual bool Close() = 0;
    virtual bool Read(uint64_t offset, void* buffer, uint32_t length, bool bounded) = 0;
    virtual bool Write(uint64_t offset, void* buffer, uint32_t length, bool bounded) = 0;
    virtual bool ReadEx(uint64_t offset, void* buffer, uint32_t length) = 0;
    virtual IBDevice* Clone() = 0;
    virtual bool CreateImg(IBFile* image, BICallback* callback) = 0;
    // CreateChild, Compare and IBDeviceEnum::FindDevice all take a byte range, a cluster size and
    // a first-cluster offset, the values a child device is made from.
    virtual IBDevice* CreateChild(uint64_t start, uint64_t end, uint32_t clusterSize, uint64_t firstClusterOffset,
                                  BFileSystemType type) = 0;
    virtual void Release() = 0;
    virtual bool IsDevcieExist() = 0;
    virtual BDeviceType GetType() = 0;
    virtual BString GetName() = 0;
    virtual BString GetShowName() = 0;
    virtual void SetShowName(BString name) = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint32_t GetSectorSize() = 0;
    virtual uint32_t GetClusterSize() = 0;
    virtual uint64_t GetFirstClusterOffset() = 0;
    virtual BString GetFileSystemName(BFileSystemType type) = 0;
    virtual BString GetVolumeLabel() = 0;
    virtual BFileSystemType GetFileSystemType() = 0;
    virtual IBDevice* GetParent() = 0;
    virtual IBDevice* GetChild() = 0;
    virtual IBDevice* GetBrother() = 0;
    virtual void ClearFile() = 0;
    virtual bool Save(IBFile* file) = 0;
    virtual BString GetImgName() = 0;
    virtual bool Compare(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize,
                         uint64_t firstClusterOffset) = 0;
    // These setters store the links that GetParent, GetChild and GetBrother hand back, which form
    // the device tree.
    virtual void SetParent(IBDevice* parent) = 0;
    virtual void SetChild(IBDevice* child) = 0;
    virtual void SetBrother(IBDevice* next) = 0;

protected:
    ~IBDevice() = default;
};

// Every `id` is the address of a BFileInfor record.
class IBFileManager {
public:
    virtual BString GetFullFileName(void* id) = 0;
    virtual BString GetShortFileName(void* id) = 0;
    virtual BString GetShowPath(void* id, bool slash) = 0;
    virtual BString GetRecoveryPath(void* id, bool slash) = 0;
    virtual uint64_t GetFileSize(void* id) = 0;
    virtual bool ReadFile(void* id, uint64_t offset, uint8_t* buffer, uint32_t length) = 0;
    // A walk begins at GetRoot and moves with GetParentID, GetChildID and GetBrotherID; each
    // writes the id it finds into its reference argument, and its bool result tells the caller
    // whether to use that id.
    virtual bool GetRoot(void*& id) = 0;
    virtual bool GetParentID(void* id, void*& parent) = 0;
    virtual bool GetChildID(void* id, void*& child) = 0;
    virtual bool GetBrotherID(void* id, void*& next) = 0;
    // Each record carries a node pointer and a BUITreeState that the application sets and reads
    // back by id.
    virtual bool GetUITreeNodePointer(void* id, void*& node) = 0;
    virtual bool SetUITreeNodePointer(void* id, void* node) = 0;
    virtual bool GetUITreeNodeState(void* id, BUITreeState& state) = 0;
    virtual bool SetUITreeNodeState(void* id, BUITreeState state) = 0;
    virtual void ClearFile() = 0;
    virtual IBDevice* GetDevice() = 0;
    virtual bool syGetFileAttributes(void* id, uint32_t& attributes) = 0;
    virtual void SetFilter(void* id, bool filtered) = 0;
    virtual bool GetFilter(void* id) = 0;
    virtual bool GetFileTime(void* id, BString& time1, BString& time2) = 0;

protected:
    ~IBFileManager() = default;
};

class IBCEnum {
public:
    // Appends the devices not in `list` yet; always true.
    virtual bool Enum(BList<IBDevice*>* list) = 0;
    virtual void Release() = 0;

protected:
    ~IBCEnum() = default;
};

class IBDeviceEnum {
public:
    virtual bool EnumLocalDevice() = 0;
    virtual bool EnumInternetDevice(BString host, uint16_t port) = 0;
    virtual bool IsDiskAssistant(BString host, uint16_t port) = 0;
    virtual IBDevice* AddDevice(IBFile* file, BDeviceType type, bool keepExisting) = 0;
    // The list is handed back as a pointer written into the argument, not copied into a list the
    // caller supplies.
    virtual bool GetDeivceList(BList<IBDevice*>** list) = 0;
    virtual bool IsDeviceExist(BString name) = 0;
    virtual IBDevice* FindDevice(BString name, uint64_t base, uint64_t limit, uint32_t clusterSize,
                                 uint64_t firstClusterOffset) = 0;
    virtual bool IsImgDeviceExist(BList<IBDevice*>* list, BString imageName) = 0;
    virtual void MoveDevice(IBDevice* device) = 0;
    virtual void DeleteImgDevice(BString imageName) = 0;
    virtual void Clear() = 0;

protected:
    ~IBDeviceEnum() = default;
};

class IBScan {
public:
    // Runs the whole scan on the calling thread; true when it completed.
    virtual bool Scan() = 0;
    virtual void Release() = 0;
    virtual bool Save(IBFile* file) = 0;

protected:
    ~IBScan() = default;
};

// The engine's sink in the application. `data` is valid only during the call.
class BICallback {
public:
    virtual void Callback(IBDevice* device, BCallbackType type, void* data) = 0;
    // IsStop and IsPause are questions a running scan can ask between steps; Callback carries
    // events typed by BCallbackType for the given device.
    virtual bool IsStop() = 0;
    // True drops the record about to be added.
    virtual bool Filter(void* file) = 0;
    virtual bool IsPause() = 0;

protected:
    ~BICallback() = default;
};
