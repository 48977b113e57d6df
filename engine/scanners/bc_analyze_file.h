#pragma once

// Carving by signature: the deep scan's carving parser, which hands every
// buffer to a list of carvers, the carver interface, and the pending-head
// protocol that most carvers share. A carved file starts at a head (a sector
// whose first bytes name a file type) and ends where its format says it does
// or, where the format does not say, where the next head of any type begins,
// never past its type's largest size or the device's end.

#include "bc_analyze_buffer.h"
#include "bc_file_size.h"

#include "engine/BCInterface.h"
#include "engine/BCString.h"

#include <cstdint>

class BFileManager;

// One file head.
struct BCommonFileHead {
    // The carver that found it: 0 generic, 2 JPG, 3 DOC, 4 XLS.
    uint32_t kind = 0;
    BString extension;
    uint64_t folderId = 0;
    uint64_t max = 0;
    uint64_t min = 0;
    // Device byte offset of the file's first byte.
    uint64_t start = 0;
};

class IAnalyzeFile {
public:
    // The smaller of `offset` and the start of every head still pending.
    virtual uint64_t SafeRestartOffset(uint64_t offset) { return offset; }
    // Looks for heads in one buffer whose first byte lies at `offset`; appends them to `heads`.
    virtual void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) = 0;
    // Closes pending heads at the heads that every carver found in the buffer.
    virtual void FoundFileHead(BList<BCommonFileHead>& heads) = 0;
    // True: closes pending heads as long as their end is known; false: closes them all.
    virtual void AnalyzeFinish(bool flush) = 0;
    virtual void Release() = 0;
    // Drops every pending head without a file.
    virtual void Clear() = 0;

protected:
    ~IAnalyzeFile() = default;
};

// Files one carved file in `files`: a new file id, the name "<id>.<extension>",
// one extent of sectors from `start`.
void BCAddCarvedFile(BFileManager* files, uint32_t sectorSize, uint64_t folderId, const BString& extension,
                     uint64_t start, uint64_t size);

// The pending-head protocol: a head waits until the next head of any carver
// tells where it ends, unless its format states its length.
class BCPendingCarver : public IAnalyzeFile {
public:
    // A carver flushes itself when more heads than this pend.
    static constexpr uint32_t MostPending = 20;

    uint64_t SafeRestartOffset(uint64_t offset) override;
    void FoundFileHead(BList<BCommonFileHead>& heads) override;
    void AnalyzeFinish(bool flush) override;
    void Release() override { delete this; }
    void Clear() override { m_Pending.Clear(); }

    uint32_t PendingCount() const { return m_Pending.Count(); }
    // Where the parser keeps the end of the files whose length their format
    // stated: no head is looked for inside them.
    void SetCoverage(uint64_t* coveredEnd) { m_CoveredEnd = coveredEnd; }

protected:
    BCPendingCarver(IBDevice* device, BFileManager* files);
    virtual ~BCPendingCarver() = default;

    // Called at the start of AnalyzeHead: size rules read this buffer's bytes
    // from memory.
    void LookAt(uint64_t offset, BCIAnalyzeBuffer* buffer);
    // A head found in the buffer at `sector`: claims `claim` sectors, enters
    // the head index, files it at once when its format states its length and
    // pends it otherwise (flushing when `flushCheck` and too many pend).
    void FileHead(BCIAnalyzeBuffer* buffer, uint32_t sector, uint32_t claim, const BCommonFileHead& head,
                  BList<BCommonFileHead>& heads, bool flushCheck);
    // Files `head` ending at `end`; `exact` when its format stated that end.
    virtual void AddFile(const BCommonFileHead& head, uint64_t end, bool exact) = 0;
    // The size of a file from `start` to `end`, cut at `max` bytes and at the device's end.
    uint64_t BoundedSize(uint64_t start, uint64_t end, uint64_t max) const;

    IBDevice* m_Device;
    BFileManager* m_FileManager;
    uint32_t m_SectorSize;
    uint64_t m_DeviceSize;
    BList<BCommonFileHead> m_Pending;
    BCCarveSource m_Source;
    uint64_t* m_CoveredEnd = nullptr;

private:
    // The end of a pending head whose next registered head is known: that
    // head, or `max` bytes when it lies more than twice that far.
    bool KnownEnd(const BCommonFileHead& head, uint64_t& end);
};

// The signature-carving parser of the deep scan, on the scanned device's
// "Deep" child (whose clusters are its sectors).
class sy_CAnalyzeFile final : public BCIAnalyze {
public:
    sy_CAnalyzeFile(IBDevice* device, BFileManager* files, BICallback* callback);

    void InitParser(BList<BString>* types);
    void AddAnalyze(BString& name);
    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;
    uint64_t SafeRestartOffset(uint64_t offset);
    void ClearParser();
    static void GetScanExName(BList<BString>& list);

    uint64_t GetRootID() const { return m_RootId; }
    uint32_t GetCarverCount() const { return m_Carvers.Count(); }

private:
    ~sy_CAnalyzeFile();

    IBDevice* m_Device;
    BICallback* m_Callback;
    uint64_t m_DeviceSize;
    uint32_t m_SectorSize;
    BFileManager* m_FileManager;
    BList<IAnalyzeFile*> m_Carvers;
    uint64_t m_RootId = 0;
    // The end of the furthest file whose format stated its length: sectors
    // before it belong to that file, and the heads that its own data holds
    // (frames of a stream, thumbnails of a photo) are no files of their own.
    uint64_t m_CoveredEnd = 0;
};

// In resume-merge mode: the id of the folder directly under the root of
// `files` that the earlier pass made for `name` (BFileManager::ClaimResumedFolder);
// false when there is none.
bool BCFindResumedFolder(BFileManager* files, const BString& name, uint64_t& id);
