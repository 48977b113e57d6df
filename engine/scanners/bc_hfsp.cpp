/*
 * Converts the big-endian structures of an HFS+ volume to host order and uses them to find and
 * check volumes on a device. Each converter reverses the bytes of every field it names, so a
 * structure must be converted exactly once before its fields are read, and converting it again
 * restores disk order. A volume header is accepted only when both its signature and its
 * last-mounted version are known. StrictAnalyzeDbr then places the volume by checking the header
 * nodes of its extents, catalog and attributes B-trees, first as a primary header and then as an
 * alternate one. Fork extents can also be turned into linked run lists.
 */
#include "bc_hfsp.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr uint16_t kSignatureHPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureWrapper = 0x4244;  // "BD"
constexpr uint16_t kSignatureHX = 0x4858;  // "HX"
constexpr uint32_t kMountedHFSJ = 0x4846534A;  // "HFSJ"
constexpr uint32_t kMounted10 = 0x31302E30;  // "10.0"
constexpr uint32_t kMountedFSK = 0x46534B21;  // "FSK!"

constexpr uint32_t kHeaderSize = sizeof(BCHFSPDbr);
constexpr uint32_t kFirstRecord = 14;  // record 0 starts right after the descriptor
// Upper bound for a B-tree node size, and the number of bytes GetNodeSize reads.
constexpr uint32_t kMaxNodeSize = 32768;
// Enough bytes of the catalog's first node for its descriptor and header record.
constexpr uint32_t kCatalogRead = 4096;

// A copy of the 512 header bytes at `bytes`, converted to host order.
BCHFSPDbr HostHeader(const uint8_t* bytes)
{
    BCHFSPDbr header;
    // Copying into a local leaves the caller's buffer in disk order and makes no assumption about
    // its alignment.
    std::memcpy(&header, bytes, kHeaderSize);
    BCHFSP::ChangeHFSPlusVolumeHeader(&header);
    return header;
}

// The header record of the node at `node`, converted to host order.
BCBTHeaderRec HostHeaderRecord(const uint8_t* node)
{
    BCBTHeaderRec record;
    // The header record follows the 14-byte node descriptor.
    std::memcpy(&record, node + kFirstRecord, sizeof record);
    BCHFSP::ChangeBTHeaderRe(&record);
    return record;
}
} // namespace

void BCHFSP::Change(void* bytes, int count)
{
    // Null, non-positive or over-512 counts leave the bytes untouched.
    if (!bytes || count <= 0 || count > 512)
        return;
    auto* p = static_cast<uint8_t*>(bytes);
    // Reversal turns a big-endian field into a little-endian one, e.g. disk bytes 48 2B become 2B
    // 48.
    std::reverse(p, p + count);
}

void BCHFSP::ChangeForkData(BCForkData* fork)
{
    if (!fork)
        return;
    Change(&fork->logicalSize, 8);
    Change(&fork->clumpSize, 4);
    Change(&fork->totalBlocks, 4);
    for (auto& extent : fork->extents) {
        Change(&extent.startBlock, 4);
        Change(&extent.blockCount, 4);
    }
}

void BCHFSP::ChangeHFSPlusVolumeHeader(BCHFSPDbr* header)
{
    if (!header)
        return;
    auto* bytes = reinterpret_cast<uint8_t*>(header);
    // The two u16 fields at the start of the header, signature and version.
    Change(bytes + 0, 2);
    Change(bytes + 2, 2);
    // Every field from the attributes to the write count is a u32.
    for (size_t at = offsetof(BCHFSPDbr, attributes); at < offsetof(BCHFSPDbr, encodingsBitmap); at += 4)
        Change(bytes + at, 4);
    // The 8-byte bitmap needs its own swap, since the loop above stops before it.
    Change(&header->encodingsBitmap, 8);
    ChangeForkData(&header->allocationFile);
    ChangeForkData(&header->extentsFile);
    ChangeForkData(&header->catalogFile);
    ChangeForkData(&header->attributesFile);
    ChangeForkData(&header->startupFile);
}

void BCHFSP::ChangeBTNodeDescriptor(BCBTNodeDescriptor* descriptor)
{
    if (!descriptor)
        return;
    Change(&descriptor->forwardLink, 4);
    Change(&descriptor->backwardLink, 4);
    Change(&descriptor->numRecords, 2);
}

void BCHFSP::ChangeBTHeaderRe(BCBTHeaderRec* header)
{
    if (!header)
        return;
    // Fields are swapped one by one because the record mixes u16 and u32 sizes; fields not named
    // here stay in disk order.
    Change(&header->treeDepth, 2);
    Change(&header->rootNode, 4);
    Change(&header->leafRecords, 4);
    Change(&header->firstLeafNode, 4);
    Change(&header->lastLeafNode, 4);
    Change(&header->nodeSize, 2);
    Change(&header->maxKeyLength, 2);
    Change(&header->totalNodes, 4);
    Change(&header->freeNodes, 4);
    Change(&header->reserved1, 2);
    Change(&header->clumpSize, 4);
    Change(&header->attributes, 4);
}

void BCHFSP::ChangeHPSPFolderInfor(BCHPSPFolderInfor* folder)
{
    if (!folder)
        return;
    Change(&folder->recordType, 2);
    Change(&folder->flags, 2);
    auto* bytes = reinterpret_cast<uint8_t*>(folder);
    // valence, folder id and the five dates
    for (size_t at = offsetof(BCHPSPFolderInfor, valence); at < offsetof(BCHPSPFolderInfor, permissions); at += 4)
        Change(bytes + at, 4);
    Change(&folder->textEncoding, 4);
    Change(&folder->reserved, 4);
}

void BCHFSP::ChangeHPSPFileInfor(BCHPSPFileInfor* file)
{
    if (!file)
        return;
    // The first 88 bytes have the folder record's layout.
    static_assert(offsetof(BCHPSPFileInfor, dataFork) == sizeof(BCHPSPFolderInfor));
    ChangeHPSPFolderInfor(reinterpret_cast<BCHPSPFolderInfor*>(file));
    ChangeForkData(&file->dataFork);
    ChangeForkData(&file->resourceFork);
}

void BCHFSP::ChangeItemHead(BCItemHead* key)
{
    if (!key)
        return;
    // nameLength is swapped before it is used as the loop count below, so this order matters.
    Change(&key->keyLength, 2);
    Change(&key->parentId, 4);
    Change(&key->nameLength, 2);
    // At most 255 UTF-16 units are swapped, whatever length the key states.
    const unsigned units = std::min<unsigned>(key->nameLength, 255);
    for (unsigned i = 0; i < units; ++i)
        Change(&key->name[i], 2);
}

bool BCHFSP::SignatureAndLastMountedVersion(uint16_t signature, uint32_t lastMountedVersion)
{
    // A known signature with an unknown version, or the reverse, is rejected.
    const bool knownSignature =
        signature == kSignatureHPlus || signature == kSignatureWrapper || signature == kSignatureHX;
    const bool knownVersion =
        lastMountedVersion == kMountedHFSJ || lastMountedVersion == kMounted10 || lastMountedVersion == kMountedFSK;
    return knownSignature && knownVersion;
}

bool BCHFSP::IsLogVolume(const BCHFSPDbr* header)
{
    // Needs both the attribute bit tested here and a nonzero journal info block.
    return header && (header->attributes & 0x2000) && header->journalInfoBlock != 0;
}

bool BCHFSP::CheckItemHead(BCItemHead* key, uint32_t length)
{
    return false;
}

bool BCHFSP::IsValidNodeTail(const uint8_t* bytes, uint32_t length)
{
    // The last two bytes of a node hold the offset of record 0, which is always 14 (00 0E).
    return bytes && length >= 2 && bytes[length - 2] == 0x00 && bytes[length - 1] == 0x0E;
}

bool BCHFSP::IsValidNodeHead(const uint8_t* bytes, uint32_t length)
{
    // Reads the raw bytes without conversion: the big-endian u16 at byte 12 must be zero and byte
    // 8 at most 2.
    return bytes && length >= sizeof(BCBTNodeDescriptor) && BGetBE16(bytes + 12) == 0 && bytes[8] <= 2;
}

bool BCHFSP::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    std::vector<uint8_t> sector;
    // The header lies two sectors in, e.g. at byte 1024 with 512-byte sectors.
    if (!sectorSize || !BCReadBytes(device, 2 * uint64_t(sectorSize), sectorSize, false, sector))
        return false;
    const BCHFSPDbr header = HostHeader(sector.data());
    // A block size of 0 would make every cluster computation divide by zero.
    if (!SignatureAndLastMountedVersion(header.signature, header.lastMountedVersion) || header.blockSize == 0)
        return false;
    clusterSize = header.blockSize;
    firstClusterOffset = 0;
    // Widened to 64 bits before multiplying: 4096 × 262144 blocks gives 1 GiB, which a u32 product
    // would lose.
    size = uint64_t(header.blockSize) * header.totalBlocks;
    return true;
}

bool BCHFSP::Check_B_Tree(IBDevice* device, uint64_t position)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    std::vector<uint8_t> node;
    if (!sectorSize || !BCReadBytes(device, position, sectorSize, true, node))
        return false;
    BCBTNodeDescriptor descriptor;
    std::memcpy(&descriptor, node.data(), sizeof descriptor);
    ChangeBTNodeDescriptor(&descriptor);
    // A header node: kind 1, height 0, no backward link and exactly three records.
    if (descriptor.kind != 1 || descriptor.height != 0 || descriptor.backwardLink != 0 || descriptor.numRecords != 3)
        return false;
    const uint32_t nodeSize = HostHeaderRecord(node.data()).nodeSize;
    // The size must be a sector multiple so the last sector can be read alone, e.g. node 4096 with
    // 512-byte sectors reads from position + 3584.
    if (nodeSize == 0 || nodeSize > kMaxNodeSize || nodeSize % sectorSize != 0)
        return false;
    std::vector<uint8_t> last;
    return BCReadBytes(device, position + nodeSize - sectorSize, sectorSize, true, last) &&
           IsValidNodeTail(last.data(), sectorSize);
}

bool BCHFSP::CheckBTrees(IBDevice* device, uint64_t start, const BCHFSPDbr& header)
{
    // All three trees must pass; the first extent of each fork locates its header node.
    for (const BCForkData* fork : {&header.extentsFile, &header.catalogFile, &header.attributesFile}) {
        uint64_t position;
        // A false result from BCMulAdd rejects the volume before any read.
        if (!BCMulAdd(header.blockSize, fork->extents[0].startBlock, start, position) ||
            !Check_B_Tree(device, position))
            return false;
    }
    return true;
}

bool BCHFSP::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                              BVolumeBrief& brief)
{
    // The raw big-endian fields are checked first, so a non-HFS+ sector is rejected before any
    // device read.
    if (!sector || length < 512 || !SignatureAndLastMountedVersion(BGetBE16(sector), BGetBE32(sector + 8)))
        return false;
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize)
        return false;
    const BCHFSPDbr header = HostHeader(sector);
    if (header.blockSize == 0)
        return false;
    const uint64_t size = uint64_t(header.blockSize) * header.totalBlocks;
    const uint64_t headerOffset = 2 * uint64_t(sectorSize);

    // The primary header lies two sectors into its volume; the alternate one
    // two sectors before its end.
    uint64_t start = offset >= headerOffset ? offset - headerOffset : 0;
    // Falls back to the alternate reading when the offset is too small to be primary or the trees
    // do not check out there.
    if (offset < headerOffset || !CheckBTrees(device, start, header)) {
        uint64_t end;
        // With a 1 GiB volume and 512-byte sectors, an alternate header at 1,073,740,800 gives end
        // 1,073,741,824 and start 0; an end smaller than the size would put the start before the
        // device.
        if (__builtin_add_overflow(offset, headerOffset, &end) || end < size)
            return false;
        start = end - size;
        if (!CheckBTrees(device, start, header))
            return false;
    }
    if (!BCSetBrief(brief, start, size, 0, header.blockSize, BFS_HFSP))
        return false;

    uint64_t catalog;
    std::vector<uint8_t> node;
    if (!BCMulAdd(header.blockSize, header.catalogFile.extents[0].startBlock, start, catalog) ||
        !BCReadBytes(device, catalog, kCatalogRead, true, node))
        return false;
    // The catalog node size is kept in fsValue2 and must be a sector multiple for the brief to be
    // accepted.
    brief.fsValue2 = HostHeaderRecord(node.data()).nodeSize;
    return brief.fsValue2 % sectorSize == 0;
}

bool BCHFSP::GetNodeSize(IBDevice* device, uint64_t position, uint32_t& nodeSize)
{
    std::vector<uint8_t> bytes;
    if (!device || !BCReadBytes(device, position, kMaxNodeSize, true, bytes))
        return false;
    // A node's record-0 offset is its last two bytes, whatever the sector size.
    for (uint32_t candidate = 512; candidate <= 16384; candidate *= 2) {
        if (IsValidNodeTail(bytes.data(), candidate)) {
            nodeSize = candidate;
            return true;
        }
    }
    return false;
}

bool BCHFSP::AnalyzeNode(uint8_t* node, uint32_t size, uint32_t index, uint32_t* blockSize, BFileInfor** file,
                         BCBitmap* bitmap)
{
    if (!node || size == 0 || index >= size / 2)
        return false;
    // Record offsets are u16 values stored backwards from the node's end.
    const uint32_t tail = (size / 2 - 1) * 2;
    if (BGetBE16(node + tail) != kFirstRecord)
        return false;
    const uint32_t record = BGetBE16(node + tail - 2 * index);
    // A record must start inside the node with at least 10 bytes after it.
    if (record == 0 || record + 10 > size)
        return false;
    // No catalog record is decoded: no file of an HFS+ volume is listed.
    return false;
}

BCRunList* BCHFSP::MakeRunList(const BCForkData* fork)
{
    if (!fork)
        return nullptr;
    BCRunList* head = nullptr;
    BCRunList* tail = nullptr;
    for (const auto& extent : fork->extents) {
        if (extent.blockCount == 0)
            continue;  // an unused slot, not the end of the fork
        BCRunList* node = BCRunList::MakeRunList(BRLT_Extent, 16);
        node->SetExtent(extent.startBlock, extent.blockCount);
        (tail ? tail->next : head) = node;
        tail = node;
    }
    // Null when every extent is empty.
    return head;
}
