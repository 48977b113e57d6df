/*
 * Recognises NTFS boot sectors, checks master-file-table records and decodes them into found-file
 * records. AnalyzeDbr and StrictAnalyzeDbr share IsBootSector and Geometry, and the strict form
 * also confirms record 0 of the MFT at its primary or backup position. Decoding goes from
 * AttributeWalk, which yields headers that fit the record, through Attribute, which hands out only
 * content inside the attribute, to AttributeRunList and AnalyzeRnListData, which build the run
 * lists. ChangeUpdateArray must run on a record before AnalyzeMFT or GetRunList read it, as
 * GetClusterInfor does with its copies.
 */
#include "bc_ntfs.h"

#include "bc_bootsector.h"
#include "engine/BCSmallFunction.h"
#include "engine/BCTime.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Type of the attribute CheckMFT requires first in a record.
constexpr uint32_t kStandardInformation = 0x10;
// Type of the attribute CheckMFT requires second; AnalyzeMFT reads names from attributes of this
// type.
constexpr uint32_t kFileName = 0x30;

// Byte 13 counts sectors per cluster up to 0x80. Larger clusters (128 KiB and
// up on 512-byte sectors) are stored as a negative exponent: 2^(256 - x)
// sectors, as mkntfs writes them (0xF8 for 128 KiB) and ntfs-3g reads them.
bool ClusterSize(uint8_t code, uint32_t sectorSize, uint32_t& clusterSize)
{
    // A code of 0 would give a zero cluster size, so it is refused.
    if (code == 0)
        return false;
    uint64_t sectors = code;
    // Example: code 0xF8 gives shift 8, so 256 sectors, which is 131072 bytes on 512-byte sectors.
    // A shift of 32 or more is refused so the shift stays defined.
    if (code > 0x80) {
        const unsigned shift = 256u - code;
        if (shift >= 32)
            return false;
        sectors = uint64_t(1) << shift;
    }
    const uint64_t bytes = sectors * sectorSize;  // below 2^48
    // The cluster size must fit the 32-bit output.
    if (bytes > UINT32_MAX)
        return false;
    clusterSize = uint32_t(bytes);
    return true;
}
} // namespace

bool BCCNTFS::IsBootSector(const uint8_t* sector)
{
    // The "NTFS" text sits at byte 3, just after the jump instruction.
    return BCHasBootSignature(sector) && BCIsTypeText(sector + 3, 4, "NTFS");
}

bool BCCNTFS::Geometry(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                       uint64_t& firstClusterOffset, uint64_t& size)
{
    firstClusterOffset = 0;
    // Clusters count from the volume's start, so the offset is 0. The volume size is the 64-bit
    // sector count at byte 40 times the sector size, and a false result from BCMulAdd fails the
    // whole geometry.
    return ClusterSize(sector[13], sectorSize, clusterSize) && BCMulAdd(BGetLE64(sector + 40), sectorSize, 0, size);
}

bool BCCNTFS::AnalyzeDbr(IBDevice* device, uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size)
{
    // The shared sector-zero reader does the device read and uses IsBootSector as its test and
    // Geometry as its decoder.
    return BCAnalyzeSectorZero(device, IsBootSector, Geometry, clusterSize, firstClusterOffset, size);
}

bool BCCNTFS::CheckMFT(const BCMFTHead* record)
{
    if (!record)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    if (std::memcmp(bytes, "FILE", 4) != 0)
        return false;
    // The first-attribute offset (u16 at 20) is capped at 512, so the reads of its type and length
    // stay well inside the 1024 examined bytes.
    const uint64_t first = BGetLE16(bytes + 20);
    if (first > 512 || BGetLE32(bytes + first) != kStandardInformation)
        return false;
    // The second attribute's type must lie inside the bytes examined.
    const uint64_t second = first + BGetLE32(bytes + first + 4);
    // The sum is 64-bit, so a huge attribute length cannot wrap. Example: first 56 and length 96
    // give second 152, which must end by byte 1024.
    return second + 4 <= kRecordBytes && BGetLE32(bytes + second) == kFileName;
}

bool BCCNTFS::IsFirstMFTRecord(IBDevice* device, uint64_t position, uint32_t sectorSize)
{
    std::vector<uint8_t> record;
    // Two sectors are read, so with 512-byte sectors the 1024 bytes CheckMFT examines are present.
    // The raw record is tested without its fix-up.
    if (!BCReadBytes(device, position, 2 * sectorSize, true, record))
        return false;
    const auto* head = reinterpret_cast<const BCMFTHead*>(record.data());
    // The record number (u32 at 44) must be 0, the MFT's own record.
    return CheckMFT(head) && BGetLE32(record.data() + 44) == 0;
}

bool BCCNTFS::StrictAnalyzeDbr(IBDevice* device, uint64_t offset, const uint8_t* sector, int length,
                               BVolumeBrief& brief)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize || !sector || length < 512 || !IsBootSector(sector))
        return false;
    uint32_t clusterSize;
    uint64_t firstClusterOffset, size;
    if (!Geometry(sector, sectorSize, clusterSize, firstClusterOffset, size))
        return false;
    // The MFT's starting cluster, u64 at byte 48.
    const uint64_t mftCluster = BGetLE64(sector + 48);

    uint64_t mft;
    uint64_t start = offset;
    // The sector is first taken as the primary boot sector, so the volume starts at offset and the
    // MFT lies at offset plus mftCluster times clusterSize.
    if (!BCMulAdd(mftCluster, clusterSize, start, mft) || !IsFirstMFTRecord(device, mft, sectorSize)) {
        // The backup boot sector lies just past the sectors the volume counts.
        if (offset < size)
            return false;
        // Example: on a volume starting at 1048576 with size S, the backup is met at 1048576 + S,
        // so start comes back to 1048576 and the MFT is then checked from there.
        start = offset - size;
        if (!BCMulAdd(mftCluster, clusterSize, start, mft) || !IsFirstMFTRecord(device, mft, sectorSize))
            return false;
    }
    if (!BCSetBrief(brief, start, size, 0, clusterSize, BFS_NTFS))
        return false;
    brief.fsValue1 = 0;
    return true;
}

// ---------------------------------------------------------------- records

namespace {
constexpr uint32_t kData = 0x80;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;
// Update-sequence fix-ups protect the last two bytes of every 512 bytes,
// whatever the device's sector size.
constexpr uint32_t kFixupStride = 512;
// Upper bound on record size shared by RecordSize, RecordFits and ChangeUpdateArray. It keeps
// fix-up strides to at most 128.
constexpr uint32_t kMaxRecordBytes = 65536;
// Resident data is kept in a run-list node of at most this many bytes.
constexpr uint32_t kMaxResidentData = 4095;
// The file-name value's fixed part, up to the name.
constexpr uint32_t kFileNameFixed = 66;

// Lets early returns in AnalyzeMFT and GetClusterInfor free a partly built record.
struct RecordDeleter {
    void operator()(BFileInfor* r) const { BFileInfor::FreeFileInfor(r); }
};
using RecordPtr = std::unique_ptr<BFileInfor, RecordDeleter>;

struct RunListDeleter {
    void operator()(BCRunList* list) const { BCRunList::FreeAllNode(list); }
};
using RunListPtr = std::unique_ptr<BCRunList, RunListDeleter>;

// One attribute whose header and whole length lie inside the record; its
// parts are handed out only when they lie inside the attribute.
struct Attribute {
    // Points at the header inside the caller's record buffer and owns nothing. It is valid only
    // while that buffer lives.
    const uint8_t* p = nullptr;
    uint32_t type = 0;
    uint32_t length = 0;
    bool nonResident = false;
    uint8_t nameLength = 0;
    uint16_t flags = 0;

    bool Named() const { return nameLength != 0; }
    bool Value(const uint8_t*& value, uint32_t& valueLength) const
    {
        // A resident header's value fields end at byte 22, so shorter attributes give no value.
        if (nonResident || length < 24)
            return false;
        const uint64_t size = BGetLE32(p + 16), offset = BGetLE16(p + 20);
        // The sum is 64-bit. Example: with length 72 and offset 24, a size of 48 fits but 49 is
        // refused.
        if (offset + size > length)
            return false;
        value = p + offset;
        valueLength = uint32_t(size);
        return true;
    }
    // The data runs, up to the attribute's end.
    bool Runs(const uint8_t*& runs, uint32_t& runsLength) const
    {
        // 56 bytes cover the non-resident fields up to the real size at 48.
        if (!nonResident || length < 56)
            return false;
        const uint32_t offset = BGetLE16(p + 32);
        if (offset >= length)
            return false;
        runs = p + offset;
        // The decoder receives only the bytes up to the attribute's end, so it cannot read past
        // the attribute.
        runsLength = length - offset;
        return true;
    }
    // A resident or short header reads as VCN 0, which AnalyzeMFT takes as the piece that starts
    // the data.
    uint64_t LowestVcn() const { return nonResident && length >= 56 ? BGetLE64(p + 16) : 0; }
    uint64_t AllocatedSize() const { return nonResident && length >= 56 ? BGetLE64(p + 40) : 0; }
    uint64_t RealSize() const { return nonResident && length >= 56 ? BGetLE64(p + 48) : 0; }
};

// The attributes of a record in order, from the first-attribute offset to
// the end marker or to the first header that does not fit the record.
class AttributeWalk {
public:
    // Reads the u16 at byte 20 at once, so the record must hold at least 22 bytes; RecordFits
    // ensures that for every caller here.
    AttributeWalk(const uint8_t* record, uint32_t recordSize)
        : m_record(record), m_size(recordSize), m_at(BGetLE16(record + 20))
    {
    }
    bool Next(Attribute& a)
    {
        const uint64_t at = m_at;
        // The type and length fields need the 16-byte header in the record before they are read.
        if (at + 16 > m_size || BGetLE32(m_record + at) == kEndMarker)
            return false;
        const uint32_t length = BGetLE32(m_record + at + 4);
        // A length under 16 is refused; a length of 0 would never advance the walk.
        if (length < 16 || at + length > m_size)
            return false;
        a.p = m_record + at;
        a.type = BGetLE32(a.p);
        a.length = length;
        a.nonResident = a.p[8] != 0;
        a.nameLength = a.p[9];
        a.flags = BGetLE16(a.p + 12);
        // m_at is 64-bit, so at plus length cannot wrap.
        m_at = at + length;
        return true;
    }

private:
    const uint8_t* m_record;
    uint64_t m_size;
    uint64_t m_at;
};

BCRunList* ResidentNode(const uint8_t* value, uint32_t length)
{
    // The node holds a 2-byte length, copied in host byte order, followed by the value. At most
    // 4095 plus 2 bytes, which fits the u16 size.
    BCRunList* node = BCRunList::MakeRunList(BRLT_Resident, uint16_t(length + 2));
    const uint16_t stored = uint16_t(length);
    std::memcpy(node->data, &stored, 2);
    std::memcpy(node->data + 2, value, length);
    return node;
}

// The run list an attribute gives: resident data of 1 to 4095 bytes (an
// unnamed attribute only) or its decoded data runs.
BCRunList* AttributeRunList(const Attribute& a)
{
    if (!a.nonResident) {
        const uint8_t* value;
        uint32_t length;
        // Named, empty or over-long resident values give no list, so callers see null.
        if (a.Named() || !a.Value(value, length) || length == 0 || length > kMaxResidentData)
            return nullptr;
        return ResidentNode(value, length);
    }
    const uint8_t* runs;
    uint32_t length;
    return a.Runs(runs, length) ? BCCNTFS::AnalyzeRnListData(runs, length) : nullptr;
}

// The walks read up to recordSize and CheckMFT reads 1024 bytes, so both bounds are needed.
bool RecordFits(const BCMFTHead* record, uint32_t recordSize)
{
    return record && recordSize >= BCCNTFS::kRecordBytes && recordSize <= kMaxRecordBytes;
}
} // namespace

void CopyNumber(unsigned long long& value, const unsigned char* bytes, int count)
{
    // Little-endian assembly. Example: bytes 0x34 0x12 with count 2 give 0x1234.
    value = 0;
    for (int i = 0; i < count && i < 8; ++i)
        value |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
}

void CopyNumber(long long& value, const unsigned char* bytes, int count)
{
    unsigned long long raw;
    CopyNumber(raw, bytes, count);
    // Sign extension fills the bytes above count when the top byte's high bit is set. Example: one
    // byte 0xFF gives -1. Eight bytes need no extension.
    if (count > 0 && count < 8 && (bytes[count - 1] & 0x80))
        raw |= ~0ULL << (8 * count);
    value = static_cast<long long>(raw);
}

uint32_t BCCNTFS::RecordSize(const uint8_t* bootSector, uint32_t clusterSize)
{
    if (!bootSector)
        return 0;
    // Signed byte. Example: 0xF6 is -10, giving 1024 bytes, while code 1 with 4096-byte clusters
    // gives 4096.
    const int8_t code = int8_t(bootSector[0x40]);
    uint64_t size = 0;
    if (code > 0)
        size = uint64_t(code) * clusterSize;
    else if (code < 0 && -code < 32)
        size = uint64_t(1) << -code;
    const bool powerOfTwo = size && (size & (size - 1)) == 0;
    // Only a power of two is accepted. Example: code 3 with 4096-byte clusters gives 12288, so the
    // result is 0.
    return powerOfTwo && size >= kRecordBytes && size <= kMaxRecordBytes ? uint32_t(size) : 0;
}

bool BCCNTFS::ChangeUpdateArray(BCMFTHead* record, uint32_t recordSize)
{
    if (!record || recordSize < kFixupStride || recordSize % kFixupStride || recordSize > kMaxRecordBytes)
        return false;
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    // Array offset is the u16 at 4 and entry count the u16 at 6.
    const uint32_t arrayOffset = BGetLE16(bytes + 4), entries = BGetLE16(bytes + 6);
    const uint32_t strides = recordSize / kFixupStride;
    // The array holds the sequence number and one saved value per stride,
    // after the header's own fields.
    if (entries != strides + 1 || arrayOffset < 8 || arrayOffset + 2 * entries > recordSize)
        return false;
    const uint16_t sequence = BGetLE16(bytes + arrayOffset);
    // Every stride is checked before any byte is written, so a mismatch leaves the record
    // untouched.
    for (uint32_t i = 0; i < strides; ++i)
        if (BGetLE16(bytes + (i + 1) * kFixupStride - 2) != sequence)
            return false;
    for (uint32_t i = 0; i < strides; ++i)
        std::memcpy(bytes + (i + 1) * kFixupStride - 2, bytes + arrayOffset + 2 * (i + 1), 2);
    return true;
}

uint32_t BCCNTFS::GetFileState(uint16_t recordFlags)
{
    // Flags 0 through 3 combine in-use and directory. Any other value, such as one with extra
    // bits, counts as a plain file.
    switch (recordFlags) {
    case 0:
        return BFA_Deleted | BFA_File;
    case 1:
        return BFA_Live;
    case 2:
        return BFA_Directory | BFA_Deleted;
    case 3:
        return BFA_Directory;
    default:
        return BFA_File;
    }
}

uint32_t BCCNTFS::GetFileAttribute(uint32_t fileAttributeFlags)
{
    // Other flag bits are dropped.
    uint32_t bits = 0;
    if (fileAttributeFlags & 0x0800)
        bits |= BFA_Compressed;
    if (fileAttributeFlags & 0x4000)
        bits |= BFA_Encrypted;
    if (fileAttributeFlags & 0x0200)
        bits |= BFA_Sparse;
    return bits;
}

uint8_t* BCCNTFS::GetAttributeDataPoint(BCCommonAttribHead* attribute, uint32_t& length)
{
    if (!attribute)
        return nullptr;
    Attribute a;
    a.p = reinterpret_cast<const uint8_t*>(attribute);
    // The length (u32 at 4) comes from the caller's buffer. Below 16, it is refused before Runs or
    // Value bound the content by it.
    a.length = BGetLE32(a.p + 4);
    a.nonResident = a.p[8] != 0;
    a.nameLength = a.p[9];
    const uint8_t* content;
    if (a.length < 16 || !(a.nonResident ? a.Runs(content, length) : a.Value(content, length)))
        return nullptr;
    // The pointer points into the caller's own attribute; the cast only drops the constness
    // Attribute uses.
    return const_cast<uint8_t*>(content);
}

BCRunList* BCCNTFS::AnalyzeRnListData(const uint8_t* runs, uint32_t length)
{
    if (!runs || length == 0 || runs[0] == 0)
        return nullptr;
    BCRunList* head = nullptr;
    BCRunList** tail = &head;
    int64_t cluster = 0;
    for (uint64_t at = 0; at < length && runs[at] != 0;) {
        // Low nibble gives the count field's size and high nibble gives the offset field's size.
        // Offsets are deltas from the previous run's start.
        const int lengthBytes = runs[at] & 0x0F, offsetBytes = runs[at] >> 4;
        // A run cut off by the length ends decoding, and runs decoded so far are kept.
        if (at + 1 + lengthBytes + offsetBytes > length)
            break;
        unsigned long long count;
        CopyNumber(count, runs + at + 1, lengthBytes);
        uint64_t start = 0;  // a run without an offset is sparse
        // Example: 0x21 0x18 0x34 0x56 0x00 gives 24 clusters at 0x5634, and the zero then ends
        // the list. A sparse run leaves the delta base unchanged.
        if (offsetBytes) {
            long long delta;
            CopyNumber(delta, runs + at + 1 + lengthBytes, offsetBytes);
            int64_t next;
            // A run before the volume's first cluster is damage, not data.
            if (__builtin_add_overflow(cluster, int64_t(delta), &next) || next < 0)
                break;
            cluster = next;
            start = uint64_t(cluster);
        }
        *tail = BCRunList::MakeRunList(BRLT_Extent, 16);
        (*tail)->SetExtent(start, count);
        // Appending through the tail pointer keeps run order without walking the list.
        tail = &(*tail)->next;
        at += 1 + lengthBytes + offsetBytes;
    }
    return head;
}

bool BCCNTFS::GetRunList(const BCMFTHead* record, uint32_t type, uint8_t index, BCRunList** list, uint8_t& count,
                         bool& named, uint64_t, uint32_t recordSize)
{
    if (!RecordFits(record, recordSize) || !list)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    AttributeWalk walk(bytes, recordSize);
    Attribute a;
    BCRunList* found = nullptr;
    bool foundNamed = false;
    unsigned seen = 0;
    // The walk goes on past the chosen attribute so that count covers every attribute of the type.
    while (walk.Next(a)) {
        if (a.type != type)
            continue;
        if (seen == index) {
            foundNamed = a.Named();
            found = AttributeRunList(a);
        }
        ++seen;
    }
    // count and named are set even when the chosen attribute gives no list, or when index is
    // beyond the last one.
    count = uint8_t(std::min(seen, 255u));
    named = foundNamed;
    if (!found)
        return false;
    *list = found;
    return true;
}

bool BCCNTFS::GetClusterSize(const BCMFTHead* record, uint32_t& clusterSize, uint32_t recordSize)
{
    if (!RecordFits(record, recordSize))
        return false;
    AttributeWalk walk(reinterpret_cast<const uint8_t*>(record), recordSize);
    Attribute a;
    while (walk.Next(a)) {
        if (a.type != kData || !a.nonResident)
            continue;
        RunListPtr runs(AttributeRunList(a));
        const uint64_t clusters = runs ? runs->GetNormalRunListClusterCount() : 0;
        const uint64_t allocated = a.AllocatedSize();
        if (clusters == 0 || allocated == 0)
            continue;
        // Example: an allocated size of 65536 over 16 clusters gives 4096. A size below the
        // cluster count fails instead of trying a later attribute.
        const uint64_t size = allocated / clusters;
        if (size == 0 || size > UINT32_MAX)
            return false;
        clusterSize = uint32_t(size);
        return true;
    }
    return false;
}

BString BCCNTFS::SelectLongName(BString first, BString second)
{
    if (first.IsEmpty())
        return second;
    if (second.IsEmpty())
        return first;
    // A name longer than 12 characters is taken as the long one. When both are short, one holding
    // '~' yields to the other. Example: "PROGRA~1" and "Progs" give "Progs".
    if (first.Length() > 12)
        return first;
    if (second.Length() > 12)
        return second;
    return first.IndexOf(u'~') >= 0 ? second : first;
}

bool BCCNTFS::AnalyzeMFT(const BCMFTHead* record, BFileInfor** out, uint64_t, uint32_t recordSize)
{
    if (!RecordFits(record, recordSize) || !out || !CheckMFT(record))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    RecordPtr r(BFileInfor::MakeFileInfor());
    // Record flags, u16 at 22.
    r->attributes = GetFileState(BGetLE16(bytes + 22));
    // Record number, u32 at 44.
    r->id = BGetLE32(bytes + 44);

    BString names[2];
    int namesSeen = 0;
    bool dataSeen = false;
    uint64_t dataSize = 0;
    // From the unnamed data attribute, when it is non-resident: whether its
    // clusters hold compression units. That decides how the data is read,
    // whatever the file name's flags say.
    int compressedData = -1;
    RunListPtr runs;
    AttributeWalk walk(bytes, recordSize);
    Attribute a;
    while (walk.Next(a)) {
        if (a.type == 0x30) {
            const uint8_t* value;
            uint32_t length;
            if (!(a.nonResident ? a.Runs(value, length) : a.Value(value, length)) || length < kFileNameFixed)
                continue;
            // Name length in UTF-16 characters, at byte 64; the name starts at 66. A one-byte
            // length fits the 256-unit buffer.
            const uint32_t nameLength = value[64];
            // A third or later name is skipped.
            if (nameLength == 0 || kFileNameFixed + 2 * nameLength > length || namesSeen == 2)
                continue;
            char16_t name[256];
            std::memcpy(name, value + kFileNameFixed, 2 * nameLength);
            if (namesSeen == 0) {
                // Only the first name gives times (u64 at 8 and 16), the parent (the low 32 bits
                // at 0), the size (at 48) and the flags (at 56).
                BCTime::NtfsTimeToCTime(BGetLE64(value + 8), r->time1);
                BCTime::NtfsTimeToCTime(BGetLE64(value + 16), r->time2);
                r->parentId = BGetLE32(value);
                r->size = BGetLE64(value + 48);
                r->attributes |= GetFileAttribute(BGetLE32(value + 56));
            }
            names[namesSeen++] = BString(name, int(nameLength));
        } else if (a.type == kData && !a.Named() && !dataSeen) {
            if (!a.nonResident) {
                const uint8_t* value;
                uint32_t length;
                // Resident data that does not fit its attribute: a damaged record.
                if (!a.Value(value, length))
                    return false;
                // A resident value of 0 or over 4095 bytes leaves runs null, so a file with it is
                // refused below.
                dataSeen = true;
                dataSize = length;
                runs.reset(AttributeRunList(a));
            } else if (a.LowestVcn() == 0) {
                // A piece that does not start the data (held in an extension
                // record) would be read as if it did.
                dataSeen = true;
                // Any bit of the low byte marks compression units.
                compressedData = (a.flags & 0x00FF) ? 1 : 0;
                if (a.flags & 0x4000)
                    r->attributes |= BFA_Encrypted;
                // Only the low 48 bits of the real size are kept.
                dataSize = a.RealSize() & 0xFFFFFFFFFFFFULL;
                runs.reset(AttributeRunList(a));
            }
        }
    }
    if (namesSeen == 0)
        return true;
    if (dataSize != 0)
        r->size = dataSize;
    r->name = SelectLongName(names[0], names[1]);
    if (r->attributes & BFA_Directory) {
        // A folder's size means nothing to the tree, which refuses folders
        // that carry one.
        r->size = 0;
        *out = r.release();
        return true;
    }
    if (!(r->attributes & BFA_FileMask) || !runs || r->size == 0)
        return false;
    // A value of -1 (resident or no data) keeps the compressed bit from the file name's flags.
    if (compressedData == 1)
        r->attributes |= BFA_Compressed;
    else if (compressedData == 0)
        r->attributes &= ~uint32_t(BFA_Compressed);
    // The run list's ownership moves into the found-file record.
    r->runList = runs.release();
    *out = r.release();
    return true;
}

bool BCCNTFS::GetClusterInfor(IBDevice* device, uint64_t offset, uint32_t& clusterSize, uint64_t& volumeStart,
                              bool& isMirror)
{
    const uint32_t sectorSize = BCBootSectorSize(device);
    if (!sectorSize)
        return false;
    std::vector<uint8_t> sectors;
    // Ten sectors: with 512-byte sectors that is 5 records of 1024 bytes.
    if (!BCReadBytes(device, offset, 10 * sectorSize, true, sectors))
        return false;
    const uint32_t records = uint32_t(std::min<size_t>(5, sectors.size() / kRecordBytes));
    uint32_t valid = 0;
    // Counts valid records from the first one until a record fails.
    while (valid < records && CheckMFT(reinterpret_cast<const BCMFTHead*>(sectors.data() + valid * kRecordBytes)))
        ++valid;
    // A mirror has 4 valid records and the MFT has 5. Fewer are refused.
    if (valid != 4 && valid != 5)
        return false;
    RecordPtr decoded[2];
    uint32_t size = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        // Each record is fixed up in a copy, so the raw sectors stay as read.
        std::vector<uint8_t> copy(sectors.begin() + i * kRecordBytes, sectors.begin() + (i + 1) * kRecordBytes);
        auto* head = reinterpret_cast<BCMFTHead*>(copy.data());
        BFileInfor* r = nullptr;
        if (!ChangeUpdateArray(head, kRecordBytes) || !AnalyzeMFT(head, &r, offset, kRecordBytes) || !r)
            return false;
        decoded[i].reset(r);
        // Record i must carry number i and an extent run list.
        if (r->id != i || !r->runList || r->runList->type != BRLT_Extent)
            return false;
        // Record 0's data attribute gives the cluster size, read from its fixed-up copy.
        if (i == 0 && (r->runList->GetNormalRunListClusterCount() == 0 || !GetClusterSize(head, size, kRecordBytes)))
            return false;
    }
    const bool mirror = valid == 4;
    // The mirror holds copies of records 0 to 3: record 1 tells where the
    // mirror itself lies.
    const uint64_t startCluster = decoded[mirror ? 1 : 0]->runList->StartCluster();
    uint64_t distance;
    // Example: a start cluster of 786432 with 4096-byte clusters is 3221225472 bytes. Met at
    // offset 3222274048, that gives a volume start of 1048576.
    if (__builtin_mul_overflow(startCluster, uint64_t(size), &distance) || distance > offset)
        return false;
    clusterSize = size;
    volumeStart = offset - distance;
    isMirror = mirror;
    return true;
}
