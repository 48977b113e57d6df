/*
 * Works out a disk's partitioning from its first sector and fills a DriveLayout. A sector ending
 * in 55 AA whose four slots all have valid boot flags goes to the GPT reader when any slot has
 * type 0xEE, and to the MBR reader otherwise; anything else is Raw. Every sector read goes through
 * TableReader, which refuses ranges past the disk length before it calls the DiskReader. Every
 * partition passes through Place, which turns sectors into bytes and drops or clips it at the disk
 * end. The GPT reader checks the header and entry-array CRCs and falls back to the backup copy.
 */
#include "PartitionTable.h"

#include <zlib.h>

#include <endian.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace platform {

namespace {

// Bounds the links followed within one extended container; the visited set already ends loops, so
// this only limits very long chains.
constexpr uint64_t kMaxChainLinks = 256;
// Real tables hold 128 entries of 128 bytes; anything near a megabyte is noise.
constexpr uint64_t kMaxEntryArrayBytes = 1 << 20;
// Checked together with the byte cap, so count * entrySize stays far below anything that could
// overflow or exhaust memory.
constexpr uint32_t kMaxEntryCount = 4096;

// memcpy reads from any alignment without breaking aliasing rules; le16toh turns the on-disk
// little-endian value into host order, as do the two helpers below.
uint16_t Le16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return le16toh(v);
}

uint32_t Le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return le32toh(v);
}

uint64_t Le64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return le64toh(v);
}

// One 16-byte MBR slot.
struct MbrSlot {
    // Read from bytes 0, 4, 8 and 12 of the 16-byte slot; the CHS bytes in between are ignored.
    uint8_t boot;
    uint8_t type;
    uint32_t start; // sectors
    uint32_t count; // sectors

    explicit MbrSlot(const uint8_t* p) : boot(p[0]), type(p[4]), start(Le32(p + 8)), count(Le32(p + 12)) {}
    // A slot with type 0 or with no sectors is unused, whatever its other fields hold.
    bool Empty() const { return type == 0 || count == 0; }
};

bool HasBootSignature(const std::vector<uint8_t>& sector)
{
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Places a partition of `count` sectors at sector `start` on the disk: false
// when it starts at or past the end, clipped when it runs past it.
bool Place(uint64_t start, uint64_t count, uint32_t sectorSize, uint64_t diskLength, PartitionEntry& entry)
{
    const uint64_t offset = start * sectorSize; // both below 2^32 * 2^16: no overflow
    if (count == 0 || offset >= diskLength)
        return false;
    entry.offset = offset;
    // Clipping example: disk of 1,000,000 bytes, 512-byte sectors, start 1900, count 100: offset
    // 972,800, and the 51,200 bytes asked for become the 27,200 left.
    entry.length = std::min<uint64_t>(count * sectorSize, diskLength - offset);
    return true;
}

// Wraps the DiskReader with the disk's geometry so every read is checked against the disk end
// before it is made.
class TableReader {
public:
    TableReader(const DiskReader& read, uint64_t diskLength, uint32_t sectorSize)
        : m_read(read), m_diskLength(diskLength), m_sectorSize(sectorSize)
    {
    }

    bool Sector(uint64_t lba, std::vector<uint8_t>& out) const { return Bytes(lba, m_sectorSize, out); }

    bool Bytes(uint64_t lba, uint64_t length, std::vector<uint8_t>& out) const
    {
        // Checking the LBA before multiplying keeps lba * sectorSize at or below diskLength, so
        // neither the product nor the subtraction below can wrap.
        if (lba > m_diskLength / m_sectorSize)
            return false;
        const uint64_t offset = lba * m_sectorSize;
        if (length > m_diskLength - offset)
            return false;
        out.assign(size_t(length), 0);
        // A zero-length read succeeds with an empty buffer and never calls the reader.
        return length == 0 || m_read(offset, out.data(), size_t(length));
    }

    uint64_t Sectors() const { return m_diskLength / m_sectorSize; }
    uint32_t SectorSize() const { return m_sectorSize; }
    uint64_t DiskLength() const { return m_diskLength; }

private:
    // Held by reference: the DiskReader must outlive this object.
    const DiskReader& m_read;
    uint64_t m_diskLength;
    uint32_t m_sectorSize;
};

// Walks one extended container's chain of boot records. In each record, logical slots are relative
// to that record, while the link slot is relative to the container's start. Logical partitions are
// numbered from `nextNumber`, which the caller shares across containers.
void ReadExtendedChain(const TableReader& disk, const MbrSlot& container, uint32_t& nextNumber,
                       std::vector<PartitionEntry>& out)
{
    const uint64_t first = container.start;
    const uint64_t end = first + container.count;
    std::set<uint64_t> visited;
    uint64_t current = first;
    std::vector<uint8_t> sector;
    for (uint64_t links = 0; links < kMaxChainLinks; ++links) {
        // A link must stay inside the container and never come back to a
        // sector already read: that is how looping chains end.
        if (current < first || current >= end || !visited.insert(current).second)
            return;
        if (!disk.Sector(current, sector) || !HasBootSignature(sector))
            return;
        uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            MbrSlot slot(sector.data() + 446 + 16 * i);
            if (slot.Empty())
                continue;
            if (IsExtendedMbrType(slot.type)) {
                // Only the first extended slot of a record is followed; its start counts from the
                // container, so a link cannot point backwards past `first` without being caught at
                // the loop top.
                if (next == 0)
                    next = first + slot.start;
                continue;
            }
            PartitionEntry entry;
            entry.style = PartitionStyle::Mbr;
            entry.mbrType = slot.type;
            entry.bootable = slot.boot == 0x80;
            // Example: container at sector 2048, record at 4096, slot start 63: the logical
            // partition begins at sector 4159.
            if (!Place(current + slot.start, slot.count, disk.SectorSize(), disk.DiskLength(), entry))
                continue;
            // Numbers go only to partitions that were placed, so a dropped one leaves no gap.
            entry.number = nextNumber++;
            out.push_back(entry);
        }
        if (next == 0)
            return;
        current = next;
    }
}

// Always succeeds once called. Primary partitions keep their slot number even when earlier slots
// are empty, and extended containers stay in the list beside their logical partitions.
bool ReadMbr(const TableReader& disk, const std::vector<uint8_t>& sector, DriveLayout& layout)
{
    layout.style = PartitionStyle::Mbr;
    layout.mbrSignature = Le32(sector.data() + 440);
    std::vector<MbrSlot> containers;
    for (int i = 0; i < 4; ++i) {
        MbrSlot slot(sector.data() + 446 + 16 * i);
        if (slot.Empty())
            continue;
        PartitionEntry entry;
        entry.style = PartitionStyle::Mbr;
        entry.number = uint32_t(i + 1);
        entry.mbrType = slot.type;
        entry.bootable = slot.boot == 0x80;
        if (!Place(slot.start, slot.count, disk.SectorSize(), disk.DiskLength(), entry))
            continue;
        layout.partitions.push_back(entry);
        if (IsExtendedMbrType(slot.type))
            containers.push_back(slot);
    }
    // Logical numbers continue from 5 across every container, in slot order.
    uint32_t nextNumber = 5;
    for (const MbrSlot& container : containers)
        ReadExtendedChain(disk, container, nextNumber, layout.partitions);
    return true;
}

// Reads and checks the GPT header at `lba` and its entry array.
bool ReadGptAt(const TableReader& disk, uint64_t lba, DriveLayout& layout, uint64_t* alternate)
{
    // On success fills the layout and, when `alternate` is given, the LBA the header names for its
    // other copy; that LBA is stored once the header's own checks pass, even if the entry array
    // then fails.
    std::vector<uint8_t> header;
    if (!disk.Sector(lba, header) || header.size() < 92 || std::memcmp(header.data(), "EFI PART", 8) != 0)
        return false;
    const uint32_t headerSize = Le32(header.data() + 12);
    // The CRC covers headerSize bytes, so it must fit in the sector and hold every field read
    // below.
    if (headerSize < 92 || headerSize > header.size())
        return false;
    const uint32_t headerCrc = Le32(header.data() + 16);
    // The CRC is taken with its own field zeroed, and a header must name the LBA it was found at,
    // so a copy found in the wrong place is rejected.
    std::vector<uint8_t> zeroed(header.begin(), header.begin() + headerSize);
    std::memset(zeroed.data() + 16, 0, 4);
    if (GptCrc32(zeroed.data(), zeroed.size()) != headerCrc || Le64(header.data() + 24) != lba)
        return false;
    if (alternate)
        *alternate = Le64(header.data() + 32);
    const uint64_t firstUsable = Le64(header.data() + 40);
    const uint64_t lastUsable = Le64(header.data() + 48);
    const uint64_t entriesLba = Le64(header.data() + 72);
    const uint32_t count = Le32(header.data() + 80);
    const uint32_t entrySize = Le32(header.data() + 84);
    const uint32_t arrayCrc = Le32(header.data() + 88);
    // Entries of at least 128 bytes and a multiple of 8; the array must also lie inside the disk,
    // which Bytes checks.
    if (firstUsable > lastUsable || entrySize < 128 || entrySize % 8 != 0 || count > kMaxEntryCount ||
        uint64_t(count) * entrySize > kMaxEntryArrayBytes)
        return false;
    std::vector<uint8_t> array;
    const uint64_t arrayBytes = uint64_t(count) * entrySize;
    if (!disk.Bytes(entriesLba, arrayBytes, array) || GptCrc32(array.data(), array.size()) != arrayCrc)
        return false;

    // Nothing in the layout is written until both CRCs pass, so a failed attempt leaves it for the
    // next one.
    layout.style = PartitionStyle::Gpt;
    std::memcpy(layout.diskGuid.bytes, header.data() + 56, 16);
    layout.partitions.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = array.data() + uint64_t(i) * entrySize;
        PartitionEntry entry;
        entry.style = PartitionStyle::Gpt;
        std::memcpy(entry.typeGuid.bytes, p, 16);
        // A zero type GUID is an unused entry; it is skipped but still counts for numbering, since
        // the number is the index plus one.
        if (entry.typeGuid.IsZero())
            continue;
        std::memcpy(entry.uniqueGuid.bytes, p + 16, 16);
        const uint64_t firstLba = Le64(p + 32);
        const uint64_t lastLba = Le64(p + 40);
        entry.attributes = Le64(p + 48);
        // The name is 36 UTF-16 units at entry offset 56, ending at the first NUL unit or at the
        // field's end.
        for (int k = 0; k < 36; ++k) {
            char16_t unit = char16_t(Le16(p + 56 + 2 * k));
            if (unit == 0)
                break;
            entry.name.push_back(unit);
        }
        // Example: a 1000-sector disk and an entry from 900 to 1200: `last` becomes 999 and the
        // partition keeps 100 sectors.
        if (lastLba < firstLba || firstLba >= disk.Sectors())
            continue;
        const uint64_t last = std::min(lastLba, disk.Sectors() - 1);
        if (!Place(firstLba, last - firstLba + 1, disk.SectorSize(), disk.DiskLength(), entry))
            continue;
        entry.number = i + 1;
        layout.partitions.push_back(entry);
    }
    return true;
}

// Tries the primary at LBA 1, then the copy the primary header names, then the disk's last sector.
bool ReadGpt(const TableReader& disk, DriveLayout& layout)
{
    uint64_t alternate = 0;
    if (ReadGptAt(disk, 1, layout, &alternate))
        return true;
    // The primary copy is damaged: the backup sits where the primary header
    // says, or else in the last sector of the disk.
    const uint64_t last = disk.Sectors() ? disk.Sectors() - 1 : 0;
    // `alternate` stays 0 when the primary header failed its own checks; comparing with `last`
    // avoids reading that sector twice.
    if (alternate > 1 && alternate != last && ReadGptAt(disk, alternate, layout, nullptr))
        return true;
    // `last > 1` keeps tiny disks from retrying LBA 1 or reading LBA 0 as a header.
    return last > 1 && ReadGptAt(disk, last, layout, nullptr);
}

} // namespace

bool Guid::IsZero() const
{
    return std::all_of(std::begin(bytes), std::end(bytes), [](uint8_t b) { return b == 0; });
}

// The first three fields are little-endian on disk and printed through Le32 and Le16; the last
// eight bytes print in stored order. 36 characters plus the NUL fill the 37-byte buffer.
std::string Guid::ToString() const
{
    char text[37];
    const uint8_t* b = bytes;
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(Le32(b)),
                  unsigned(Le16(b + 4)), unsigned(Le16(b + 6)), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool Guid::operator==(const Guid& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool IsExtendedMbrType(uint8_t type)
{
    // The three extended-container types: CHS, LBA and Linux extended.
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// zlib's crc32 takes a uInt length, so larger buffers go in pieces of at most 1 GiB; chaining the
// CRC gives the same value as one pass.
uint32_t GptCrc32(const void* data, size_t length)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = static_cast<const Bytef*>(data);
    while (length > 0) {
        const uInt chunk = uInt(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return uint32_t(crc);
}

// The layout is reset first, so even a false return carries the disk length and sector size.
bool ReadDriveLayout(const DiskReader& read, uint64_t diskLength, uint32_t sectorSize, DriveLayout& layout)
{
    layout = DriveLayout();
    layout.diskLength = diskLength;
    layout.sectorSize = sectorSize;
    // Sector sizes must be powers of two from 512 to 65536, which also keeps start * sectorSize in
    // Place below 2^48.
    if (sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1)) != 0)
        return false;
    TableReader disk(read, diskLength, sectorSize);
    std::vector<uint8_t> sector;
    if (!disk.Sector(0, sector))
        return false;
    // No boot signature: a disk without a table, reported as Raw with success.
    if (!HasBootSignature(sector))
        return true;
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        MbrSlot slot(sector.data() + 446 + 16 * i);
        // A boot sector of an unpartitioned volume also ends in 55 AA; its
        // code where the slots would be rarely has valid boot flags.
        if (slot.boot != 0 && slot.boot != 0x80)
            return true;
        // An 0xEE slot anywhere among the four sends the disk to the GPT reader, even if other
        // slots hold MBR partitions.
        protective = protective || slot.type == 0xEE;
    }
    if (protective) {
        if (ReadGpt(disk, layout))
            return true;
        // After a failed GPT the layout is Raw again, with only the length and sector size kept.
        layout = DriveLayout();
        layout.diskLength = diskLength;
        layout.sectorSize = sectorSize;
        return false;
    }
    // Any other signed first sector is read as an MBR.
    return ReadMbr(disk, sector, layout);
}

} // namespace platform
