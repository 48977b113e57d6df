#include "bc_fat32.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"
#include "engine/BCTime.h"
#include "engine/BFileInfor.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool BCFAT32::IsBootSector(const uint8_t* sector)
{
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 82, 5, "FAT32");
}

bool BCFAT32::DataArea(const uint8_t* sector, uint32_t sectorSize, uint64_t fatSectors, uint64_t rootBytes,
                       uint32_t& clusterSize, uint64_t& firstClusterOffset)
{
    const uint32_t sectorsPerCluster = sector[13];
    if (sectorsPerCluster == 0)
        return false;
    clusterSize = sectorSize * sectorsPerCluster;
    // Wraps below zero on a tiny volume with huge clusters; cluster n >= 2
    // still lands right in 64-bit arithmetic.
    firstClusterOffset = (BGetLE16(sector + 14) + fatSectors) * sectorSize + rootBytes - 2 * uint64_t(clusterSize);
    return true;
}

bool BCFAT32::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    const uint64_t fatSectors = uint64_t(sector[16]) * BGetLE32(sector + 36);
    size = uint64_t(BGetLE32(sector + 32)) * sectorSize;
    return DataArea(sector, sectorSize, fatSectors, 0, clusterSize, firstClusterOffset);
}

bool BCFAT32::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCFAT32::CheckFatCopies(IBDevice* device, uint64_t firstFat, uint64_t fatLength, uint32_t sectorSize)
{
    // With no FAT length both "copies" are the same sector and agree trivially.
    uint64_t secondFat;
    if (fatLength == 0 || __builtin_add_overflow(firstFat, fatLength, &secondFat))
        return false;
    std::vector<uint8_t> first, second;
    if (!BCReadBytes(device, firstFat, sectorSize, true, first) ||
        !BCReadBytes(device, secondFat, sectorSize, true, second))
        return false;
    if (std::memcmp(first.data(), first.data() + 32, 32) == 0)
        return false;
    return first == second;
}

bool BCFAT32::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length != int(sectorSize) || !IsBootSector(sector))
        return false;
    const uint64_t backupOffset = uint64_t(BGetLE16(sector + 50)) * sectorSize;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size;

    // A backup field of 0 means no backup: reading it would only find this
    // sector again, so such a sector is confirmed through its FATs.
    if (backupOffset != 0) {
        uint64_t at;
        std::vector<uint8_t> copy;
        if (__builtin_add_overflow(offset, backupOffset, &at) || !BCReadBytes(device, at, sectorSize, false, copy))
            return false;
        if (IsBootSector(copy.data())) {
            // A primary boot sector with its backup in place.
            return Geometry(copy.data(), sectorSize, clusterSize, firstClusterOffset, size) &&
                   BCSetBrief(brief, offset, size, firstClusterOffset, clusterSize, BFS_FAT32);
        }
    }

    // Taken as the backup: the volume starts that many sectors earlier.
    if (offset < backupOffset || !Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size))
        return false;
    const uint64_t start = offset - backupOffset;
    uint64_t firstFat;
    const uint64_t fatLength = uint64_t(BGetLE32(sector + 36)) * sectorSize;
    return BCMulAdd(BGetLE16(sector + 14), sectorSize, start, firstFat) &&
           CheckFatCopies(device, firstFat, fatLength, sectorSize) &&
           BCSetBrief(brief, start, size, firstClusterOffset, clusterSize, BFS_FAT32);
}

// ---- Directory entries ----

namespace {
constexpr uint8_t kLongName = 0x0F;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kErased = 0xE5;
// Long-name entries allowed before a short entry: the longest name, 255
// characters, takes 20.
constexpr uint32_t kMaxLongEntries = 20;
constexpr uint32_t kMaxLongName = 260;
// Implausible short entries in a row after which data is not a directory.
constexpr uint32_t kMaxImplausible = 4;
constexpr int kLongChars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

bool IsDotEntry(const uint8_t* e)
{
    return std::memcmp(e, ".       ", 8) == 0;
}

bool IsDotDotEntry(const uint8_t* e)
{
    return std::memcmp(e, "..         ", 11) == 0;
}

// A date whose month and day are set.
bool ValidDate(uint16_t date)
{
    return ((date >> 5) & 0x0F) != 0 && (date & 0x1F) != 0;
}

bool ValidTime(uint16_t time)
{
    return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

// Up to `count` bytes until the first space.
int Trimmed(const uint8_t* bytes, int count)
{
    int n = 0;
    while (n < count && bytes[n] != ' ')
        ++n;
    return n;
}
// The characters of one long-name piece before its terminator; `ended` is
// set when the piece holds one (0x0000, or the 0xFFFF padding after it).
void PieceChars(const uint8_t* piece, char16_t* text, int& n, bool& ended)
{
    n = 0;
    ended = false;
    for (int at : kLongChars) {
        const uint16_t c = BGetLE16(piece + at);
        if (c == 0x0000 || c == 0xFFFF) {
            ended = true;
            return;
        }
        text[n++] = char16_t(c);
    }
}

char AsciiUpper(char16_t c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : char(c);
}

// A long name of a deleted set, whose pieces lost their sequence numbers,
// that ends without a terminator may have lost its last pieces: it is kept
// only when its extension agrees with the short entry's, letter for letter
// where the short one could have been made from it.
bool ExtensionAgrees(const BString& name, const uint8_t* entry)
{
    const int extension = Trimmed(entry + 8, 3);
    if (!extension)
        return true;
    int dot = -1;
    const int length = int(name.Length());
    for (int i = 0; i < length; ++i)
        if (name[unsigned(i)] == u'.')
            dot = i;
    if (dot < 0 || length - dot - 1 < extension)
        return false;
    for (int k = 0; k < extension; ++k) {
        const char16_t c = name[unsigned(dot + 1 + k)];
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letterOrDigit && AsciiUpper(c) != char(entry[8 + k]))
            return false;
    }
    return true;
}

// The long name that the entries just before the short entry at `index` of
// `data` give it, gathered by sequence number and checked against the short
// entry's checksum; empty when there is none or the set is incomplete, out of
// order or another entry's. The pieces of a deleted set lost their sequence
// numbers with their first byte (and the short entry its first byte, which
// the checksum covers): they must agree with one another on the checksum and
// the last must end the name. `tooLong` is set past kMaxLongName characters.
BString GatherLongName(const uint8_t* data, uint32_t index, bool& tooLong)
{
    tooLong = false;
    const uint8_t* entry = data + uint64_t(index) * 32;
    const bool deleted = entry[0] == kErased;
    uint8_t sum = 0;
    BCFAT32::GetCheckSum(entry, sum);
    BString name;
    uint32_t pieces = 0;
    bool complete = false;
    for (uint32_t j = index; j > 0 && data[uint64_t(j - 1) * 32 + 11] == kLongName; --j) {
        const uint8_t* piece = data + uint64_t(j - 1) * 32;
        ++pieces;
        if (pieces > kMaxLongEntries)
            return BString();
        bool last;
        if (deleted) {
            if (piece[0] != kErased || piece[13] != data[uint64_t(index - 1) * 32 + 13])
                return BString();
        } else if ((piece[0] & 0x1F) != pieces || (piece[0] & 0xA0) || piece[13] != sum) {
            return BString();
        }
        char16_t text[13];
        int n;
        bool ended;
        PieceChars(piece, text, n, ended);
        last = deleted ? ended : (piece[0] & 0x40) != 0;
        // Only the last piece may end the name.
        if (ended && !last)
            return BString();
        name += BString(text, n);
        if (name.Length() > kMaxLongName) {
            tooLong = true;
            return BString();
        }
        if (last) {
            // A deleted set's terminator must be in its farthest piece.
            const uint8_t* before = j > 1 ? piece - 32 : nullptr;
            if (deleted && before && before[11] == kLongName && before[0] == kErased && before[13] == piece[13])
                return BString();
            complete = true;
            break;
        }
    }
    if (pieces == 0)
        return BString();
    // A deleted name that fills its last piece exactly has no terminator.
    if (!complete && !(deleted && ExtensionAgrees(name, entry)))
        return BString();
    return name;
}
} // namespace

uint32_t BCFAT32::StartCluster(const uint8_t* entry)
{
    return (uint32_t(BGetLE16(entry + 20)) << 16) | BGetLE16(entry + 26);
}

uint64_t BCFAT32::DosDate(uint16_t date)
{
    if (!ValidDate(date))
        return 0;
    uint64_t time = 0;
    BCTime::MakeCTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time);
    return time;
}

bool BCFAT32::IsCharOrNumber(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
}

BString BCFAT32::GetsShortItemFileName(const ShortItem* entry)
{
    const uint8_t* e = entry->bytes;
    char name[12];
    int n = 0;
    const int base = Trimmed(e, 8);
    // Bits 3 and 4 of byte 12 ask for the base and the extension in lower case.
    const auto cased = [](uint8_t c, bool lower) { return char((lower && c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); };
    for (int i = 0; i < base; ++i)
        name[n++] = (i == 0 && e[i] == kErased) ? 'D' : cased(e[i], e[12] & 0x08);
    const int extension = Trimmed(e + 8, 3);
    if (extension) {
        name[n++] = '.';
        for (int i = 0; i < extension; ++i)
            name[n++] = cased(e[8 + i], e[12] & 0x10);
    }
    return BString(name, n);
}

BString BCFAT32::GetLongItemStr(const LongItem* entry)
{
    char16_t text[13];
    int n;
    bool ended;
    PieceChars(entry->bytes, text, n, ended);
    return BString(text, n);
}

uint8_t BCFAT32::GetCheckSum(const uint8_t* shortName, uint8_t& sum)
{
    sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

bool BCFAT32::CheckShortItem(const uint8_t* entry)
{
    const uint8_t attributes = entry[11];
    if (attributes > 0x3F)
        return false;
    for (int i = 8; i < 11; ++i) {
        if ((attributes & kDirectory) ? entry[i] != ' ' : !IsCharOrNumber(entry[i]))
            return false;
    }
    // Creation and last-access dates are optional and left 0 by writers that
    // keep no such dates (many cameras and recorders); the last-write date is
    // always kept.
    const uint16_t created = BGetLE16(entry + 16), accessed = BGetLE16(entry + 18);
    if ((created && !ValidDate(created)) || (accessed && !ValidDate(accessed)) || !ValidDate(BGetLE16(entry + 24)))
        return false;
    return ValidTime(BGetLE16(entry + 22)) && ValidTime(BGetLE16(entry + 14));
}

int BCFAT32::AnalyzeDirItem(IBDevice* device, const uint8_t* data, uint32_t length, uint32_t& consumed,
                            BFileInfor** out, bool allEntries, CRepairHighPart* repair)
{
    const uint32_t count = length / 32;
    const uint32_t clusterSize = device ? device->GetClusterSize() : 0;
    if (!data || !out || count == 0 || clusterSize == 0)
        return -1;
    const uint64_t deviceSize = device->GetSize();
    uint32_t longRun = 0, implausible = 0;
    // Entries before the trailing long-name entries need not be seen again.
    uint32_t settled = 0;

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = data + uint64_t(i) * 32;
        const uint8_t attributes = e[11];
        if (attributes != kLongName)
            settled = i + 1;
        // Hidden + archive (0x22) is a file like any other: files hidden by a
        // virus or by the user are exactly what people come to recover.
        if (attributes == kVolumeLabel || attributes == kLongName) {
            ++longRun;
            continue;
        }
        if (attributes & kVolumeLabel)
            continue;
        if (longRun > kMaxLongEntries)
            return -1;
        longRun = 0;

        uint32_t cluster = StartCluster(e);
        if (!CheckShortItem(e) || uint64_t(cluster) * clusterSize > deviceSize) {
            if (++implausible >= kMaxImplausible)
                return -1;
            continue;
        }
        implausible = 0;
        if (IsDotEntry(e)) {
            if (repair)
                repair->UpdateCluster(cluster);
            continue;
        }
        if (IsDotDotEntry(e))
            continue;

        const bool deleted = e[0] == kErased;
        const bool folder = attributes & kDirectory;
        const uint32_t size = BGetLE32(e + 28);
        // The state is the entry's own: a live entry found in raw sectors is a
        // live file of the volume it belongs to.
        const uint32_t recordAttributes =
            uint32_t(folder ? BFA_Directory : BFA_File) | (deleted ? uint32_t(BFA_Deleted) : 0u);
        if (folder) {
            if (repair && deleted)
                repair->RepairDir(cluster);
            else if (repair)
                repair->UpdateCluster(cluster);
        } else if (deleted) {
            if (repair)
                repair->RepairFile(cluster, size);
            if (size == 0)
                continue;
        } else {
            if (!allEntries)
                continue;
            if (repair)
                repair->UpdateCluster(cluster);
            if (size == 0)
                continue;
        }

        // The long name lies in the entries just before, its first piece
        // nearest; a broken set leaves the 8.3 name.
        bool tooLong = false;
        const BString longName = GatherLongName(data, i, tooLong);
        if (tooLong)
            return -1;
        BFileInfor* r = BFileInfor::MakeFileInfor();
        if (!r)
            return -1;
        r->name = longName.IsEmpty() ? GetsShortItemFileName(reinterpret_cast<const ShortItem*>(e)) : longName;
        r->attributes = recordAttributes;
        r->id = cluster;
        r->time1 = DosDate(BGetLE16(e + 16));
        // Shown as "modified": the last-write date, not the creation date.
        r->time2 = DosDate(BGetLE16(e + 24));
        if (!folder) {
            r->size = size;
            r->runList = BCRunList::MakeRunList(BRLT_Extent, 16);
            r->runList->SetExtent(cluster, (uint64_t(size) + clusterSize - 1) / clusterSize);
        }
        consumed = (i + 1) * 32;
        *out = r;
        return 0;
    }
    consumed = settled * 32;
    return 1;
}

bool BCFAT32::CheckDirBegin(const uint8_t* data, uint32_t length, uint32_t& parentCluster, uint32_t& ownCluster)
{
    if (!data || length < 512)
        return false;
    if (std::memcmp(data, ".          ", 11) != 0 || std::memcmp(data + 32, "..         ", 11) != 0)
        return false;
    ownCluster = StartCluster(data);
    parentCluster = StartCluster(data + 32);
    return ownCluster != parentCluster;
}

bool BCFAT32::CheckDirItems(const uint8_t* data, uint32_t length, bool& labelFirst)
{
    if (!data || length < 96 || data[32 + 12] != data[64 + 12])
        return false;
    const uint32_t available = length / 32;
    uint32_t examined = 3;
    for (uint32_t i = 0; i < examined; ++i) {
        const uint8_t* e = data + uint64_t(i) * 32;
        const uint8_t attributes = e[11];
        if (attributes == kLongName) {
            if (++examined > available)
                return false;
            continue;
        }
        if (i == 0 && (attributes == kVolumeLabel || attributes == 0x22)) {
            static const uint8_t zeros[10] = {};
            const bool label = std::memcmp(e + 12, zeros, 10) == 0 &&
                               (BGetLE16(e + 22) != 0 || BGetLE16(e + 24) != 0) && std::memcmp(e + 26, zeros, 6) == 0;
            if (label) {
                labelFirst = true;
                return true;
            }
            // A hidden file first in the folder is tested as a file.
            if (attributes == kVolumeLabel)
                return false;
        }
        if ((attributes & kVolumeLabel) || !CheckShortItem(e))
            return false;
        if (i == 0)
            return true;
        const uint8_t* before = e - 32;
        // A deleted entry's checksum cannot be checked: its first byte is gone.
        if (e[0] == kErased || before[11] != kLongName)
            return true;
        if (BGetLE16(before + 26) == 0) {
            uint8_t sum;
            return before[13] == GetCheckSum(e, sum);
        }
    }
    return false;
}

BCFatStep BCFAT32::GetNextCluster(IBDevice* device, uint64_t fatOffset, uint32_t cluster, uint32_t& next,
                                  BFileSystemType type)
{
    next = 0;
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize)
        return BCFatStep::Unreadable;
    const uint32_t width = type == BFS_FAT16 ? 2 : 4;
    const uint32_t perSector = sectorSize / width;
    uint64_t at;
    std::vector<uint8_t> sector;
    if (!BCMulAdd(cluster - cluster % perSector, width, fatOffset, at) ||
        !BCReadBytes(device, at, sectorSize, true, sector))
        return BCFatStep::Unreadable;
    const uint8_t* entry = sector.data() + (cluster % perSector) * width;
    uint32_t value;
    uint32_t firstSpecial; // bad cluster; every value from here on ends the chain
    switch (type) {
    case BFS_FAT16:
        value = BGetLE16(entry);
        firstSpecial = 0xFFF7;
        break;
    case BFS_ExFAT:
        value = BGetLE32(entry);
        firstSpecial = 0xFFFFFFF7;
        break;
    default:
        // The top four bits of a FAT32 entry are reserved.
        value = BGetLE32(entry) & 0x0FFFFFFF;
        firstSpecial = 0x0FFFFFF7;
        break;
    }
    // 0 is a free cluster and 1 reserved: neither continues a chain.
    if (value < 2 || value >= firstSpecial)
        return BCFatStep::End;
    next = value;
    return BCFatStep::Next;
}

bool BCFAT32::CheckChildDir(IBDevice* device, uint64_t value)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    std::vector<uint8_t> sector(sectorSize);
    return sectorSize && device->ReadEx(value, sector.data(), sectorSize) && StartCluster(sector.data()) == value;
}

// ---- Start-cluster repair ----

CRepairHighPart::CRepairHighPart(IBDevice* device)
    : m_Device(device), m_SectorSize(BCBootSectorSize(device)), m_ClusterSize(device ? device->GetClusterSize() : 0)
{
    m_Sector.resize(m_SectorSize);
}

CRepairHighPart::~CRepairHighPart() = default;

void CRepairHighPart::UpdateCluster(uint32_t cluster)
{
    m_Recent.Add(cluster);
    if (m_Recent.Count() > kRecent)
        m_Recent.RemoveAt(0);
}

void CRepairHighPart::HighAdd(uint32_t& cluster)
{
    cluster += 0x10000;
}

bool CRepairHighPart::CmpLow(uint32_t a, uint32_t b)
{
    return (a & 0xFFFF) == (b & 0xFFFF);
}

void CRepairHighPart::RepairFile(uint32_t& cluster, uint32_t size)
{
    if (cluster <= 0xFFFF && m_Recent.Count())
        cluster |= m_Recent.GetAt(m_Recent.Count() - 1) & 0xFFFF0000;
    if (!m_ClusterSize)
        return;
    const uint64_t end = uint64_t(cluster) + (uint64_t(size) + m_ClusterSize - 1) / m_ClusterSize;
    if (end > 0xFFFF)
        UpdateCluster(uint32_t(std::min<uint64_t>(end, UINT32_MAX)));
}

void CRepairHighPart::RepairDir(uint32_t& cluster)
{
    RepairFile(cluster, 0);
    if (!m_SectorSize || !m_ClusterSize)
        return;
    uint32_t candidate = cluster;
    for (int i = 0; i < kDirCandidates; ++i, HighAdd(candidate)) {
        // A folder's first entry is its "." entry, which names the folder itself.
        if (m_Device->ReadEx(uint64_t(candidate) * m_ClusterSize, m_Sector.data(), m_SectorSize) &&
            CmpLow(BGetLE16(m_Sector.data() + 26), cluster)) {
            if (candidate != cluster) {
                UpdateCluster(candidate);
                cluster = candidate;
            }
            return;
        }
    }
}
