#pragma once

// The generic carver: every scanned type with a signature in
// Data/UserFeature.txt or Data/Feature.txt. Signatures are indexed by the
// bytes they want at offsets 0 and 1, so that a sector is compared with a few
// of them only.

#include "bc_analyze_file.h"
#include "bc_make_feature.h"

#include <bitset>
#include <deque>
#include <vector>

class BDeepCommon final : public BCPendingCarver {
public:
    BDeepCommon(IBDevice* device, BFileManager* files);

    void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override;
    BList<BFileFeature*>* MakeFileFeature();
    BList<BFileFeature*>* BuildFeatureIndex();
    bool TryAppendHead(BFileFeature* feature, BCIAnalyzeBuffer* buffer, uint32_t sector, uint64_t start,
                       BList<BCommonFileHead>& heads);
    // Whether `sector` (of the device's sector size) holds every HEAD byte of `feature`.
    bool MatchFeature(BFileFeature* feature, const uint8_t* sector);
    // TAIL bytes are kept with the signatures but not evaluated.
    bool FindTail(uint64_t start, uint64_t& end) { return false; }

private:
    ~BDeepCommon();
    void AddFile(const BCommonFileHead& head, uint64_t end, bool exact) override;
    // The match test on a sector whose first bytes are also at `head`.
    bool Match(BFileFeature* feature, const uint8_t* head, const uint8_t* sector);
    // The first signature of `list` that the sector at device offset `start` matches; or null.
    BFileFeature* FirstMatch(BList<BFileFeature*>& list, const uint8_t* head, const uint8_t* sector, uint64_t start);
    // The same for the signatures without a byte at offset 0.
    BFileFeature* FirstOtherMatch(const uint8_t* head, const uint8_t* sector, uint64_t start);

    bool m_Loaded = false;
    bool m_Indexed = false;
    BList<BFileFeature*>* m_Features = nullptr;
    // The signatures by their first two bytes: a slot per pair (0: none,
    // else 1 + the index of its list), so that the index costs 256 KiB
    // rather than a list per pair, most of which would stay empty.
    std::vector<uint32_t> m_TwoByteSlot = std::vector<uint32_t>(65536);
    std::deque<BList<BFileFeature*>> m_TwoByte;
    BList<BFileFeature*> m_OneByte[256];
    BList<BFileFeature*> m_Other;
    // The first HEAD pair of each of m_Other, which every sector is tested
    // against: a sector that fails it is no head of that signature.
    std::vector<BFeaturePair> m_OtherFirst;
    // The values those first pairs want, by offset, for the first bytes of a
    // sector: a sector none of whose noted bytes is wanted is no such head.
    std::bitset<256> m_OtherWanted[BCAnalyzeBuffer::HeadBytes];
    std::vector<uint32_t> m_OtherOffsets;
    bool m_OtherPastHead = false;
    // Which buckets hold anything: most sectors are dismissed by one bit.
    std::bitset<65536> m_TwoByteUsed;
    std::bitset<256> m_OneByteUsed;
    BCMakeFeature* m_Table;
};
