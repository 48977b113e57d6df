/*
 * Carves every file type that has a signature in the loaded feature tables. The first AnalyzeHead
 * loads the tables, files one folder per type and builds the index. Then, for each sector not yet
 * claimed, it tries the two-byte bucket of the sector's first two noted bytes, then the one-byte
 * bucket of its first byte, then the signatures keyed on neither. The first plausible match
 * becomes a pending head through FileHead, and AddFile later files it with a size bounded by the
 * type's maximum.
 */
#include "bc_deep_common.h"

#include "bc_beep.h"

#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/BFileInfor.h"

#include <algorithm>

BDeepCommon::BDeepCommon(IBDevice* device, BFileManager* files)
    : BCPendingCarver(device, files), m_Table(new BCMakeFeature)
{
    CDeepFileSize::GetInstance();
}

BDeepCommon::~BDeepCommon()
{
    // m_Table is owned by this object; the constructor creates it.
    delete m_Table;
}

BList<BFileFeature*>* BDeepCommon::MakeFileFeature()
{
    // The user's signatures come first, so they win over shipped ones.
    m_Table->LoadText(BString(u"Data/UserFeature.txt"));
    m_Table->LoadText(BString(u"Data/Feature.txt"));
    m_Table->SetFileType(&GetExNameList());
    m_Features = m_Table->GetFeatureList();
    // With no features, or no file manager to hold folders, the index is not built here;
    // AnalyzeHead builds it on its first call instead.
    if (!m_Features || !m_FileManager)
        return m_Features;
    const bool merging = m_FileManager->IsResumeMerge();
    for (uint32_t i = 0; i < m_Features->Count(); ++i) {
        BFileFeature* f = m_Features->GetAt(i);
        // Each type gets a fresh folder index. When a resumed scan is being merged and already has
        // a folder for this extension, that folder's id is reused and no second folder is added.
        f->folderId = BCDeep::GetFileIndex();
        uint64_t existing = 0;
        if (merging && BCFindResumedFolder(m_FileManager, f->exName, existing)) {
            f->folderId = existing;
            continue;
        }
        BFileInfor* folder = BFileInfor::MakeFileInfor();
        folder->attributes = BFA_Directory;
        folder->id = f->folderId;
        folder->parentId = m_FileManager->GetRootID();
        folder->name = f->exName;
        m_FileManager->AddFile(folder, BCAFM_Add);
    }
    BuildFeatureIndex();
    return m_Features;
}

BList<BFileFeature*>* BDeepCommon::BuildFeatureIndex()
{
    // Every index structure is emptied first, so a second call rebuilds from m_Features instead of
    // adding each signature twice; m_Indexed is set even when there are no features.
    std::fill(m_TwoByteSlot.begin(), m_TwoByteSlot.end(), 0u);
    m_TwoByte.clear();
    for (auto& bucket : m_OneByte)
        bucket.Clear();
    m_Other.Clear();
    m_OtherFirst.clear();
    for (auto& wanted : m_OtherWanted)
        wanted.reset();
    m_OtherOffsets.clear();
    m_OtherPastHead = false;
    m_TwoByteUsed.reset();
    m_OneByteUsed.reset();
    m_Indexed = true;
    if (!m_Features)
        return nullptr;
    for (uint32_t i = 0; i < m_Features->Count(); ++i) {
        BFileFeature* f = m_Features->GetAt(i);
        // b0 and b1 take the value of the last HEAD pair at offsets 0 and 1; -1 means the
        // signature wants no byte there.
        int b0 = -1, b1 = -1;
        for (uint32_t p = 0; p < f->pairs.Count(); ++p) {
            const BFeaturePair& pair = f->pairs.GetAt(p);
            if (pair.kind != BFeaturePair::Head)
                continue;
            if (pair.offset == 0)
                b0 = pair.value;
            else if (pair.offset == 1)
                b1 = pair.value;
        }
        // Example: a signature wanting 0x12 at offset 0 and 0x34 at offset 1 has key 0x1234. If
        // that slot is 0, a new list is appended and the slot stores the new size, 1 for the first
        // list, so slot - 1 is the list's index.
        if (b0 >= 0 && b1 >= 0) {
            uint32_t& slot = m_TwoByteSlot[size_t((b0 << 8) | b1)];
            if (!slot) {
                m_TwoByte.emplace_back();
                slot = uint32_t(m_TwoByte.size());
            }
            m_TwoByte[slot - 1].Add(f);
            m_TwoByteUsed.set(size_t((b0 << 8) | b1));
        } else if (b0 >= 0) {
            m_OneByte[b0].Add(f);
            m_OneByteUsed.set(size_t(b0));
        } else {
            m_Other.Add(f);
            BFeaturePair first{BFeaturePair::Tail, 0, 0};
            for (uint32_t p = 0; p < f->pairs.Count() && first.kind != BFeaturePair::Head; ++p)
                first = f->pairs.GetAt(p);
            m_OtherFirst.push_back(first);
            if (first.kind != BFeaturePair::Head)
                continue;
            // A first byte past the noted head cannot be tested by the prefilter, so
            // m_OtherPastHead makes every sector pass it.
            if (first.offset >= BCAnalyzeBuffer::HeadBytes) {
                m_OtherPastHead = true;
                continue;
            }
            // Each offset enters m_OtherOffsets once, when its first wanted value is set.
            if (m_OtherWanted[first.offset].none())
                m_OtherOffsets.push_back(first.offset);
            m_OtherWanted[first.offset].set(first.value);
        }
    }
    return m_Features;
}

bool BDeepCommon::MatchFeature(BFileFeature* feature, const uint8_t* sector)
{
    return Match(feature, sector, sector);
}

bool BDeepCommon::Match(BFileFeature* feature, const uint8_t* head, const uint8_t* sector)
{
    // A signature passes only if each HEAD pair matches; one with no HEAD pair never matches.
    // Bytes within the noted head come from `head` and the rest from `sector`, and a pair past the
    // sector size fails the whole signature.
    bool any = false;
    for (uint32_t p = 0; p < feature->pairs.Count(); ++p) {
        const BFeaturePair& pair = feature->pairs.GetAt(p);
        if (pair.kind != BFeaturePair::Head)
            continue;
        if (pair.offset >= m_SectorSize)
            return false;
        const uint8_t byte = pair.offset < BCAnalyzeBuffer::HeadBytes ? head[pair.offset] : sector[pair.offset];
        if (byte != pair.value)
            return false;
        any = true;
    }
    return any;
}

BFileFeature* BDeepCommon::FirstMatch(BList<BFileFeature*>& list, const uint8_t* head, const uint8_t* sector,
                                      uint64_t start)
{
    // The first match in list order wins. The start < m_DeviceSize test keeps m_DeviceSize - start
    // from wrapping, and the span given to IsPlausibleHead is the smaller of the type's maximum
    // and the bytes left on the device.
    for (uint32_t i = 0; i < list.Count(); ++i) {
        BFileFeature* f = list.GetAt(i);
        // A signature of a few bytes is only taken where the frames it
        // begins hold together.
        if (Match(f, head, sector) && start < m_DeviceSize &&
            BCFileSizeRule::IsPlausibleHead(f->exName, m_Source, start, std::min<uint64_t>(f->max, m_DeviceSize - start)))
            return f;
    }
    return nullptr;
}

BFileFeature* BDeepCommon::FirstOtherMatch(const uint8_t* head, const uint8_t* sector, uint64_t start)
{
    // This is a prefilter. A sector passes if any recorded offset holds a wanted value, or always
    // when some first pair lies past the noted head. Example: if one signature wants 0x07 at
    // offset 3 and another wants 0x09 at offset 5, a sector is examined only when head[3] is 0x07
    // or head[5] is 0x09.
    bool wanted = m_OtherPastHead;
    for (uint32_t offset : m_OtherOffsets)
        wanted = wanted || m_OtherWanted[offset][head[offset]];
    if (!wanted)
        return nullptr;
    for (uint32_t i = 0; i < m_OtherFirst.size(); ++i) {
        const BFeaturePair& first = m_OtherFirst[i];
        // Only the first HEAD pair is compared before the full Match, so most candidates are
        // rejected with one byte compare.
        if (first.kind != BFeaturePair::Head || first.offset >= m_SectorSize)
            continue;
        const uint8_t byte = first.offset < BCAnalyzeBuffer::HeadBytes ? head[first.offset] : sector[first.offset];
        if (byte != first.value)
            continue;
        BFileFeature* f = m_Other.GetAt(i);
        if (Match(f, head, sector) && start < m_DeviceSize &&
            BCFileSizeRule::IsPlausibleHead(f->exName, m_Source, start, std::min<uint64_t>(f->max, m_DeviceSize - start)))
            return f;
    }
    return nullptr;
}

void BDeepCommon::AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    // m_Loaded is set before loading, so a load that yields no features is not retried for every
    // buffer.
    if (!m_Loaded) {
        m_Loaded = true;
        MakeFileFeature();
    }
    if (!m_Features)
        return;
    if (!m_Indexed)
        BuildFeatureIndex();
    LookAt(offset, buffer);
    auto* analyze = static_cast<BCAnalyzeBuffer*>(buffer);
    const uint8_t* map = analyze->GetScanMap();
    const uint8_t* noted = analyze->GetSectorHeads();
    const uint8_t* data = buffer->GetBuffer(0);
    const uint32_t count = buffer->GetSecterCount();
    const bool others = m_Other.Count() > 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (map[i])
            continue;
        // Bytes past the sector's noted head are read from the sector itself.
        const uint8_t* h = noted + uint64_t(i) * BCAnalyzeBuffer::HeadBytes;
        const uint8_t* d = data + uint64_t(i) * m_SectorSize;
        // k is the two-byte key of the sector's noted first bytes, in the same form
        // BuildFeatureIndex used for m_TwoByteSlot.
        const uint32_t k = (uint32_t(h[0]) << 8) | h[1];
        const uint64_t start = offset + uint64_t(i) * m_SectorSize;
        BFileFeature* f = nullptr;
        // Buckets are tried from most to least specific, and the first hit ends the search, so a
        // sector gets at most one head.
        if (m_TwoByteUsed[k])
            f = FirstMatch(m_TwoByte[m_TwoByteSlot[k] - 1], h, d, start);
        if (!f && m_OneByteUsed[h[0]])
            f = FirstMatch(m_OneByte[h[0]], h, d, start);
        if (!f && others)
            f = FirstOtherMatch(h, d, start);
        if (f)
            TryAppendHead(f, buffer, i, start, heads);
    }
}

bool BDeepCommon::TryAppendHead(BFileFeature* feature, BCIAnalyzeBuffer* buffer, uint32_t sector, uint64_t start,
                                BList<BCommonFileHead>& heads)
{
    if (!feature)
        return false;
    BCommonFileHead head;
    head.kind = 0;
    head.extension = feature->exName;
    head.folderId = feature->folderId;
    head.max = feature->max;
    head.min = feature->min;
    head.start = start;
    // The head claims one sector and runs the flush check; its kind is 0, where the JPEG, Word and
    // spreadsheet carvers use 2, 3 and 4.
    FileHead(buffer, sector, 1, head, heads, true);
    return true;
}

void BDeepCommon::AddFile(const BCommonFileHead& head, uint64_t end, bool exact)
{
    // The size runs from the head's start to `end`, bounded through BoundedSize by the type's
    // maximum.
    const uint64_t size = BoundedSize(head.start, end, head.max);
    BCAddCarvedFile(m_FileManager, m_SectorSize, head.folderId, head.extension, head.start, size);
}
