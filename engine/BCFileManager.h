#pragma once

// The store of everything the scanners found on one device: a folder tree of
// BFileInfor records under a root named after the device, with the records
// whose folder has not been seen yet parked until the scan ends.

#include "BCInterface.h"
#include "BCString.h"
#include "BCTypes.h"
#include "BFileInfor.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class BCSerialize;

class BFileManager final : public IBFileManager {
public:
    // Ids of the manager's own records.
    static constexpr uint64_t NoParentFolderId = ~uint64_t(1);
    // The largest file the manager accepts: 16 GiB.
    static constexpr uint64_t MaxFileSize = 0x400000000ULL;

    explicit BFileManager(IBDevice* device);
    ~BFileManager();
    BFileManager(const BFileManager&) = delete;
    BFileManager& operator=(const BFileManager&) = delete;

    // IBFileManager, in slot order.
    BString GetFullFileName(void* id) override;
    BString GetShortFileName(void* id) override;
    BString GetShowPath(void* id, bool slash) override;
    BString GetRecoveryPath(void* id, bool slash) override;
    uint64_t GetFileSize(void* id) override;
    bool ReadFile(void* id, uint64_t offset, uint8_t* buffer, uint32_t length) override;
    bool GetRoot(void*& id) override;
    bool GetParentID(void* id, void*& parent) override;
    bool GetChildID(void* id, void*& child) override;
    bool GetBrotherID(void* id, void*& next) override;
    bool GetUITreeNodePointer(void* id, void*& node) override;
    bool SetUITreeNodePointer(void* id, void* node) override;
    bool GetUITreeNodeState(void* id, BUITreeState& state) override;
    bool SetUITreeNodeState(void* id, BUITreeState state) override;
    void ClearFile() override;
    IBDevice* GetDevice() override;
    bool syGetFileAttributes(void* id, uint32_t& attributes) override;
    void SetFilter(void* id, bool filtered) override;
    bool GetFilter(void* id) override;
    bool GetFileTime(void* id, BString& time1, BString& time2) override;

    // Used by the scanners.
    void SetCallback(BICallback* callback);
    void SetRootID(uint64_t id);
    uint64_t GetRootID();
    void InitTree();
    // The record belongs to the manager from the call on, also when refused.
    void AddFile(BFileInfor* r, BCAddFileMode mode);
    void ReserveFastNodes(uint64_t n);
    void AddFileFast(BFileInfor* r);
    void ProcessNoParentFolder();
    void ClearNoParentList();
    void EnableResumeMerge();
    // Whether records found again are merged into those of an earlier scan.
    bool IsResumeMerge() const { return m_Merge; }
    // In resume-merge mode: the folder directly under the root that an earlier
    // pass made for `name` (same letter case), each handed out once per pass
    // and in the order the earlier pass made them. False when none is left.
    bool ClaimResumedFolder(const BString& name, uint64_t& id);

    // The legacy serializer path.
    bool Save(BCSerialize* stream);
    bool Load(BCSerialize* stream);

    // Present for tree views; nothing in the engine calls them.
    void SetNodeState(BFileInfor* r, BUITreeState state);
    void SetPareNodeState(BFileInfor* r);
    bool CheckFile(BFileInfor* r);
    BFileInfor* FindIndexed(uint64_t id);
    void Traversal(BFileInfor* r, bool report);

    // What the engine snapshot reads and how it rebuilds a manager.
    BFileInfor* GetNoParentFolder() const { return m_NoParent; }
    const BList<BFileInfor*>& GetParkedFolders() const { return m_ParkedFolders; }
    const BList<BFileInfor*>& GetParkedFiles() const { return m_ParkedFiles; }
    uint64_t GetRecordCount() const { return m_RecordCount; }
    // Frees the tree and empties the indexes: no root afterwards.
    void ResetForLoad();
    // A null parent makes `r` the root (once); otherwise `r` is appended as the
    // last child of `parent`, which must be a folder of this manager. False
    // (and `r` not taken) when refused.
    bool AppendLoaded(BFileInfor* parent, BFileInfor* r);
    // After the last record: the root must be a folder. `noParentFolder` may be
    // null; the manager then makes one when it first needs it.
    bool FinishLoad(BFileInfor* noParentFolder, uint64_t recordCount);

private:
    BFileInfor* Find(uint64_t id);
    bool FilterFile(BFileInfor* r);
    bool MergeResumedFile(BFileInfor* r);
    uint64_t ResumeKey(BFileInfor* r, uint64_t parentId);
    bool SameResumeKey(BFileInfor* a, BFileInfor* b);
    BFileInfor* FindResumed(uint64_t key, BFileInfor* r);
    void AddToTree(BFileInfor* r, bool checkSame);
    BFileInfor* FindSameFile(BFileInfor* parent, BFileInfor* r);
    void Park(BFileInfor* r);
    void AddChild(BFileInfor* parent, BFileInfor* r);
    void AddChildFast(BFileInfor* parent, BFileInfor* r);
    void AppendChild(BFileInfor* parent, BFileInfor* r);
    BFileInfor* LastChildOf(BFileInfor* parent);
    void RegisterFile(BFileInfor* r, bool withFiles);
    void Unregister(BFileInfor* r);
    void Report(BFileInfor* r);
    void Progress(uint64_t done, uint64_t total, uint32_t phase);
    BFileInfor* EnsureNoParentFolder();
    BFileInfor* MakeOwnFolder(const BString& name, uint64_t id, uint64_t parentId);
    bool IsAttached(BFileInfor* r);
    BFileInfor* PlacedParent(uint64_t parentId, BFileInfor* r);
    void PlaceParkedFolders(std::vector<BFileInfor*>& folders, uint64_t total);
    void RehomeProvisional();
    void FreeRecords(BFileInfor* top, bool withBrothers, bool unregister);

    IBDevice* m_Device;
    BICallback* m_Callback = nullptr;
    bool m_Merge = false;
    // Resume keys of the carving device ("Deep"): start cluster and extension.
    bool m_DeepKeys = false;
    BFileInfor* m_Root = nullptr;
    BFileInfor* m_NoParent = nullptr;
    uint64_t m_RootId = ~uint64_t(0);
    uint64_t m_RecordCount = 0;
    // Authoritative: every lookup by id goes here, never through a tree walk.
    std::unordered_map<uint64_t, BFileInfor*> m_IdIndex;
    std::unordered_map<BFileInfor*, BFileInfor*> m_LastChild;
    // Hash of a resume key (see ResumeKey) -> record.
    std::unordered_multimap<uint64_t, BFileInfor*> m_ResumeIndex;
    // Folders of an earlier pass that this pass has taken up again.
    std::unordered_set<const BFileInfor*> m_ClaimedFolders;
    BList<BFileInfor*> m_ParkedFolders;
    BList<BFileInfor*> m_ParkedFiles;
    // Ids of the parked folders, for the duplicate-folder rule.
    std::unordered_map<uint64_t, BFileInfor*> m_ParkedFolderIds;
    // Records the bulk path put under "NoParentFolder" because their folder
    // had not arrived yet, with the folder id they asked for: moved to that
    // folder when the scan ends if it came later.
    std::vector<std::pair<BFileInfor*, uint64_t>> m_Provisional;
};
