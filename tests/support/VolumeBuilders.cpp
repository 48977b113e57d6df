/*
 * Builds disk images in memory, byte by byte, for volume recogniser tests: NTFS, FAT16, FAT32,
 * exFAT and HFS+ volumes with only the fields and start structures set here, plus FAT and exFAT
 * directory entries. Each volume starts as a zero-filled vector of its full size, and the fields
 * are written over it. The integer helpers index with at(), which throws std::out_of_range past
 * the end. placeOnDisk pads a finished volume with zeros on both sides.
 */
#include "VolumeBuilders.h"

#include <cstring>

namespace testsupport {

// Least significant byte first: 0x1234 at offset 10 puts 0x34 at 10 and 0x12 at 11.
void putLE16(Bytes& b, size_t at, uint16_t v)
{
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}
void putLE32(Bytes& b, size_t at, uint32_t v)
{
    // Low half at the lower offset, so 0x11223344 gives the bytes 44 33 22 11.
    putLE16(b, at, uint16_t(v));
    putLE16(b, at + 2, uint16_t(v >> 16));
}
void putLE64(Bytes& b, size_t at, uint64_t v)
{
    putLE32(b, at, uint32_t(v));
    putLE32(b, at + 4, uint32_t(v >> 32));
}
// Most significant byte first, the order the HFS+ builder uses: 0x1234 puts 0x12 at the lower
// offset.
void putBE16(Bytes& b, size_t at, uint16_t v)
{
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}
void putBE32(Bytes& b, size_t at, uint32_t v)
{
    putBE16(b, at, uint16_t(v >> 16));
    putBE16(b, at + 2, uint16_t(v));
}

namespace {
void putText(Bytes& b, size_t at, const char* text)
{
    // Copies up to the first zero byte and not the terminator, so the byte after the text keeps
    // its value.
    std::memcpy(&b.at(at), text, std::strlen(text));
}

void putSignature(Bytes& b, size_t sector, uint32_t sectorSize)
{
    // The two bytes sit at 510 and 511 within the sector, counted from its start in steps of
    // sectorSize, whatever that size is.
    b.at(sector * sectorSize + 510) = 0x55;
    b.at(sector * sectorSize + 511) = 0xAA;
}

void copySector(Bytes& b, size_t from, size_t to, uint32_t sectorSize)
{
    std::memcpy(&b.at(to * sectorSize), &b.at(from * sectorSize), sectorSize);
}

// The start of a FAT: the media and end-of-chain entries, then a chain that
// does not repeat within the first 64 bytes.
void putFatStart(Bytes& b, size_t at, bool fat32)
{
    const unsigned width = fat32 ? 4 : 2;
    for (unsigned i = 0; i < 32; ++i) {
        // Entries 0 and 1 get the two fixed values, and each later entry i holds i + 1, so the
        // chain runs 2, 3, 4 on to 32; FAT16 keeps the low 16 bits, 0xFFF8 and 0xFFFF.
        const uint32_t entry = i == 0 ? 0x0FFFFFF8 : i == 1 ? 0x0FFFFFFF : i + 1;
        fat32 ? putLE32(b, at + i * width, entry & 0x0FFFFFFF) : putLE16(b, at + i * width, uint16_t(entry));
    }
}
} // namespace

Bytes placeOnDisk(const Bytes& volume, size_t before, size_t after)
{
    // before = 512, a volume of 1024 bytes and after = 0 give 1536 bytes, with the volume starting
    // at 512.
    Bytes disk(before, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + after, 0);
    return disk;
}

Bytes makeNtfsVolume(const NtfsLayout& l)
{
    // Codes up to 0x80 are the count itself; above that, the count is 1 << (256 - code), so 0xF4
    // gives 1 << 12 = 4096 sectors per cluster.
    const uint64_t sectorsPerCluster = l.clusterCode <= 0x80 ? l.clusterCode : uint64_t(1) << (256 - l.clusterCode);
    const uint64_t clusterSize = sectorsPerCluster * l.sectorSize;
    // One sector beyond totalSectors, because the copy of the boot sector goes into sector index
    // totalSectors, just past the counted ones.
    Bytes b((l.totalSectors + 1) * l.sectorSize, 0);
    putText(b, 0, "\xEB\x52\x90NTFS    ");
    putLE16(b, 11, uint16_t(l.sectorSize));
    b[13] = l.clusterCode;
    putLE64(b, 40, l.totalSectors);
    putLE64(b, 48, l.mftCluster);
    putLE64(b, 56, 2);  // MFT mirror cluster, not read
    putSignature(b, 0, l.sectorSize);
    copySector(b, 0, l.totalSectors, l.sectorSize);

    // Record 0: standard information at 56, file name after it.
    const size_t r = l.mftCluster * clusterSize;
    putText(b, r, "FILE");
    putLE16(b, r + 20, 56);
    putLE16(b, r + 22, 1);
    putLE32(b, r + 44, 0);
    // The first attribute, at 56, has type 0x10 and length 0x60. The second follows at 56 + 0x60
    // with type 0x30 and length 0x68, and 0xFFFFFFFF ends the list after it.
    putLE32(b, r + 56, 0x10);
    putLE32(b, r + 60, 0x60);
    putLE32(b, r + 56 + 0x60, 0x30);
    putLE32(b, r + 56 + 0x60 + 4, 0x68);
    putLE32(b, r + 56 + 0x60 + 0x68, 0xFFFFFFFF);
    return b;
}

// A FAT volume of `sectors` sectors: the fields both FAT types share, the
// type text, the signature and the start of every FAT.
Bytes makeFatVolume(uint64_t sectors, uint32_t sectorSize, uint8_t sectorsPerCluster, uint16_t reservedSectors,
                    uint8_t fatCount, uint32_t sectorsPerFat, bool fat32)
{
    // No spare sector here: the FAT32 backup goes inside the volume, at backupSector.
    Bytes b(sectors * sectorSize, 0);
    putText(b, 0, "\xEB\x58\x90mkfs.fat");
    putLE16(b, 11, uint16_t(sectorSize));
    b[13] = sectorsPerCluster;
    putLE16(b, 14, reservedSectors);
    b[16] = fatCount;
    // The type text is at 82 for FAT32 and at 54 for FAT16.
    putText(b, fat32 ? 82 : 54, fat32 ? "FAT32   " : "FAT16   ");
    putSignature(b, 0, sectorSize);
    for (unsigned i = 0; i < fatCount; ++i)
        putFatStart(b, (reservedSectors + i * size_t(sectorsPerFat)) * sectorSize, fat32);
    return b;
}

Bytes makeFat16Volume(const Fat16Layout& l)
{
    // The 16-bit count sizes the volume when it is non-zero, and the 32-bit count otherwise; both
    // are still written as given.
    const uint64_t sectors = l.totalSectors16 ? l.totalSectors16 : l.totalSectors32;
    Bytes b = makeFatVolume(sectors, l.sectorSize, l.sectorsPerCluster, l.reservedSectors, l.fatCount,
                            l.sectorsPerFat, false);
    putLE16(b, 17, l.rootEntries);
    putLE16(b, 19, l.totalSectors16);
    putLE16(b, 22, l.sectorsPerFat);
    putLE32(b, 32, l.totalSectors32);
    return b;
}

Bytes makeFat32Volume(const Fat32Layout& l)
{
    Bytes b = makeFatVolume(l.totalSectors, l.sectorSize, l.sectorsPerCluster, l.reservedSectors, l.fatCount,
                            l.sectorsPerFat, true);
    putLE32(b, 32, l.totalSectors);
    putLE32(b, 36, l.sectorsPerFat);
    putLE32(b, 44, l.rootCluster);
    putLE16(b, 50, l.backupSector);
    // A backupSector of 0 writes no copy. Otherwise sector 0 is copied as it stands at this point,
    // so changes made to sector 0 later do not reach the backup.
    if (l.backupSector)
        copySector(b, 0, l.backupSector, l.sectorSize);
    return b;
}

Bytes makeExFatVolume(const ExFatLayout& l)
{
    Bytes b(l.volumeSectors * l.sectorSize, 0);
    putText(b, 0, "\xEB\x76\x90" "EXFAT   ");
    putLE64(b, 72, l.volumeSectors);
    putLE32(b, 80, l.fatOffset);
    putLE32(b, 84, l.fatLength);
    putLE32(b, 88, l.heapOffset);
    putLE32(b, 96, l.rootCluster);
    b[108] = 9;  // bytes per sector shift: the recognisers use the device's
    b[109] = l.clusterShift;
    b[110] = 1;  // FATs
    putSignature(b, 0, l.sectorSize);
    // Sector 12 gets a copy of the boot sector.
    copySector(b, 0, 12, l.sectorSize);

    // Heap clusters are numbered from 2: heapOffset 128, rootCluster 4 and clusterShift 3 with
    // 512-byte sectors give 128 × 512 + 2 × 4096 = 73728.
    const size_t root = size_t(l.heapOffset) * l.sectorSize + size_t(l.rootCluster - 2) * (l.sectorSize << l.clusterShift);
    // Three entries, 32 bytes apart, at the start of the root directory cluster.
    b.at(root) = 0x83;
    b.at(root + 32) = 0x81;
    b.at(root + 64) = 0x82;
    return b;
}

void putHfspHeaderNode(Bytes& b, size_t at, uint16_t nodeSize)
{
    b.at(at + 8) = 1;  // header node, height 0, no links
    putBE16(b, at + 10, 3);
    // The node size goes 18 bytes into the record that starts at 14, and the node's last two bytes
    // hold that record's offset, 14.
    putBE16(b, at + 14 + 18, nodeSize);
    putBE16(b, at + nodeSize - 2, 14);
}

Bytes makeHfspVolume(const HfspLayout& l)
{
    const size_t size = size_t(l.blockSize) * l.totalBlocks;
    Bytes b(size, 0);
    // The header sits at 2 × sectorSize, 1024 for 512-byte sectors; 512 bytes of it are copied to
    // the same distance before the end.
    const size_t h = 2 * size_t(l.sectorSize);
    putBE16(b, h, l.signature);
    putBE16(b, h + 2, 4);
    putText(b, h + 8, l.mountedVersion);
    putBE32(b, h + 40, l.blockSize);
    putBE32(b, h + 44, l.totalBlocks);
    const uint32_t blocks[] = {l.extentsBlock, l.catalogBlock, l.attributesBlock};
    for (unsigned i = 0; i < 3; ++i) {
        // Fork records are 80 bytes each, starting at 192: the first extent's start block is at
        // +16 and its length, 1 block, at +20.
        putBE32(b, h + 192 + i * 80 + 16, blocks[i]);  // first extent of each tree's fork
        putBE32(b, h + 192 + i * 80 + 20, 1);
        // Each header node goes at its start block times blockSize, so the three blocks must
        // differ and lie within totalBlocks.
        putHfspHeaderNode(b, size_t(blocks[i]) * l.blockSize, l.nodeSize);
    }
    std::memcpy(&b.at(size - h), &b.at(h), 512);
    return b;
}

uint16_t fatDate(int year, int month, int day)
{
    // Years since 1980 go in bits 9 and up, the month in bits 5 to 8 and the day in bits 0 to 4:
    // 2021-03-14 gives (41 << 9) | (3 << 5) | 14 = 21102.
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}

void putFatEntry(Bytes& b, size_t at, const FatEntry& e)
{
    // Exactly 11 bytes are copied, so e.name must hold at least 11.
    std::memcpy(&b.at(at), e.name, 11);
    b.at(at + 11) = e.attributes;
    putLE16(b, at + 14, 0x6000);  // 12:00:00
    putLE16(b, at + 16, e.created);
    putLE16(b, at + 18, e.accessed);
    // The cluster is split, with its high 16 bits at 20 and its low 16 bits at 26.
    putLE16(b, at + 20, uint16_t(e.cluster >> 16));
    putLE16(b, at + 22, 0x6000);
    putLE16(b, at + 24, e.written);
    putLE16(b, at + 26, uint16_t(e.cluster));
    putLE32(b, at + 28, e.size);
}

size_t putLongName(Bytes& b, size_t at, const std::u16string& name, const char* shortName, bool deleted)
{
    static const int chars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Each step rotates the sum right by one bit and adds the next short-name byte; every
    // long-name piece carries the result at byte 13.
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(shortName[i]));
    // 13 characters per piece, rounded up: 14 or 26 characters take 2 pieces, and 27 take 3.
    const size_t pieces = (name.size() + 12) / 13;
    for (size_t p = 0; p < pieces; ++p) {
        // Disk order: the last piece first, the first piece just before the short entry.
        const size_t piece = pieces - 1 - p;
        const size_t e = at + p * 32;
        std::memset(&b.at(e), 0, 32);
        // Pieces are numbered from 1. The first one written holds the end of the name and also
        // gets 0x40. A deleted set gets 0xE5 in every piece instead.
        b.at(e) = deleted ? 0xE5 : uint8_t((piece + 1) | (p == 0 ? 0x40 : 0));
        b.at(e + 11) = 0x0F;
        b.at(e + 13) = sum;
        for (size_t i = 0; i < 13; ++i) {
            const size_t c = piece * 13 + i;
            // A single 0 follows the name's end, and any slots left after it get 0xFFFF; a name
            // that exactly fills its last piece gets no 0.
            putLE16(b, e + chars[i], c < name.size() ? uint16_t(name[c]) : c == name.size() ? 0 : 0xFFFF);
        }
    }
    // Returns the number of entries written, so the short entry belongs at at + 32 × pieces.
    return pieces;
}

size_t putExFatSet(Bytes& b, size_t at, const ExFatSet& s)
{
    // 15 characters per name entry, rounded up: a 16-character name takes 2.
    const size_t names = (s.name.size() + 14) / 15;
    const uint8_t inUse = s.inUse ? 0x80 : 0;
    // Zeroes the primary entry, the stream entry and every name entry before any field is written.
    std::memset(&b.at(at), 0, (2 + names) * 32);
    // The 0x80 bit is set only when inUse, so a set with inUse false gets the types 0x05, 0x40 and
    // 0x41.
    b.at(at) = 0x05 | inUse;
    b.at(at + 1) = uint8_t(1 + names);
    putLE16(b, at + 4, s.folder ? 0x10 : 0x20);
    // Each date goes into the high 16 bits of its 32-bit field, with the low 16 bits zero; the
    // modified date fills both 12 and 16.
    putLE32(b, at + 8, uint32_t(s.created) << 16);
    putLE32(b, at + 12, uint32_t(s.modified) << 16);
    putLE32(b, at + 16, uint32_t(s.modified) << 16);
    const size_t stream = at + 32;
    b.at(stream) = 0x40 | inUse;
    b.at(stream + 1) = s.streamFlags;
    b.at(stream + 3) = uint8_t(s.name.size());
    putLE64(b, stream + 8, s.validLength);
    putLE32(b, stream + 20, s.firstCluster);
    putLE64(b, stream + 24, s.dataLength);
    for (size_t i = 0; i < names; ++i) {
        const size_t e = stream + 32 * (1 + i);
        b.at(e) = 0x41 | inUse;
        for (size_t c = 0; c < 15 && i * 15 + c < s.name.size(); ++c)
            putLE16(b, e + 2 + 2 * c, uint16_t(s.name[i * 15 + c]));
    }
    // Returns the number of entries written: 2 plus the name entries.
    return 2 + names;
}

} // namespace testsupport
