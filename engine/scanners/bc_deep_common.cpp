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
    delete m_Table;
}

BList<BFileFeature*>* BDeepCommon::MakeFileFeature()
{
    // The user's signatures come first, so they win over shipped ones.
    m_Table->LoadText(BString(u"Data/UserFeature.txt"));
    m_Table->LoadText(BString(u"Data/Feature.txt"));
    m_Table->SetFileType(&GetExNameList());
    m_Features = m_Table->GetFeatureList();
    if (!m_Features || !m_FileManager)
        return m_Features;
    const bool merging = m_FileManager->IsResumeMerge();
    for (uint32_t i = 0; i < m_Features->Count(); ++i) {
        BFileFeature* f = m_Features->GetAt(i);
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
    for (auto& bucket : m_TwoByte)
        bucket.Clear();
    for (auto& bucket : m_OneByte)
        bucket.Clear();
    m_Other.Clear();
    m_TwoByteUsed.reset();
    m_OneByteUsed.reset();
    m_Indexed = true;
    if (!m_Features)
        return nullptr;
    for (uint32_t i = 0; i < m_Features->Count(); ++i) {
        BFileFeature* f = m_Features->GetAt(i);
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
        if (b0 >= 0 && b1 >= 0) {
            m_TwoByte[(b0 << 8) | b1].Add(f);
            m_TwoByteUsed.set(size_t((b0 << 8) | b1));
        } else if (b0 >= 0) {
            m_OneByte[b0].Add(f);
            m_OneByteUsed.set(size_t(b0));
        } else {
            m_Other.Add(f);
        }
    }
    return m_Features;
}

bool BDeepCommon::MatchFeature(BFileFeature* feature, const uint8_t* sector)
{
    bool any = false;
    for (uint32_t p = 0; p < feature->pairs.Count(); ++p) {
        const BFeaturePair& pair = feature->pairs.GetAt(p);
        if (pair.kind != BFeaturePair::Head)
            continue;
        if (pair.offset >= m_SectorSize || sector[pair.offset] != pair.value)
            return false;
        any = true;
    }
    return any;
}

BFileFeature* BDeepCommon::FirstMatch(BList<BFileFeature*>& list, const uint8_t* sector, uint64_t start)
{
    for (uint32_t i = 0; i < list.Count(); ++i) {
        BFileFeature* f = list.GetAt(i);
        // A signature of a few bytes is only taken where the frames it
        // begins hold together.
        if (MatchFeature(f, sector) && start < m_DeviceSize &&
            BCFileSizeRule::IsPlausibleHead(f->exName, m_Source, start, std::min<uint64_t>(f->max, m_DeviceSize - start)))
            return f;
    }
    return nullptr;
}

void BDeepCommon::AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    if (!m_Loaded) {
        m_Loaded = true;
        MakeFileFeature();
    }
    if (!m_Features)
        return;
    if (!m_Indexed)
        BuildFeatureIndex();
    LookAt(offset, buffer);
    const uint8_t* map = static_cast<BCAnalyzeBuffer*>(buffer)->GetScanMap();
    const uint8_t* data = buffer->GetBuffer(0);
    const uint32_t count = buffer->GetSecterCount();
    const bool others = m_Other.Count() > 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (map[i])
            continue;
        const uint8_t* d = data + uint64_t(i) * m_SectorSize;
        const uint32_t k = (uint32_t(d[0]) << 8) | d[1];
        const uint64_t start = offset + uint64_t(i) * m_SectorSize;
        BFileFeature* f = nullptr;
        if (m_TwoByteUsed[k])
            f = FirstMatch(m_TwoByte[k], d, start);
        if (!f && m_OneByteUsed[d[0]])
            f = FirstMatch(m_OneByte[d[0]], d, start);
        if (!f && others)
            f = FirstMatch(m_Other, d, start);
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
    FileHead(buffer, sector, 1, head, heads, true);
    return true;
}

void BDeepCommon::AddFile(const BCommonFileHead& head, uint64_t end, bool exact)
{
    const uint64_t size = BoundedSize(head.start, end, head.max);
    BCAddCarvedFile(m_FileManager, m_SectorSize, head.folderId, head.extension, head.start, size);
}
