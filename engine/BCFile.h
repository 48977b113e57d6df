#pragma once

// The engine's file object: plain files (tables, image files, the files the
// engine writes) and raw devices named as Windows names them
// ("\\.\PhysicalDrive%d", "\\.\%c:", "\\?\GLOBALROOT\Device\HarddiskN\PartitionM"),
// which the platform's storage provider opens, always read-only. Made with the
// remote flag, it forwards everything to the remote disk-assistant client.

#include "BCInterface.h"
#include "BCNet.h"
#include "BCSyncObj.h"

#include <memory>

namespace platform {
class RawFile;
}

class BFile : public IBFile {
public:
    explicit BFile(BString path, bool remote = false);
    // A closed object for the same path and client.
    BFile(const BFile& other);
    BFile& operator=(const BFile&) = delete;
    virtual ~BFile();

    // The label of a volume ("C:" or "\\.\C:"), "UnKnow" when it cannot be read.
    static BString GetVolumeShowName(BString name, BDeviceType type);
    static bool IsExist(BString path);

    // "C:\" for "\\.\C:" and for paths that start with a drive letter; else empty.
    BString GetRootPath();
    bool IsDevicePath();
    bool QueryFileSize(uint64_t& size);
    bool QueryDiskLength(uint64_t& size);
    void RefreshName();

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    uint32_t Read(char* buffer, uint32_t length) override;
    BString ReadLine() override;
    bool SetLine(uint32_t index) override;
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override;
    uint32_t Write(char* buffer, uint32_t length) override;
    uint32_t Write(char* buffer, uint32_t length, uint64_t offset) override;
    bool AtEnd() override;
    void Seek(uint64_t offset) override;
    uint64_t Tell() override;
    uint64_t Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(uint64_t size) override;
    bool Delete() override;
    const char16_t* Path() override;
    const char16_t* Name() override;
    BString ExName() override;
    BString ShowName() override;
    IBFile* CreateObj() override;
    bool IsFilterDevice() override;
    bool IsMobileDevice() override;
    uint64_t GetDeviceSize() override;
    uint32_t GetDeviceSectorSize() override;
    uint64_t GetVolumeSize() override;
    void Release() override;

protected:
    bool OpenLazily(BFileAccessMode mode) { return m_open || Open(mode, BDT_Unknown); }
    void LoadLines();
    std::string Utf8Path() const;

    BCCriticalSection m_lock;
    BFileAccessMode m_mode = BFAM_Read;
    std::unique_ptr<platform::RawFile> m_handle;
    uint64_t m_position = 0;
    uint64_t m_size = 0;
    bool m_open = false;
    BCOPClent* m_remote = nullptr;
    BString m_path;
    BString m_name;
    int32_t m_remoteHandle = -1;
    uint32_t m_currentLine = 0;
    BList<BString> m_lines;
};
