/*
 * Builds and owns a tree of BFileInfor records linked by parent, child and brother pointers; the
 * void* ids of the interface are the record pointers themselves. A scanner feeds records through
 * AddFile, which parks those whose folder is not in the tree yet, or AddFileFast, which hangs them
 * under "NoParentFolder" at once and notes the folder they want. At the end of a scan
 * ProcessNoParentFolder places the waiting records, or ClearNoParentList frees them. After
 * EnableResumeMerge, a file found again updates the record already held instead of being added
 * twice. Each record handed in is from then on linked, parked or freed by the manager.
 */
#include "BCFileManager.h"

#include "BCSelectFile.h"
#include "BCSerialize.h"
#include "BCTime.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t MaxNameLength = 1024;
// Progress is reported once every 256 items, at 0, 256, 512 and so on.
constexpr uint32_t ProgressStep = 256;

bool IsDir(BFileInfor* r)
{
    return BFileInfor::IsDirectory(r);
}

bool IsFile(BFileInfor* r)
{
    return BFileInfor::IsFile(r);
}

// r is `top` or lies below it.
bool IsWithin(BFileInfor* r, BFileInfor* top)
{
    // The walk goes up parent links, so r == top counts as within, and a record whose chain never
    // reaches top does not.
    for (; r; r = r->parent)
        if (r == top)
            return true;
    return false;
}

BFileInfor* Record(void* id)
{
    return static_cast<BFileInfor*>(id);
}

// The names of r's ancestors, root first, each followed by `separator`.
std::u16string AncestorPath(BFileInfor* r, char16_t separator)
{
    // The record's own name is left out: root "C:", folder "dir" and file "a.txt" give "C:/dir/"
    // with '/'.
    std::vector<BFileInfor*> chain;
    for (BFileInfor* a = r->parent; a; a = a->parent)
        chain.push_back(a);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path.append((*it)->name.Buffer(), (*it)->name.Length());
        path.push_back(separator);
    }
    return path;
}

BString ToBString(const std::u16string& text)
{
    return BString(text.c_str(), int(text.size()));
}

// Depth-first over r's sub-tree (r's own brothers excluded), without recursion:
// a hostile volume can nest folders deeper than the stack.
template <typename Visit>
void WalkSubtree(BFileInfor* r, Visit visit)
{
    if (!r)
        return;
    // Children are pushed first to last and so popped last to first: a folder is visited before
    // its children, and brothers in reverse order.
    std::vector<BFileInfor*> stack{r};
    while (!stack.empty()) {
        BFileInfor* cur = stack.back();
        stack.pop_back();
        // Children are pushed before the visit, which may free the record.
        for (BFileInfor* c = cur->child; c; c = c->brother)
            stack.push_back(c);
        visit(cur);
    }
}

} // namespace

BFileManager::BFileManager(IBDevice* device) : m_Device(device) {}

BFileManager::~BFileManager()
{
    // NoParentFolder hangs under the root and goes with it; parked records are outside the tree
    // and are freed on their own.
    FreeRecords(m_Root, false, false);
    m_Root = m_NoParent = nullptr;
    for (auto* node = m_ParkedFiles.Head(); node; node = node->next)
        FreeRecords(node->value, false, false);
    for (auto* node = m_ParkedFolders.Head(); node; node = node->next)
        FreeRecords(node->value, false, false);
}

// ---------------------------------------------------------------- interface

BString BFileManager::GetFullFileName(void* id)
{
    BFileInfor* r = Record(id);
    if (!r)
        return BString();
    // Always '/'-separated with the root's name first, as in "C:/dir/a.txt".
    std::u16string path = AncestorPath(r, u'/');
    path.append(r->name.Buffer(), r->name.Length());
    return ToBString(path);
}

BString BFileManager::GetShortFileName(void* id)
{
    return id ? Record(id)->name : BString();
}

BString BFileManager::GetShowPath(void* id, bool slash)
{
    if (!id)
        return BString();
    return ToBString(AncestorPath(Record(id), slash ? u'/' : u'\\'));
}

BString BFileManager::GetRecoveryPath(void* id, bool slash)
{
    if (!id)
        return BString();
    std::u16string path = AncestorPath(Record(id), slash ? u'/' : u'\\');
    // A drive-letter root such as "C:" cannot be a folder name.
    const size_t colon = path.find(u':');
    // Only the first colon goes, and not one at index 0: "C:\dir\" becomes "C\dir\".
    if (colon != std::u16string::npos && colon != 0)
        path.erase(colon, 1);
    return ToBString(path);
}

uint64_t BFileManager::GetFileSize(void* id)
{
    return id ? Record(id)->size : 0;
}

bool BFileManager::GetRoot(void*& id)
{
    InitTree();
    id = m_Root;
    return true;
}

bool BFileManager::GetParentID(void* id, void*& parent)
{
    if (!id)
        return false;
    parent = Record(id)->parent;
    return parent != nullptr;
}

bool BFileManager::GetChildID(void* id, void*& child)
{
    if (!id)
        return false;
    child = Record(id)->child;
    return child != nullptr;
}

bool BFileManager::GetBrotherID(void* id, void*& next)
{
    if (!id)
        return false;
    next = Record(id)->brother;
    return next != nullptr;
}

bool BFileManager::GetUITreeNodePointer(void* id, void*& node)
{
    if (!id)
        return false;
    node = Record(id)->uiNode;
    return node != nullptr;
}

bool BFileManager::SetUITreeNodePointer(void* id, void* node)
{
    if (!id)
        return false;
    Record(id)->uiNode = node;
    return true;
}

bool BFileManager::GetUITreeNodeState(void* id, BUITreeState& state)
{
    if (!id)
        return false;
    state = Record(id)->uiState;
    return true;
}

bool BFileManager::SetUITreeNodeState(void* id, BUITreeState state)
{
    if (!id)
        return false;
    Record(id)->uiState = state;
    // The selection is told of every state change, including the unchecked state each new record
    // gets.
    BCSelectFile::AndFileID(id, state);
    return true;
}

void BFileManager::ClearFile()
{
    // Parked records and their folder ids survive this; the fresh root and NoParentFolder bring
    // the record count back to 2.
    m_ResumeIndex.clear();
    m_ClaimedFolders.clear();
    m_Merge = false;
    m_IdIndex.clear();
    m_LastChild.clear();
    m_Provisional.clear();
    FreeRecords(m_Root, false, false);
    m_Root = m_NoParent = nullptr;
    InitTree();
}

IBDevice* BFileManager::GetDevice()
{
    return m_Device;
}

bool BFileManager::syGetFileAttributes(void* id, uint32_t& attributes)
{
    if (!id)
        return false;
    attributes = Record(id)->attributes;
    return true;
}

void BFileManager::SetFilter(void* id, bool filtered)
{
    if (id)
        Record(id)->filtered = filtered ? 1 : 0;
}

bool BFileManager::GetFilter(void* id)
{
    return id ? Record(id)->filtered != 0 : true;
}

bool BFileManager::GetFileTime(void* id, BString& time1, BString& time2)
{
    BFileInfor* r = Record(id);
    if (!r || (r->time1 == 0 && r->time2 == 0))
        return false;
    time1 = BCTime::GetTimeString(r->time1);
    time2 = BCTime::GetTimeString(r->time2);
    return true;
}

// ---------------------------------------------------------------- tree set-up

void BFileManager::SetCallback(BICallback* callback)
{
    m_Callback = callback;
}

uint64_t BFileManager::GetRootID()
{
    return m_RootId;
}

BFileInfor* BFileManager::MakeOwnFolder(const BString& name, uint64_t id, uint64_t parentId)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->name = name;
    r->id = id;
    r->parentId = parentId;
    r->attributes = BFA_Directory;
    r->owner = this;
    SetUITreeNodeState(r, BUTS_Unchecked);
    return r;
}

void BFileManager::InitTree()
{
    if (m_Root)
        return;
    // The root's parent id is all ones; its name is the device's show name, or empty without a
    // device.
    m_Root = MakeOwnFolder(m_Device ? m_Device->GetShowName() : BString(), m_RootId, ~uint64_t(0));
    RegisterFile(m_Root, true);
    m_RecordCount = 1;
    EnsureNoParentFolder();
}

BFileInfor* BFileManager::EnsureNoParentFolder()
{
    InitTree();
    if (!m_NoParent) {
        // Registered under the fixed NoParentFolderId, so a record whose parent id was set to it
        // finds this folder through Find like any other.
        m_NoParent = MakeOwnFolder(BString(u"NoParentFolder"), NoParentFolderId, m_Root->id);
        m_NoParent->parent = m_Root;
        AppendChild(m_Root, m_NoParent);
        ++m_RecordCount;
        RegisterFile(m_NoParent, true);
    }
    return m_NoParent;
}

void BFileManager::SetRootID(uint64_t id)
{
    m_RootId = id;
    InitTree();
    // Only the root's own entry changes: every other record keeps its id, so
    // the index stays complete without a walk of the tree.
    auto old = m_IdIndex.find(m_Root->id);
    if (old != m_IdIndex.end() && old->second == m_Root)
        m_IdIndex.erase(old);
    m_Root->id = id;
    m_IdIndex[id] = m_Root;
    // The lost-folder record follows the root's new id; the root's other children keep the
    // parentId they had.
    if (m_NoParent)
        m_NoParent->parentId = id;
    // Resume keys include parent ids, so the resume index is built again and claimed folders are
    // released.
    if (m_Merge)
        EnableResumeMerge();
}

// ---------------------------------------------------------------- indexes

BFileInfor* BFileManager::Find(uint64_t id)
{
    // Only registered records are found: parked records are not, nor files added by AddFileFast
    // until EnableResumeMerge enters them.
    auto it = m_IdIndex.find(id);
    return it == m_IdIndex.end() ? nullptr : it->second;
}

BFileInfor* BFileManager::FindIndexed(uint64_t id)
{
    return Find(id);
}

void BFileManager::RegisterFile(BFileInfor* r, bool withFiles)
{
    // With withFiles false, as from AddChildFast, only folders go into the id index.
    const bool file = IsFile(r);
    if (m_Merge && file) {
        // The first record with a key keeps it.
        const uint64_t key = ResumeKey(r, r->parentId);
        if (!FindResumed(key, r))
            m_ResumeIndex.emplace(key, r);
    }
    if (!file || withFiles)
        m_IdIndex.try_emplace(r->id, r);
}

void BFileManager::Unregister(BFileInfor* r)
{
    auto id = m_IdIndex.find(r->id);
    // The entry is removed only when it points at this record, so freeing a duplicate leaves the
    // indexed one in place.
    if (id != m_IdIndex.end() && id->second == r)
        m_IdIndex.erase(id);
    m_LastChild.erase(r);
    if (!m_ResumeIndex.empty() && IsFile(r)) {
        // Only one entry holding this record is erased; the key is worked out from the record's
        // current parentId, as it was when entered.
        auto [from, to] = m_ResumeIndex.equal_range(ResumeKey(r, r->parentId));
        for (auto it = from; it != to; ++it) {
            if (it->second == r) {
                m_ResumeIndex.erase(it);
                break;
            }
        }
    }
}

namespace {

// FNV-1a over the UTF-16 units of a resume key's text, fed piece by piece.
struct KeyHash {
    // The standard 64-bit FNV offset basis and prime; each UTF-16 unit is fed low byte then high
    // byte.
    uint64_t h = 0xcbf29ce484222325ULL;
    void Unit(char16_t c)
    {
        h = (h ^ uint8_t(c)) * 0x100000001b3ULL;
        h = (h ^ uint8_t(c >> 8)) * 0x100000001b3ULL;
    }
    void Number(uint64_t v)
    {
        char16_t digits[20];
        int n = 0;
        // Decimal digits are fed most significant first, so 81920 goes in as '8','1','9','2','0';
        // the do-while makes 0 feed a single '0'.
        do {
            digits[n++] = char16_t(u'0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            Unit(digits[--n]);
    }
};

char16_t LowerAscii(char16_t c)
{
    // Only A to Z are folded, so extensions match without regard to ASCII case alone.
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// From the last '.' on, the whole name without one.
uint32_t ExtensionStart(const BString& name)
{
    // "photo.JPG" gives 5, so ".JPG" is used; "README" gives 0.
    const int dot = name.LastIndexOf(u'.');
    return dot < 0 ? 0 : uint32_t(dot);
}

bool HasExtent(BFileInfor* r)
{
    return r->runList && r->runList->type == BRLT_Extent && r->runList->data;
}

// Where the name in a key begins: a file found again still has the leading
// '.' that the manager dropped when it first linked the file.
uint32_t KeyNameStart(const BString& name)
{
    return name[0] == u'.' ? 1 : 0;
}

bool SameKeyName(const BString& a, const BString& b)
{
    // ".a.txt" and "a.txt" compare equal, since both are compared from after any leading dot.
    const uint32_t sa = KeyNameStart(a), sb = KeyNameStart(b);
    if (a.Length() - sa != b.Length() - sb)
        return false;
    return std::memcmp(a.Buffer() + sa, b.Buffer() + sb, (a.Length() - sa) * sizeof(char16_t)) == 0;
}

} // namespace

// The key of a file found again on a resumed scan: on the carving device the
// start cluster and the extension ("81920:.jpg"), elsewhere id, folder id and
// name ("37:5:a.txt"). The index holds a hash of that text; a hit is then
// checked against the parts of the key that stay with a record.
uint64_t BFileManager::ResumeKey(BFileInfor* r, uint64_t parentId)
{
    // parentId is passed apart from the record so that a file can also be looked up under
    // NoParentFolderId.
    KeyHash key;
    if (m_DeepKeys && HasExtent(r)) {
        key.Number(r->runList->StartCluster());
        key.Unit(u':');
        for (uint32_t i = ExtensionStart(r->name); i < r->name.Length(); ++i)
            key.Unit(LowerAscii(r->name[i]));
        return key.h;
    }
    key.Number(r->id);
    key.Unit(u':');
    key.Number(parentId);
    key.Unit(u':');
    for (uint32_t i = KeyNameStart(r->name); i < r->name.Length(); ++i)
        key.Unit(r->name[i]);
    return key.h;
}

bool BFileManager::SameResumeKey(BFileInfor* a, BFileInfor* b)
{
    // The deep form needs an extent on both records; otherwise id and name are compared. The
    // parent id only steers the hash and is not compared here.
    if (m_DeepKeys && HasExtent(a) && HasExtent(b)) {
        if (a->runList->StartCluster() != b->runList->StartCluster())
            return false;
        const uint32_t ea = ExtensionStart(a->name), eb = ExtensionStart(b->name);
        if (a->name.Length() - ea != b->name.Length() - eb)
            return false;
        for (uint32_t i = 0; ea + i < a->name.Length(); ++i)
            if (LowerAscii(a->name[ea + i]) != LowerAscii(b->name[eb + i]))
                return false;
        return true;
    }
    return a->id == b->id && SameKeyName(a->name, b->name);
}

BFileInfor* BFileManager::FindResumed(uint64_t key, BFileInfor* r)
{
    // Records of one hash are tried in turn, so a collision between different keys is weeded out
    // by SameResumeKey.
    auto [from, to] = m_ResumeIndex.equal_range(key);
    for (auto it = from; it != to; ++it)
        if (SameResumeKey(it->second, r))
            return it->second;
    return nullptr;
}

// ---------------------------------------------------------------- adding

bool BFileManager::MergeResumedFile(BFileInfor* r)
{
    if (!m_Merge || !IsFile(r))
        return false;
    BFileInfor* x = FindResumed(ResumeKey(r, r->parentId), r);
    // A file that was put under "NoParentFolder" carries that folder's id in
    // its key; found again, it still names its own lost folder.
    if (!x && r->parentId != NoParentFolderId)
        x = FindResumed(ResumeKey(r, NoParentFolderId), r);
    // x == r means r itself is already indexed, which is no match.
    if (!x || x == r)
        return false;
    // The held record keeps its place, id, name and UI state; it takes the new size, times,
    // attributes and run list.
    x->size = r->size;
    x->time1 = r->time1;
    x->time2 = r->time2;
    x->attributes = r->attributes;
    BCRunList::FreeAllNode(x->runList);
    x->runList = r->runList;
    r->runList = nullptr;
    // r is freed here, so a true result tells the caller that the record is gone.
    BFileInfor::FreeFileInfor(r);
    Report(x);
    return true;
}

bool BFileManager::FilterFile(BFileInfor* r)
{
    const BString& name = r->name;
    // An empty name, ".", or a name of 1025 units is refused.
    if (name.IsEmpty() || name.Length() > MaxNameLength || (name.Length() == 1 && name[0] == u'.'))
        return true;
    if (name[0] == u'.' && r->size == 4096)
        return true;
    if (IsDir(r)) {
        // A folder must have size 0 and an id neither indexed nor parked, so a second folder with
        // one id is dropped.
        if (r->size != 0 || Find(r->id) || m_ParkedFolderIds.count(r->id))
            return true;
    } else {
        // A record that is neither file nor folder has no place in the tree.
        if (!IsFile(r) || r->size == 0 || !r->runList || r->size > MaxFileSize)
            return true;
        if (m_Callback && m_Callback->Filter(r))
            return true;
    }
    // A record that names itself as its own folder is refused.
    return r->id == r->parentId;
}

void BFileManager::AddFile(BFileInfor* r, BCAddFileMode mode)
{
    // Whatever path is taken, r is merged, freed, linked or parked here; the caller keeps no hold
    // on it.
    if (!r || MergeResumedFile(r))
        return;
    InitTree();
    r->owner = this;
    SetUITreeNodeState(r, BUTS_Unchecked);
    // A BString holds no NUL unit, so there is none to remove from the name.
    if (FilterFile(r)) {
        BFileInfor::FreeFileInfor(r);
        return;
    }
    // One leading dot is taken off after the checks: ".profile" becomes "profile", "..x" becomes
    // ".x".
    if (r->name[0] == u'.')
        r->name = r->name.Mid(1, unsigned(-1));

    // BCAFM_Replace overwrites a record of the same id and kind in place and BCAFM_KeepExisting
    // drops the newcomer; BCAFM_Add skips this id check and the same-file check below.
    if (mode == BCAFM_Replace || mode == BCAFM_KeepExisting) {
        BFileInfor* same = Find(r->id);
        // The manager's own folders, and a record of the other kind, are never
        // overwritten: a folder turned into a file would orphan its children.
        if (same && (same == m_Root || same == m_NoParent || IsDir(same) != IsDir(r)))
            same = nullptr;
        if (same && mode == BCAFM_Replace) {
            same->name = r->name;
            same->size = r->size;
            same->time1 = r->time1;
            same->time2 = r->time2;
            same->attributes = r->attributes;
            BCRunList::FreeAllNode(same->runList);
            same->runList = r->runList;
            r->runList = nullptr;
            BFileInfor::FreeFileInfor(r);
            return;
        }
        if (same) {
            BFileInfor::FreeFileInfor(r);
            return;
        }
    }
    AddToTree(r, mode != BCAFM_Add);
}

void BFileManager::AddToTree(BFileInfor* r, bool checkSame)
{
    BFileInfor* parent = Find(r->parentId);
    // A folder not indexed yet, or still parked, sends r to the parked lists to wait for the end
    // of the scan.
    if (!parent) {
        Park(r);
        return;
    }
    if (!IsDir(parent)) {
        // A file cannot hold r; with NoParentFolderId as its parent, r ends under "NoParentFolder"
        // when the parked records are placed.
        r->parentId = NoParentFolderId;
        Park(r);
        return;
    }
    if (checkSame) {
        if (BFileInfor* same = FindSameFile(parent, r)) {
            // A match keeps its record; only the newcomer's spelling of the name is taken.
            same->name = r->name;
            BFileInfor::FreeFileInfor(r);
            return;
        }
    }
    AddChild(parent, r);
    if (IsFile(r))
        Report(r);
}

BFileInfor* BFileManager::FindSameFile(BFileInfor* parent, BFileInfor* r)
{
    // Only files with an extent are matched: same size, same start cluster and names equal without
    // regard to case.
    if (r->size == 0 || !r->runList || r->runList->type != BRLT_Extent || !r->runList->data)
        return nullptr;
    for (BFileInfor* c = parent->child; c; c = c->brother) {
        if (c->size != r->size || !c->runList || c->runList->type != BRLT_Extent || !c->runList->data)
            continue;
        if (c->name.ICmp(r->name) == 0 && c->runList->StartCluster() == r->runList->StartCluster())
            return c;
    }
    return nullptr;
}

void BFileManager::Park(BFileInfor* r)
{
    if (IsDir(r)) {
        m_ParkedFolders.Add(r);
        // The folder id is noted so FilterFile refuses another folder with that id while this one
        // waits.
        m_ParkedFolderIds.try_emplace(r->id, r);
    } else if (IsFile(r)) {
        m_ParkedFiles.Add(r);
    } else {
        BFileInfor::FreeFileInfor(r);
    }
}

BFileInfor* BFileManager::LastChildOf(BFileInfor* parent)
{
    // A cached tail is trusted; without one the brother chain is walked once.
    auto it = m_LastChild.find(parent);
    if (it != m_LastChild.end())
        return it->second;
    BFileInfor* last = parent->child;
    while (last && last->brother)
        last = last->brother;
    return last;
}

void BFileManager::AppendChild(BFileInfor* parent, BFileInfor* r)
{
    r->brother = nullptr;
    if (!parent->child)
        parent->child = r;
    else
        LastChildOf(parent)->brother = r;
    // Keeps the tail cache current, so the next append to this folder needs no walk.
    m_LastChild[parent] = r;
}

void BFileManager::AddChild(BFileInfor* parent, BFileInfor* r)
{
    r->parent = parent;
    r->parentId = parent->id;
    if (IsDir(r) && parent->child) {
        // Folders go in front, the newest first; the last child stays. An
        // unrecorded last child is found once, so that later appends keep the
        // whole chain.
        if (!m_LastChild.count(parent))
            m_LastChild[parent] = LastChildOf(parent);
        // With children [f1, a.txt], adding folder d gives [d, f1, a.txt], and the cached tail
        // stays a.txt.
        r->brother = parent->child;
        parent->child = r;
    } else {
        AppendChild(parent, r);
    }
    ++m_RecordCount;
    RegisterFile(r, true);
}

void BFileManager::AddChildFast(BFileInfor* parent, BFileInfor* r)
{
    r->parent = parent;
    r->parentId = parent->id;
    AppendChild(parent, r);
    ++m_RecordCount;
    RegisterFile(r, false);
}

void BFileManager::ReserveFastNodes(uint64_t n)
{
    if (n == 0)
        return;
    // n = 800000 reserves room for 101024 more ids and 51024 more tails.
    m_IdIndex.reserve(m_IdIndex.size() + n / 8 + 1024);
    m_LastChild.reserve(m_LastChild.size() + n / 16 + 1024);
}

void BFileManager::AddFileFast(BFileInfor* r)
{
    if (!r || MergeResumedFile(r))
        return;
    InitTree();
    r->owner = this;
    SetUITreeNodeState(r, BUTS_Unchecked);
    // Fewer checks than FilterFile: no name-length, dot, parked-id or callback test.
    bool refused = r->name.IsEmpty() || r->id == r->parentId;
    if (!refused) {
        if (IsDir(r))
            refused = r->size != 0 || m_IdIndex.count(r->id);
        else if (IsFile(r))
            refused = r->size < 1 || r->size > MaxFileSize || !r->runList;
        else
            refused = true;
    }
    if (refused) {
        BFileInfor::FreeFileInfor(r);
        return;
    }
    // Made before the parent lookup so that a record with no folder has somewhere to go at once.
    BFileInfor* noParent = EnsureNoParentFolder();
    BFileInfor* parent = Find(r->parentId);
    if (!parent) {
        // The wanted folder id is kept apart, because AddChildFast overwrites parentId with
        // NoParentFolderId.
        m_Provisional.emplace_back(r, r->parentId);
        parent = noParent;
    } else if (!IsDir(parent)) {
        r->parentId = NoParentFolderId;
        parent = noParent;
    }
    AddChildFast(parent, r);
    if (IsFile(r))
        Report(r);
}

// ---------------------------------------------------------------- end of a scan

bool BFileManager::IsAttached(BFileInfor* r)
{
    while (r && r != m_Root)
        r = r->parent;
    return r != nullptr;
}

// The folder `r` may be linked under: the indexed record of `parentId` when it
// is a folder already in the tree (never one of r's own descendants).
BFileInfor* BFileManager::PlacedParent(uint64_t parentId, BFileInfor* r)
{
    BFileInfor* parent = Find(parentId);
    // The id of a folder that is itself still parked gives null, as does the record's own id.
    if (!parent || parent == r || !IsDir(parent) || !IsAttached(parent))
        return nullptr;
    return parent;
}

void BFileManager::PlaceParkedFolders(std::vector<BFileInfor*>& folders, uint64_t total)
{
    // A parked folder whose own folder is parked too waits for it, wherever
    // that one stands in the list; a cycle of lost folders ends under
    // "NoParentFolder".
    enum : uint8_t { Waiting, Visiting, Placed };
    std::unordered_map<uint64_t, BFileInfor*> byId;
    std::unordered_map<BFileInfor*, uint8_t> state;
    byId.reserve(folders.size());
    state.reserve(folders.size());
    for (BFileInfor* f : folders) {
        byId.try_emplace(f->id, f);
        state.try_emplace(f, Waiting);
    }
    std::vector<BFileInfor*> chain;
    for (size_t j = 0; j < folders.size(); ++j) {
        if (j % ProgressStep == 0)
            Progress(j, total, BCPH_OrganisingFolders);
        chain.clear();
        // Climbs from folders[j] through parked folders still waiting; the chain ends at an id
        // outside the list, a folder already placed, or one already on this chain.
        for (BFileInfor* f = folders[j]; f && state[f] == Waiting;) {
            state[f] = Visiting;
            chain.push_back(f);
            auto up = byId.find(f->parentId);
            f = up == byId.end() ? nullptr : up->second;
        }
        // Placed topmost first, so each parent is indexed and attached before its child: for A
        // (parent 3) and B (id 3, parent the root), the chain is [A, B], B goes under the root,
        // then A under B.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            BFileInfor* f = *it;
            BFileInfor* parent = PlacedParent(f->parentId, f);
            // In a cycle X -> Y -> X the chain is [X, Y]; Y finds X not yet placed and goes under
            // NoParentFolder, then X goes under Y.
            AddChild(parent ? parent : EnsureNoParentFolder(), f);
            state[f] = Placed;
        }
    }
}

void BFileManager::RehomeProvisional()
{
    if (m_Provisional.empty() || !m_NoParent)
        return;
    std::unordered_map<BFileInfor*, uint64_t> wanted(m_Provisional.begin(), m_Provisional.end());
    m_Provisional.clear();
    // One pass over "NoParentFolder"'s children: those whose folder is known
    // now move there, the rest keep their order.
    BFileInfor* kept = nullptr;
    BFileInfor* keptLast = nullptr;
    std::vector<std::pair<BFileInfor*, BFileInfor*>> moves;
    // The kept children are relinked in their old order; the moves wait until the pass is over, so
    // the chain being walked is not changed under it.
    for (BFileInfor* c = m_NoParent->child; c;) {
        BFileInfor* next = c->brother;
        auto it = wanted.find(c);
        BFileInfor* parent = nullptr;
        if (it != wanted.end()) {
            parent = Find(it->second);
            // Never under itself or its own sub-tree, nor a detached folder.
            if (parent && (!IsDir(parent) || IsWithin(parent, c) || !IsAttached(parent)))
                parent = nullptr;
        }
        if (parent) {
            moves.emplace_back(c, parent);
        } else {
            c->brother = nullptr;
            if (keptLast)
                keptLast->brother = c;
            else
                kept = c;
            keptLast = c;
        }
        c = next;
    }
    m_NoParent->child = kept;
    // The tail cache must match the rebuilt chain, or the next AppendChild would link after a
    // record that moved away.
    if (keptLast)
        m_LastChild[m_NoParent] = keptLast;
    else
        m_LastChild.erase(m_NoParent);
    for (auto& [record, parent] : moves) {
        record->parent = parent;
        record->parentId = parent->id;
        AppendChild(parent, record);
    }
}

void BFileManager::ProcessNoParentFolder()
{
    EnsureNoParentFolder();
    const uint64_t folderCount = m_ParkedFolders.Count();
    const uint64_t total = folderCount + m_ParkedFiles.Count();
    Progress(0, total, BCPH_OrganisingFolders);
    std::vector<BFileInfor*> folders, files;
    folders.reserve(m_ParkedFolders.Count());
    files.reserve(m_ParkedFiles.Count());
    for (auto* node = m_ParkedFolders.Head(); node; node = node->next)
        folders.push_back(node->value);
    for (auto* node = m_ParkedFiles.Head(); node; node = node->next)
        files.push_back(node->value);
    // The lists are emptied before placement: the records now belong to the tree, and
    // m_ParkedFolderIds no longer blocks their ids.
    m_ParkedFolders.Clear();
    m_ParkedFiles.Clear();
    m_ParkedFolderIds.clear();

    // Folders first, so that provisional records and parked files can find folders that arrived
    // late.
    PlaceParkedFolders(folders, total);
    RehomeProvisional();
    for (size_t j = 0; j < files.size(); ++j) {
        if ((folderCount + j) % ProgressStep == 0)
            Progress(folderCount + j, total, BCPH_OrganisingFolders);
        BFileInfor* f = files[j];
        BFileInfor* parent = PlacedParent(f->parentId, f);
        // A file whose folder never came, or came as a file, goes under NoParentFolder.
        AddChild(parent ? parent : m_NoParent, f);
        Report(f);
    }
    Progress(total, total, BCPH_OrganisingFolders);
}

void BFileManager::ClearNoParentList()
{
    const uint64_t total = uint64_t(m_ParkedFolders.Count()) + m_ParkedFiles.Count();
    Progress(0, total, BCPH_DiscardingOrphans);
    // The bulk path's records are already in the tree; they still move to a
    // folder that arrived after them.
    RehomeProvisional();
    // Freed with unregister on, because EnableResumeMerge may have entered parked files in the
    // resume index.
    for (auto* node = m_ParkedFiles.Head(); node; node = node->next)
        FreeRecords(node->value, false, true);
    for (auto* node = m_ParkedFolders.Head(); node; node = node->next)
        FreeRecords(node->value, false, true);
    m_ParkedFiles.Clear();
    m_ParkedFolders.Clear();
    m_ParkedFolderIds.clear();
    Progress(total, total, BCPH_DiscardingOrphans);
}

bool BFileManager::ClaimResumedFolder(const BString& name, uint64_t& id)
{
    if (!m_Merge || !m_Root)
        return false;
    // A carving pass makes a folder for every scanned type, several of them
    // of one name in different letter case ("jpg", "JPG") and some of one
    // name twice. Ids grow as the folders are made, so the lowest id not yet
    // taken is the one the earlier pass made at this point.
    BFileInfor* found = nullptr;
    // With root folders "jpg" (id 40), "jpg" (id 12) and "JPG" (id 20), the first claim of "jpg"
    // gets 12, the second 40, and a third fails.
    for (BFileInfor* c = m_Root->child; c; c = c->brother) {
        if (IsDir(c) && c != m_NoParent && c->name.Cmp(name) == 0 && !m_ClaimedFolders.count(c) &&
            (!found || c->id < found->id))
            found = c;
    }
    if (!found)
        return false;
    m_ClaimedFolders.insert(found);
    id = found->id;
    return true;
}

void BFileManager::EnableResumeMerge()
{
    m_Merge = true;
    m_ClaimedFolders.clear();
    // Carved files are known by where they start: their ids are new on every
    // pass. Decided once, for the keys entered now and those asked later.
    m_DeepKeys = m_Device && m_Device->GetShowName().ICmp(BString(u"Deep")) == 0;
    m_ResumeIndex.clear();
    m_ResumeIndex.reserve(m_RecordCount + m_ParkedFiles.Count() + m_ParkedFolders.Count());
    // With files on, RegisterFile also puts bulk-added files into the id index wherever their id
    // is free.
    auto enter = [this](BFileInfor* r) { RegisterFile(r, true); };
    // Entries are made parked files first, then parked folders, then the tree, and the first
    // record of a key keeps it.
    for (uint32_t i = m_ParkedFiles.Count(); i-- > 0;)
        WalkSubtree(m_ParkedFiles.GetAt(i), enter);
    for (uint32_t i = m_ParkedFolders.Count(); i-- > 0;)
        WalkSubtree(m_ParkedFolders.GetAt(i), enter);
    WalkSubtree(m_Root, enter);
}

// ---------------------------------------------------------------- freeing

void BFileManager::FreeRecords(BFileInfor* top, bool withBrothers, bool unregister)
{
    if (!top)
        return;
    // All records are gathered before any is freed, so the selection can forget their ids first.
    std::vector<BFileInfor*> doomed;
    WalkSubtree(top, [&](BFileInfor* r) { doomed.push_back(r); });
    // withBrothers takes in every later brother of top and their sub-trees, not earlier ones.
    for (BFileInfor* b = withBrothers ? top->brother : nullptr; b; b = b->brother)
        WalkSubtree(b, [&](BFileInfor* r) { doomed.push_back(r); });
    if (!BCSelectFile::IsEmpty()) {
        std::vector<void*> ids(doomed.begin(), doomed.end());
        std::sort(ids.begin(), ids.end());
        BCSelectFile::ForgetFileIDs(ids);
    }
    // Links to top from its parent, a brother or the manager's own fields are not cleared here;
    // callers reset those.
    for (BFileInfor* r : doomed) {
        if (unregister)
            Unregister(r);
        BFileInfor::FreeFileInfor(r);
    }
}

// ---------------------------------------------------------------- reports

void BFileManager::Report(BFileInfor* r)
{
    if (m_Callback && IsFile(r))
        m_Callback->Callback(m_Device, BCT_FileAdded, r);
}

void BFileManager::Progress(uint64_t done, uint64_t total, uint32_t phase)
{
    if (!m_Callback)
        return;
    // The record lives on the stack and is valid only during the callback.
    BCProgress record{done, total, phase};
    m_Callback->Callback(m_Device, BCT_Progress, &record);
}

// ---------------------------------------------------------------- unreached helpers

void BFileManager::SetNodeState(BFileInfor* r, BUITreeState state)
{
    // Down the chain of first children: the first file met takes the state and
    // ends the chain; the brothers of every folder on it are set and entered.
    std::vector<BFileInfor*> chains{r};
    while (!chains.empty()) {
        BFileInfor* cur = chains.back();
        chains.pop_back();
        for (; cur; cur = cur->child) {
            if (IsFile(cur)) {
                cur->uiState = state;
                break;
            }
            // When r is a folder, r's own later brothers are set as well.
            for (BFileInfor* b = cur->brother; b; b = b->brother) {
                if (IsFile(b))
                    b->uiState = state;
                else if (b->child)
                    chains.push_back(b->child);
            }
        }
    }
}

void BFileManager::SetPareNodeState(BFileInfor* r)
{
    // Each ancestor is recomputed from its children: any Partly, or Checked mixed with Unchecked,
    // gives Partly; Checked alone gives Checked; else Unchecked. The climb stops at the first
    // ancestor that does not change.
    for (BFileInfor* a = r ? r->parent : nullptr; a; a = a->parent) {
        bool any0 = false, any1 = false, any2 = false;
        for (BFileInfor* c = a->child; c; c = c->brother) {
            any0 |= c->uiState == BUTS_Unchecked;
            any1 |= c->uiState == BUTS_Partly;
            any2 |= c->uiState == BUTS_Checked;
        }
        BUITreeState state = BUTS_Unchecked;
        if (any1 || (any0 && any2))
            state = BUTS_Partly;
        else if (any2)
            state = BUTS_Checked;
        if (state == a->uiState)
            return;
        a->uiState = state;
    }
}

bool BFileManager::CheckFile(BFileInfor* r)
{
    if (!r || !r->runList || !m_Device)
        return false;
    const uint64_t cluster = m_Device->GetClusterSize();
    if (cluster == 0)
        return false;
    if (r->runList->type == BRLT_Resident)
        return true;
    if (r->runList->type != BRLT_Extent || !r->runList->data)
        return false;
    uint64_t clusters, end, onDevice;
    // With start 100, 8 clusters of 4096 bytes and the first cluster at 1048576, 108 × 4096 +
    // 1048576 = 1490944 must not exceed the device size; any overflow fails. Only the first run
    // node is checked.
    if (__builtin_add_overflow(r->runList->StartCluster(), r->runList->ClusterCount(), &clusters) ||
        __builtin_mul_overflow(clusters, cluster, &end) ||
        __builtin_add_overflow(end, m_Device->GetFirstClusterOffset(), &onDevice))
        return false;
    return onDevice <= m_Device->GetSize();
}

void BFileManager::Traversal(BFileInfor* r, bool report)
{
    // Reports every file of r's sub-tree, r's brothers excluded; with report false it only walks.
    WalkSubtree(r, [&](BFileInfor* f) {
        if (report)
            Report(f);
    });
}

// ---------------------------------------------------------------- snapshot seam

void BFileManager::ResetForLoad()
{
    // Parked lists, the callback and m_RootId are kept; no root is built, since the loader
    // supplies it through AppendLoaded.
    FreeRecords(m_Root, false, false);
    m_Root = m_NoParent = nullptr;
    m_IdIndex.clear();
    m_LastChild.clear();
    m_ResumeIndex.clear();
    m_ClaimedFolders.clear();
    m_Provisional.clear();
    m_RecordCount = 0;
}

bool BFileManager::AppendLoaded(BFileInfor* parent, BFileInfor* r)
{
    if (!r)
        return false;
    // The first record without a parent becomes the root; any later one is refused.
    if (!parent) {
        if (m_Root)
            return false;
        m_Root = r;
        r->parent = r->brother = nullptr;
    } else {
        // parentId and the record count are not touched here; FinishLoad sets the count.
        if (!IsDir(parent) || parent->owner != this)
            return false;
        r->parent = parent;
        AppendChild(parent, r);
    }
    r->owner = this;
    m_IdIndex.try_emplace(r->id, r);
    return true;
}

bool BFileManager::FinishLoad(BFileInfor* noParentFolder, uint64_t recordCount)
{
    if (!m_Root || !IsDir(m_Root))
        return false;
    m_RootId = m_Root->id;
    // The lost-folder record is whatever the loader names and may be null; EnsureNoParentFolder
    // then makes one when it is needed.
    m_NoParent = noParentFolder;
    m_RecordCount = recordCount;
    return true;
}

// ---------------------------------------------------------------- legacy serializer

namespace {

constexpr uint8_t RunEnd = 239;

void SaveOneInfor(BCSerialize* s, BFileInfor* r)
{
    // Fields are copied as raw native bytes in this order: name, size, id, parent id, attributes
    // (4 bytes), then the two times.
    s->AppendString(r->name);
    s->Append(&r->size, 8);
    s->Append(&r->id, 8);
    s->Append(&r->parentId, 8);
    s->Append(&r->attributes, 4);
    s->Append(&r->time1, 8);
    s->Append(&r->time2, 8);
    // A node without data ends the runs; an extent writes its type and 16 bytes, and a resident
    // node writes its type, length and data and ends the runs; other types are skipped.
    for (BCRunList* node = r->runList; node && node->data; node = node->next) {
        uint8_t type = node->type;
        if (type == BRLT_Extent) {
            s->Append(&type, 1);
            s->Append(node->data, 16);
        } else if (type == BRLT_Resident) {
            uint16_t length = node->ResidentLength();
            s->Append(&type, 1);
            s->Append(&length, 2);
            // The node's first two bytes hold the length, as Load builds them, so the data starts
            // at offset 2.
            s->Append(node->data + 2, length);
            break;
        }
    }
    uint8_t end = RunEnd;
    s->Append(&end, 1);
}

} // namespace

bool BFileManager::Save(BCSerialize* stream)
{
    if (!stream)
        return false;
    InitTree();
    bool last = stream->BeginSave(BSN_FileManager);
    stream->Append(&m_RootId, 8);
    stream->Append(&m_RecordCount, 8);
    stream->EndSave();
    // A record, then each brother followed by that brother's sub-tree, then
    // the record's own sub-tree; iterative, for deep trees.
    std::vector<std::pair<BFileInfor*, bool>> work{{m_Root, true}};
    while (!work.empty()) {
        auto [r, withBrothers] = work.back();
        work.pop_back();
        std::vector<std::pair<BFileInfor*, bool>> next;
        last = stream->BeginSave(BSN_FileRecord);
        SaveOneInfor(stream, r);
        stream->EndSave();
        if (withBrothers) {
            for (BFileInfor* b = r->brother; b; b = b->brother) {
                next.emplace_back(b, false);
                if (b->child)
                    next.emplace_back(b->child, true);
            }
        }
        if (r->child)
            next.emplace_back(r->child, true);
        // Pushed reversed so they pop in order: for root R with children [A, B] and A holding a1,
        // the order is R, A, B, a1, so parents always precede children, which Load needs.
        work.insert(work.end(), next.rbegin(), next.rend());
    }
    last = stream->BeginSave(BSN_FileManagerEnd);
    stream->EndSave();
    return last;
}

bool BFileManager::Load(BCSerialize* stream)
{
    if (!stream)
        return false;
    BSerializeNode node{};
    uint64_t rootId = ~uint64_t(0), total = 0;
    if (!stream->BeginLoad(BSN_FileManager, &node))
        return false;
    stream->Get(&rootId, 8);
    stream->Get(&total, 8);
    stream->EndLoad();
    // SetRootID builds the root with the saved id; the saved root record then duplicates it and
    // FilterFile drops it, as it drops the saved NoParentFolder.
    SetRootID(rootId);
    while (stream->BeginLoad(BSN_FileRecord, &node)) {
        if (m_Callback && m_Callback->IsStop())
            return false;
        const uint64_t before = stream->pos();
        BFileInfor* r = BFileInfor::MakeFileInfor();
        stream->GetString(r->name);
        stream->Get(&r->size, 8);
        stream->Get(&r->id, 8);
        stream->Get(&r->parentId, 8);
        stream->Get(&r->attributes, 4);
        stream->Get(&r->time1, 8);
        stream->Get(&r->time2, 8);
        BCRunList** tail = &r->runList;
        bool good = true;
        for (;;) {
            const uint64_t at = stream->pos();
            uint8_t type = RunEnd;
            stream->Get(&type, 1);
            if (type == RunEnd)
                break;
            uint16_t length = 0;
            if (type == BRLT_Resident)
                stream->Get(&length, 2);
            // An unknown node, or resident data too long for its node, drops
            // the record.
            if ((type != BRLT_Extent && type != BRLT_Resident) || length > 0xFFFF - 2) {
                // Back to the type byte, so the stream stands where the unreadable node began.
                stream->seek((long long)at);
                good = false;
                break;
            }
            BCRunList* run;
            if (type == BRLT_Extent) {
                run = BCRunList::MakeRunList(BRLT_Extent, 16);
                stream->Get(run->data, 16);
            } else {
                // length + 2 stays within uint16_t: 65533 gives a 65535-byte node, and 65534 was
                // refused above.
                run = BCRunList::MakeRunList(BRLT_Resident, uint16_t(length + 2));
                std::memcpy(run->data, &length, 2);
                stream->Get(run->data + 2, length);
            }
            *tail = run;
            tail = &run->next;
        }
        const bool moved = stream->pos() != before;
        if (!good || !moved) {
            BFileInfor::FreeFileInfor(r);
            stream->EndLoad();
            // A stream that does not move would never reach its end node.
            if (!moved)
                return false;
            continue;
        }
        // Through the normal path, so loaded records are filtered, merged and parked like scanned
        // ones.
        AddFile(r, BCAFM_Add);
        stream->EndLoad();
        // m_RecordCount counts records linked in the tree, the manager's two folders included, so
        // it lags the records read when some are dropped or parked.
        Progress(m_RecordCount, total, BCPH_Scanning);
    }
    return stream->BeginLoad(BSN_FileManagerEnd, &node) && stream->EndLoad();
}
