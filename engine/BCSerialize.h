#pragma once

// The stream interface of the older save and load path of devices and file
// managers. Every operation is a stub that reports success and moves no data;
// the engine snapshot is the format in use.

#include "BCInterface.h"
#include "BCString.h"

#include <cstdint>

// One typed node of the legacy stream: 1 device, 3 found-file record,
// 4 file-manager header, 5 end of a file manager.
struct BSerializeNode {
    uint32_t type;
    uint64_t position;
};

enum : uint32_t {
    BSN_Device = 1,
    BSN_FileRecord = 3,
    BSN_FileManager = 4,
    BSN_FileManagerEnd = 5,
};

class BCSerialize {
public:
    explicit BCSerialize(IBFile* file);
    ~BCSerialize();
    BCSerialize(const BCSerialize&) = delete;
    BCSerialize& operator=(const BCSerialize&) = delete;

    bool Init(bool saving);
    bool BeginSave(uint32_t nodeType);
    bool EndSave();
    bool BeginLoad(uint32_t nodeType, BSerializeNode* node);
    bool EndLoad();
    bool Append(void* data, uint32_t length);
    bool AppendString(BString& text);
    bool AppendToFile(uint8_t* data, uint32_t length);
    bool Get(void* data, uint32_t length);
    bool GetString(BString& text);
    // The file's position; 0 without a file.
    uint64_t pos();
    bool seek(long long offset);
    bool Load(BICallback* callback);
    bool Save(IBFile* file);
    uint32_t GetScanType();

private:
    BList<BSerializeNode*>* m_Open;
    IBFile* m_File;
    uint8_t* m_Buffer;
    [[maybe_unused]] uint32_t m_BufferSize;
    [[maybe_unused]] uint32_t m_BufferPos;
    BList<BSerializeNode*>* m_Other;
};
