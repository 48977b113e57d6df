#include "engine/scanners/bc_hfsp_format.h"

#include "RawDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testsupport;

namespace {

TEST(BCHfspFormat, VolumeHeaderMakesAVolumeWithoutFilesAndNodesAreClaimed)
{
    Bytes volume = makeHfspVolume();
    // A node right after the extents tree's header node (block 1) tells its size.
    putHfspHeaderNode(volume, 2 * 4096, 4096);
    const Bytes bytes = placeOnDisk(volume, 1 << 20, 1 << 20);
    RawDevice raw(bytes, BDT_ImageFile, "hfsp-raw");
    ASSERT_NE(raw.device, nullptr);
    auto* hfsp = new BCHfspFormat(raw.device, &raw.callback);
    EXPECT_FALSE(hfsp->IsKnownVolume());
    raw.Feed(hfsp, bytes, 0, uint32_t(bytes.size() / 512));
    ASSERT_EQ(hfsp->Volumes().Count(), 1u) << "the alternate header finds the same volume";
    const BVolumeBrief found = hfsp->Volumes().Volumes()[0];
    EXPECT_EQ(found.base, uint64_t(1) << 20);
    EXPECT_EQ(found.fileSystem, BFS_HFSP);
    EXPECT_EQ(found.device->GetFileManager()->GetRootID(), 2u);
    // Every sector of the node at block 1, which ends in 00 0E.
    const size_t first = ((1 << 20) + 4096) / 512;
    for (size_t s = first; s < first + 8; ++s)
        EXPECT_EQ(raw.lastClaims[s], 1) << s;
    hfsp->AnalyzeFinish(false);
    hfsp->Release();
    for (const FoundEntry& e : listFound(*found.device->GetFileManager()))
        EXPECT_TRUE(e.directory) << e.path;
}

} // namespace
