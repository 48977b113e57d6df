#pragma once

// The built-in BMP carver: a bitmap's header states its size, so each file is
// filed as soon as its head is seen.

#include "bc_analyze_file.h"

class sy_Deep_Bitmap final : public IAnalyzeFile {
public:
    sy_Deep_Bitmap(IBDevice* device, BFileManager* files, uint64_t folderId);

    void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    void FoundFileHead(BList<BCommonFileHead>&) override {}
    void AnalyzeFinish(bool) override {}
    void Release() override { delete this; }
    void Clear() override {}

private:
    ~sy_Deep_Bitmap() = default;

    IBDevice* m_Device;
    uint64_t m_FolderId;
    BFileManager* m_FileManager;
    uint32_t m_SectorSize;
    uint32_t m_Min = 0;
    uint32_t m_Max = 0;
    uint64_t m_DeviceSize;
};
