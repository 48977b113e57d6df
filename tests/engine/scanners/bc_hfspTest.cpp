/*
 * Drives the HFS+ scanner over volumes built in memory by makeHfspVolume. It checks the big-endian
 * converters, the loose header test behind analyze and the strict test behind strict, which must
 * find the same volume from the primary and the alternate header. It also checks the B-tree
 * header-node rules, node-size detection, rejection of malformed nodes and run lists built from
 * fork extents. Each case starts from a fresh volume, so no bytes carry over between cases.
 */
#include "engine/scanners/bc_hfsp.h"

#include "Recognise.h"
#include "engine/BFileInfor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace testsupport;

namespace {

// Sixteen blocks of 4096 bytes, or 65536, which matches the header's totalBlocks and blockSize. It
// is the size each accepted volume must report, and kVolumeSize - 1024 is where the alternate
// header sits.
constexpr uint64_t kVolumeSize = 16 * 4096;

TEST(BCHFSP, ConvertersReadBigEndianFields)
{
    Bytes raw = makeHfspVolume();
    BCHFSPDbr header;
    // The volume header lies 1024 bytes into the volume and fills 512 bytes.
    std::memcpy(&header, &raw[1024], 512);
    BCHFSP::ChangeHFSPlusVolumeHeader(&header);
    EXPECT_EQ(header.signature, 0x482B);
    EXPECT_EQ(header.version, 4);
    EXPECT_EQ(header.blockSize, 4096u);  // bytes 00 00 10 00
    EXPECT_EQ(header.totalBlocks, 16u);
    EXPECT_EQ(header.catalogFile.extents[0].startBlock, 3u);
    EXPECT_EQ(header.catalogFile.extents[0].blockCount, 1u);
    // The four stored bytes are swapped as one 32-bit field, so on a little-endian host they read
    // back reversed in memory.
    EXPECT_EQ(std::memcmp(&header.lastMountedVersion, "0.01", 4), 0) << "stored \"10.0\", now host order";

    BCBTHeaderRec record;
    // Block 3 is the catalog's first extent, as checked above; the 14 skips the node descriptor to
    // reach the header record.
    std::memcpy(&record, &raw[3 * 4096 + 14], sizeof record);
    BCHFSP::ChangeBTHeaderRe(&record);
    EXPECT_EQ(record.nodeSize, 4096);  // bytes 0x10 0x00

    uint8_t bytes[600];
    for (int i = 0; i < 600; ++i)
        bytes[i] = uint8_t(i);
    // Buffers longer than 512 bytes are left alone. A 3-byte buffer holding 0,1,2 is reversed to
    // 2,1,0.
    BCHFSP::Change(bytes, 600);
    EXPECT_EQ(bytes[0], 0) << "more than 512 bytes stay as they are";
    BCHFSP::Change(bytes, 3);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[2], 0);
}

TEST(BCHFSP, AnalyzeDbrReadsTheHeaderTwoSectorsIn)
{
    // Each change edits one field of a fresh volume. At offset 1024 is the signature, at 1032 the
    // last-mounted version and at 1024+40 the block size. An accepted case must give 4096-byte
    // clusters starting at 0 over 65536 bytes, and a rejected one must leave the geometry
    // untouched.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool accepted;
    } cases[] = {
        {"H+ mounted by 10.0", [](Bytes&) {}, true},
        {"HX", [](Bytes& b) { putBE16(b, 1024, 0x4858); }, true},
        {"BD wrapper", [](Bytes& b) { putBE16(b, 1024, 0x4244); }, true},
        {"journaled HFSJ", [](Bytes& b) { std::memcpy(&b[1032], "HFSJ", 4); }, true},
        {"checked FSK!", [](Bytes& b) { std::memcpy(&b[1032], "FSK!", 4); }, true},
        {"mounted by another system", [](Bytes& b) { std::memcpy(&b[1032], "H+Lx", 4); }, false},
        {"other signature", [](Bytes& b) { putBE16(b, 1024, 0x482C); }, false},
        {"block size 0", [](Bytes& b) { putBE32(b, 1024 + 40, 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = makeHfspVolume();
        c.change(b);
        Geometry g;
        ASSERT_EQ(analyze<BCHFSP>(b, 512, g), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(g.clusterSize, 4096u);
            EXPECT_EQ(g.firstClusterOffset, 0u);
            EXPECT_EQ(g.size, kVolumeSize);
        } else {
            EXPECT_TRUE(g.untouched());
        }
    }

    // The header is sought two device sectors in: at 8192 with 4096-byte sectors.
    Geometry g;
    // With 4096-byte sectors the header is sought at 8192, where the default 512-byte layout has
    // none. A layout built for 4096-byte sectors puts it there.
    EXPECT_FALSE(analyze<BCHFSP>(makeHfspVolume(), 4096, g));
    HfspLayout wide;
    wide.sectorSize = 4096;
    EXPECT_TRUE(analyze<BCHFSP>(makeHfspVolume(wide), 4096, g));
}

TEST(BCHFSP, StrictPlacesPrimaryAndAlternateHeader)
{
    // The volume starts at sector 64, so the strict check must work the base back to 32768 from
    // either header's position.
    const uint64_t start = 64 * 512;
    const Bytes disk = placeOnDisk(makeHfspVolume(), start, 512);
    for (uint64_t at : {start + 1024, start + kVolumeSize - 1024}) {
        SCOPED_TRACE(at);
        BVolumeBrief brief;
        // Preset so that the test can show the strict check leaves this field as it is.
        brief.fsValue1 = 9;
        ASSERT_TRUE(strict<BCHFSP>(disk, 512, at, brief));
        EXPECT_EQ(brief.device, nullptr);
        EXPECT_EQ(brief.base, start);
        EXPECT_EQ(brief.size, kVolumeSize);
        EXPECT_EQ(brief.limit, start + kVolumeSize);
        EXPECT_EQ(brief.firstClusterOffset, 0u);
        EXPECT_EQ(brief.clusterSize, 4096u);
        EXPECT_EQ(brief.fsValue1, 9u) << "not set";
        EXPECT_EQ(brief.fsValue2, 4096u) << "the catalog's node size";
        EXPECT_EQ(brief.flag, 0);
        EXPECT_EQ(brief.fileSystem, BFS_HFSP);
    }
}

TEST(BCHFSP, StrictNeedsAllThreeBTreeHeaderNodes)
{
    // Block 5 of the volume.
    const uint64_t node = 5 * 4096;  // the attributes tree's header node
    // Each spoil breaks one field of that header node, and both headers must then be refused. The
    // block-size spoil zeroes the field in the primary and in the alternate header.
    const Spoil spoils[] = {
        {"leaf node", [&](Bytes& b) { b[node + 8] = 0xFF; }},
        {"height 1", [&](Bytes& b) { b[node + 9] = 1; }},
        {"backward link", [&](Bytes& b) { putBE32(b, node + 4, 2); }},
        {"two records", [&](Bytes& b) { putBE16(b, node + 10, 2); }},
        {"node size 0", [&](Bytes& b) { putBE16(b, node + 32, 0); }},
        {"node size above 32768", [&](Bytes& b) { putBE16(b, node + 32, 33280); }},
        {"node size not whole sectors", [&](Bytes& b) { putBE16(b, node + 32, 1000); }},
        {"no record-0 offset at its end", [&](Bytes& b) { b[node + 4095] = 0; }},
        {"block size 0", [](Bytes& b) { putBE32(b, 1024 + 40, 0), putBE32(b, kVolumeSize - 1024 + 40, 0); }},
    };
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        Bytes b = spoiled(makeHfspVolume(), spoil);
        BVolumeBrief brief;
        EXPECT_FALSE(strict<BCHFSP>(b, 512, 1024, brief));
        EXPECT_FALSE(strict<BCHFSP>(b, 512, kVolumeSize - 1024, brief));
    }

    const Bytes b = makeHfspVolume();
    MemoryDevice device(b);
    BVolumeBrief brief;
    // The header buffer must hold a full 512 bytes and must not be null.
    EXPECT_FALSE(BCHFSP::StrictAnalyzeDbr(&device, 1024, &b[1024], 511, brief));
    EXPECT_FALSE(BCHFSP::StrictAnalyzeDbr(&device, 1024, nullptr, 512, brief));
    // A header too near the device start for either reading.
    EXPECT_FALSE(BCHFSP::StrictAnalyzeDbr(&device, 512, &b[1024], 512, brief));
}

TEST(BCHFSP, CheckBTreeAcceptsAHandBuiltHeaderNode)
{
    // The header node is built at offset 0, so offset 512 falls inside it and holds no node. A
    // null device is refused.
    Bytes b(8192, 0);
    putHfspHeaderNode(b, 0, 8192);
    MemoryDevice device(b);
    EXPECT_TRUE(BCHFSP::Check_B_Tree(&device, 0));
    EXPECT_FALSE(BCHFSP::Check_B_Tree(&device, 512));
    EXPECT_FALSE(BCHFSP::Check_B_Tree(nullptr, 0));
}

TEST(BCHFSP, GetNodeSizePrefersTheSmallestTail)
{
    for (uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        Bytes b(65536, 0);
        const uint64_t at = 8192;
        // A record-0 offset of 0x000E in a node's last two bytes marks its end. Here the only one
        // is found at 4096 bytes.
        b[at + 4095] = 0x0E;
        MemoryDevice device(b, sectorSize);
        uint32_t size = 1;
        ASSERT_TRUE(BCHFSP::GetNodeSize(&device, at, size));
        EXPECT_EQ(size, 4096u);
        // With a second mark at 512 both sizes fit, and the smaller one, 512, is taken under
        // either sector size.
        b[at + 511] = 0x0E;
        MemoryDevice both(b, sectorSize);
        ASSERT_TRUE(BCHFSP::GetNodeSize(&both, at, size));
        EXPECT_EQ(size, 512u);
    }
    MemoryDevice device(Bytes(4096, 0));
    uint32_t size = 7;
    // The device holds only 4096 bytes, so the read at 8192 fails. A zeroed node has no mark, and
    // in both failures size stays 7.
    EXPECT_FALSE(BCHFSP::GetNodeSize(&device, 8192, size)) << "unreadable";
    EXPECT_FALSE(BCHFSP::GetNodeSize(&device, 0, size)) << "no tail";
    EXPECT_EQ(size, 7u);
}

TEST(BCHFSP, AnalyzeNodeDecodesNoRecord)
{
    // A well-formed leaf node with one record at 14.
    Bytes node(512, 0);
    // Byte 8 set to 0xFF marks the node as a leaf, and offsets 14 and 40 stand at the end of the
    // node.
    node[8] = 0xFF;
    putBE16(node, 10, 1);
    putBE16(node, 510, 14);
    putBE16(node, 508, 40);
    uint32_t blockSize = 5;
    BFileInfor* file = nullptr;
    // Every call must fail and leave both out-parameters as they were set: blockSize 5, file null.
    EXPECT_FALSE(BCHFSP::AnalyzeNode(node.data(), 512, 0, &blockSize, &file, nullptr));
    EXPECT_FALSE(BCHFSP::AnalyzeNode(node.data(), 512, 1, &blockSize, &file, nullptr));
    EXPECT_FALSE(BCHFSP::AnalyzeNode(node.data(), 512, 256, &blockSize, &file, nullptr));
    EXPECT_FALSE(BCHFSP::AnalyzeNode(node.data(), 1, 0, &blockSize, &file, nullptr));
    EXPECT_FALSE(BCHFSP::AnalyzeNode(nullptr, 512, 0, &blockSize, &file, nullptr));
    EXPECT_EQ(blockSize, 5u);
    EXPECT_EQ(file, nullptr);
}

TEST(BCHFSP, MakeRunListSkipsUnusedExtents)
{
    BCForkData fork{};
    // Extent 1 stays zero and must be skipped, leaving a list of two runs that FreeAllNode
    // releases.
    fork.extents[0] = {10, 4};
    fork.extents[2] = {30, 2};
    BCRunList* list = BCHFSP::MakeRunList(&fork);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, BRLT_Extent);
    EXPECT_EQ(list->StartCluster(), 10u);
    EXPECT_EQ(list->ClusterCount(), 4u);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->StartCluster(), 30u);
    EXPECT_EQ(list->next->ClusterCount(), 2u);
    EXPECT_EQ(list->next->next, nullptr);
    BCRunList::FreeAllNode(list);

    BCForkData empty{};
    // A fork whose extents are all zero, or no fork at all, yields no list.
    EXPECT_EQ(BCHFSP::MakeRunList(&empty), nullptr);
    EXPECT_EQ(BCHFSP::MakeRunList(nullptr), nullptr);
}

TEST(BCHFSP, SmallTestsOfHeadersAndNodes)
{
    // The signature and the last-mounted version are judged together as one test.
    EXPECT_TRUE(BCHFSP::SignatureAndLastMountedVersion(0x482B, 0x4846534A));
    EXPECT_FALSE(BCHFSP::SignatureAndLastMountedVersion(0x482B, 0x482B4C78));

    BCHFSPDbr header{};
    // This attribute bit alone is not enough: a nonzero journal info block is needed as well.
    header.attributes = 0x2000;
    EXPECT_FALSE(BCHFSP::IsLogVolume(&header)) << "no journal info block";
    header.journalInfoBlock = 3;
    EXPECT_TRUE(BCHFSP::IsLogVolume(&header));

    uint8_t node[14] = {};
    // Byte 8 is the node kind; kind 2 passes the head check.
    node[8] = 2;
    EXPECT_TRUE(BCHFSP::IsValidNodeHead(node, 14));
    node[8] = 0xFF;
    EXPECT_FALSE(BCHFSP::IsValidNodeHead(node, 14)) << "leaf nodes are not among the accepted heads";
    // The tail ends in the offset 0x000E; with a length of 1 the check must fail.
    const uint8_t tail[] = {1, 0x00, 0x0E};
    EXPECT_TRUE(BCHFSP::IsValidNodeTail(tail, 3));
    EXPECT_FALSE(BCHFSP::IsValidNodeTail(tail, 1));
}

} // namespace
