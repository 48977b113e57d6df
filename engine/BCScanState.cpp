/*
 * Saves a scanned device, its sub-devices and their file-record trees with cluster runs to a
 * snapshot stream, and loads that stream back as clones of a source device once its header proves
 * it was taken from that source. Saver walks the devices breadth-first, then each file manager's
 * records breadth-first, and writes every entry with the index of an earlier entry as its parent;
 * Loader rebuilds the trees by linking each entry to that earlier one. Wire does the encoding:
 * Saver always writes version 2 (varints, raw UTF-16 bytes), while reading also accepts version 1
 * (fixed eight-byte numbers). Both directions draw on a Spend budget taken from the budget in
 * force, and every failed check throws Invalid, which the public entry points turn into the
 * thread's last error and a false or null result.
 */
#include "BCScanState.h"

#include "BCDevice.h"
#include "BCFileManager.h"
#include "BFileInfor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// Magic of the two stream versions; ReadHeader chooses the number encoding from it.
constexpr char kMagic2[] = "TKLSNAP2";
constexpr char kMagic1[] = "TKLSNAP1";
// Written as a parent index for the first device and the root record, and as the NoParentFolder
// index when a manager has none.
constexpr uint64_t kNone = ~uint64_t(0);
constexpr uint64_t kEndMarker = 0x31444E4550414E53ULL;  // "SNAPEND1"
// Closes each record's run list; the loader reads it where a node type is expected.
constexpr uint64_t kRunEnd = 239;
// Upper bounds the loader checks on a device's cluster size, sector size and second file-system
// value, and on each extent's byte length in a compressed file.
constexpr uint64_t kMaxClusterSize = 0x1000000;
constexpr uint64_t kMaxSectorSize = 0x10000;
constexpr uint64_t kMaxFsValue2 = 0x1000000;
constexpr uint64_t kMaxCompressedExtent = 0x1000000;
// Bytes per identity sample; a source smaller than this is sampled over its whole size.
constexpr uint32_t kSampleBytes = 4096;
// The identity hash's start value: FNV-1a's step over our own basis.
constexpr uint64_t kIdentityBasis = 0x6f726c656e767565ULL;  // "orlenvue"
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

// Messages carried by Invalid into lastError; kStructure is require's default.
const char* const kStructure = "结构或范围校验失败";
const char* const kShortTransfer = "状态文件读写不完整";
const char* const kOverflow = "变长整数溢出";
const char* const kNameTooLong = "名称过长";
const char* const kUnknownVersion = "不支持的核心状态版本";
const char* const kUnknownNode = "未知数据区段类型";
const char* const kSampleUnreadable = "无法读取原始源的校验样本（设备离线、访问限制或读取失败）";
const char* const kBadMask = "无效校验样本标记";

// Thread-local, so each thread reads the message of its own last call; every public entry point
// clears it first.
thread_local std::string lastError;

struct Invalid {
    const char* message;
};

// All checks in this file go through here; the thrown Invalid is caught only by Save, Load and
// MatchesSource.
void require(bool condition, const char* message = kStructure)
{
    if (!condition)
        throw Invalid{message};
}

// True when the sum wraps around 64 bits.
bool AddOverflows(uint64_t a, uint64_t b, uint64_t& sum)
{
    return __builtin_add_overflow(a, b, &sum);
}

bool MulOverflows(uint64_t a, uint64_t b, uint64_t& product)
{
    return __builtin_mul_overflow(a, b, &product);
}

// Numbers, strings and raw bytes over an IBFile. Writing collects into a
// buffer so that the stream sees few large writes; reading may read ahead
// (Load) or take exactly what is asked (MatchesSource, which leaves the
// stream right after the header).
class Wire {
public:
    Wire(IBFile* file, bool writing) : m_file(file), m_writing(writing)
    {
        if (writing)
            m_buffer.resize(kCapacity);
    }

    void SetVarint(bool varint) { m_varint = varint; }
    bool Varint() const { return m_varint; }
    // Loader turns this on after the header, so the record stream is read in 64 KiB blocks instead
    // of one read per number.
    void SetReadAhead(bool on)
    {
        m_readAhead = on;
        if (on && m_buffer.size() < kCapacity)
            m_buffer.resize(kCapacity);
    }

    // ---- writing

    void WriteBytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n) {
            // A full buffer is written out before more is copied, so the buffer never grows beyond
            // kCapacity while writing.
            if (m_end == m_buffer.size())
                Flush();
            const size_t take = std::min(n, m_buffer.size() - m_end);
            std::memcpy(m_buffer.data() + m_end, p, take);
            m_end += take;
            p += take;
            n -= take;
        }
    }

    // Version 2 writes seven bits per byte, low bits first, with the high bit marking that more
    // bytes follow: 300 becomes 0xAC 0x02, and zero one byte 0x00. Version 1 writes eight
    // little-endian bytes.
    void WriteNumber(uint64_t v)
    {
        uint8_t bytes[10];
        size_t n = 0;
        if (m_varint) {
            do {
                uint8_t b = uint8_t(v & 0x7F);
                v >>= 7;
                if (v)
                    b |= 0x80;
                bytes[n++] = b;
            } while (v);
        } else {
            for (; n < 8; ++n)
                bytes[n] = uint8_t(v >> (8 * n));
        }
        WriteBytes(bytes, n);
    }

    // The length is checked before anything is written, so an overlong name fails without a
    // partial string in the buffer.
    void WriteString(const BString& s)
    {
        require(s.Length() <= BCScanState::MaxSavedNameUnits, kNameTooLong);
        WriteNumber(s.Length());
        const char16_t* units = s.Buffer();
        // Version 1 spends a full eight-byte number on each UTF-16 unit.
        if (!m_varint) {
            for (uint32_t i = 0; i < s.Length(); ++i)
                WriteNumber(units[i]);
            return;
        }
        // Version 2 writes each unit as two little-endian bytes, 256 units per 512-byte chunk.
        uint8_t chunk[512];
        for (uint32_t i = 0; i < s.Length();) {
            size_t n = 0;
            for (; i < s.Length() && n < sizeof chunk; ++i) {
                chunk[n++] = uint8_t(units[i]);
                chunk[n++] = uint8_t(units[i] >> 8);
            }
            WriteBytes(chunk, n);
        }
    }

    // m_end is reset before the write, so after a short write the buffered bytes are dropped and
    // Save reports the failure.
    void Flush()
    {
        if (!m_writing || m_end == 0)
            return;
        const uint32_t n = uint32_t(m_end);
        m_end = 0;
        require(m_file->Write(reinterpret_cast<char*>(m_buffer.data()), n) == n, kShortTransfer);
    }

    // ---- reading

    // Bytes of the stream not consumed yet.
    uint64_t Remaining()
    {
        // Adds the bytes already pulled into the buffer, since read-ahead moves the file position
        // past what has been consumed.
        const uint64_t size = m_file->Size();
        const uint64_t tell = m_file->Tell();
        require(tell <= size);
        return size - tell + Buffered();
    }

    void ReadBytes(void* data, size_t n)
    {
        // Checked before copying, so a truncated stream fails here and not in the middle of a
        // value.
        require(Remaining() >= n);
        auto* p = static_cast<uint8_t*>(data);
        while (n) {
            if (m_at == m_end)
                Fill(n);
            const size_t take = std::min(n, m_end - m_at);
            std::memcpy(p, m_buffer.data() + m_at, take);
            m_at += take;
            p += take;
            n -= take;
        }
    }

    // Version 1 decodes eight little-endian bytes. Version 2 accepts at most ten bytes: the tenth
    // may only carry bit 63, so it must be 0 or 1, and anything larger fails as overflow.
    uint64_t ReadNumber()
    {
        if (!m_varint) {
            uint8_t bytes[8];
            ReadBytes(bytes, 8);
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i)
                v = (v << 8) | bytes[i];
            return v;
        }
        uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            const uint8_t b = ReadByte();
            if (i == 9) {
                require(b <= 1, kOverflow);
                return v | (uint64_t(b) << 63);
            }
            v |= uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return v;
        }
        return v;
    }

    // Counts the units against `budget` before anything is allocated.
    void ReadString(BString& s, uint64_t& budget)
    {
        // The count is checked against the stream's remaining bytes and the name budget before the
        // string is allocated, so a corrupt count cannot cause a huge allocation.
        const uint64_t count = ReadNumber();
        // Version 2 allows up to MaxLoadedNameUnits and needs two bytes per unit; version 1 keeps
        // the save limit and needs eight bytes per unit.
        if (m_varint) {
            require(count <= BCScanState::MaxLoadedNameUnits, kNameTooLong);
            require(Remaining() >= count * 2);
        } else {
            require(count <= BCScanState::MaxSavedNameUnits, kNameTooLong);
            require(Remaining() >= count * 8);
        }
        require(count <= budget);
        budget -= count;
        std::u16string units(size_t(count), u'\0');
        if (m_varint) {
            // In place: unit i is made from bytes 2i and 2i + 1 of itself.
            auto* raw = reinterpret_cast<uint8_t*>(units.data());
            ReadBytes(raw, size_t(count) * 2);
            for (uint64_t i = 0; i < count; ++i)
                units[i] = char16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
        } else {
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t c = ReadNumber();
                require(c <= 0xFFFF);
                units[i] = char16_t(c);
            }
        }
        s = BString(units.data(), int(count));
    }

private:
    static constexpr size_t kCapacity = 1 << 16;

    size_t Buffered() const { return m_end - m_at; }

    // Reads one byte at a time through the buffer; with read-ahead off each refill reads a single
    // byte.
    uint8_t ReadByte()
    {
        if (m_at == m_end) {
            require(Remaining() >= 1);
            Fill(1);
        }
        return m_buffer[m_at++];
    }

    // Refills the empty buffer with at least `need` bytes (fewer when the
    // stream holds fewer; the callers checked Remaining first).
    void Fill(size_t need)
    {
        // Without read-ahead exactly `need` bytes are read, which is how MatchesSource stops right
        // after the header; with it, a full 64 KiB block or the rest of the stream, whichever is
        // smaller.
        const uint64_t left = m_file->Size() - m_file->Tell();
        size_t want = std::min<uint64_t>(need, left);
        if (m_readAhead)
            want = std::min<uint64_t>(std::max(want, kCapacity), left);
        want = std::min(want, kCapacity);
        if (m_buffer.size() < want)
            m_buffer.resize(want);
        // The buffer is marked empty before the read, so a failed read leaves nothing stale to be
        // consumed.
        m_at = m_end = 0;
        require(want > 0);
        require(m_file->Read(reinterpret_cast<char*>(m_buffer.data()), uint32_t(want)) == want, kShortTransfer);
        m_end = want;
    }

    IBFile* m_file;
    bool m_writing;
    bool m_varint = true;
    bool m_readAhead = false;
    std::vector<uint8_t> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
};

// The hash of three samples of the source (start, middle, end) with its size.
// Recording: a mask of the samples that could be read (the first must be).
// Checking: the samples in `mask` (all three when null) must all be read.
uint64_t identity(IBFile* file, uint64_t base, uint64_t size, uint64_t* mask, bool record, uint32_t sectorSize)
{
    // Sample offsets are aligned down to the sector size. For size 10000, n 4096 and align 512:
    // middle (5904 / 2) = 2952 becomes 2560, and end 5904 becomes 5632.
    uint64_t end;
    require(file && size > 0 && !AddOverflows(base, size, end));
    const uint64_t n = std::min<uint64_t>(size, kSampleBytes);
    const uint64_t align = sectorSize ? sectorSize : 512;
    const uint64_t offsets[3] = {0, (size - n) / 2 / align * align, (size - n) / align * align};
    if (record)
        *mask = 0;
    uint8_t sample[kSampleBytes];
    uint64_t h = kIdentityBasis;
    for (int i = 0; i < 3; ++i) {
        if (!record && mask && !(*mask & (1u << i)))
            continue;
        // Each sample is read at base plus its offset, so a volume is sampled inside its own place
        // on the shared file.
        const bool read = file->Read(reinterpret_cast<char*>(sample), uint32_t(n), base + offsets[i]) == n;
        if (!read) {
            // While recording, an unreadable middle or end sample is left out of the mask; the
            // first sample and every checked sample must read, or the call fails.
            require(record && i > 0, kSampleUnreadable);
            continue;
        }
        if (record)
            *mask |= 1u << i;
        for (uint64_t k = 0; k < n; ++k) {
            h ^= sample[k];
            h *= kFnvPrime;
        }
    }
    // FNV-1a runs over the read samples in order, and the size is then XORed in, so the result
    // depends on both the sampled bytes and the size.
    return size ^ h;
}

// The byte offset of the device's volume on its file, used as the identity's sampling base.
uint64_t BaseOf(BCDevice* device)
{
    BVolumeBrief brief;
    device->GetVolumeBrief(brief);
    return brief.base;
}

// One entry of the record walk.
struct FileRef {
    BFileInfor* record;
    uint32_t parent;  // index in the walk; kNoParent for the root
    uint32_t depth;
};
constexpr uint32_t kNoParent = ~uint32_t(0);

// Global and shared by all threads; each Spend copies it when constructed, so SetBudget affects
// only saves and loads that start afterwards.
BCScanState::Budget budgetInForce;

// What is left of the budget while one snapshot is written or read.
struct Spend {
    // The record count is capped by the fixed MaxRecords, not by the adjustable budget.
    uint64_t records = BCScanState::MaxRecords;
    uint64_t nodes = budgetInForce.runNodes;
    uint64_t nameUnits = budgetInForce.nameUnits;
    uint64_t residentBytes = budgetInForce.residentBytes;

    // Throws once `n` exceeds what is left, so every taking call site stops a cyclic or oversized
    // structure.
    static void Take(uint64_t& left, uint64_t n)
    {
        require(n <= left);
        left -= n;
    }
};

// ---------------------------------------------------------------- saving

const char* const kStageInit = "初始化";
// Stage names that Save puts before the failure message.
const char* const kStageSource = "原始源校验";
const char* const kStageTree = "设备与目录结构";
const char* const kStageRecord = "文件名称和元数据";
const char* const kStageRuns = "文件数据区段";

// Writes one device tree into an empty stream; stage is updated as it goes, so a failure names the
// phase it happened in.
class Saver {
public:
    Saver(IBFile* file, const char*& stage) : stage(stage), m_wire(file, true) {}

    // The phase a failure is reported in.
    const char*& stage;

    // Stream order: magic, source size, sample mask, identity, device count, every device with its
    // records, then the end marker.
    void Run(BCDevice* device)
    {
        m_wire.WriteBytes(kMagic2, 8);
        stage = kStageSource;
        uint64_t mask = 0;
        const uint64_t id =
            identity(device->GetFile(), BaseOf(device), device->GetSize(), &mask, true, device->GetSectorSize());
        m_wire.WriteNumber(device->GetSize());
        m_wire.WriteNumber(mask);
        m_wire.WriteNumber(id);

        // Breadth-first: a device's first child, then that child's brothers.
        std::vector<std::pair<BCDevice*, uint64_t>> devices{{device, kNone}};
        // Index i's children get i as their parent index, so every parent is written before its
        // children, which Loader requires.
        for (size_t i = 0; i < devices.size(); ++i) {
            for (IBDevice* child = devices[i].first->GetChild(); child; child = child->GetBrother()) {
                auto* c = static_cast<BCDevice*>(child);
                // The count cap and the duplicate check stop a brother or child chain that loops
                // back on itself.
                require(devices.size() < BCScanState::MaxDevices);
                for (const auto& known : devices)
                    require(known.first != c);
                devices.emplace_back(c, i);
            }
        }
        m_wire.WriteNumber(devices.size());
        for (const auto& [d, parent] : devices) {
            stage = kStageTree;
            WriteDevice(d, parent);
        }
        // The final Flush writes the buffered tail; without it the last bytes would never reach
        // the file.
        m_wire.WriteNumber(kEndMarker);
        m_wire.Flush();
    }

private:
    void WriteDevice(BCDevice* d, uint64_t parent)
    {
        BFileManager* fm = d->GetFileManager();
        require(fm != nullptr);
        // The manager's tree is initialised before the walk reads root, child and brother links.
        fm->InitTree();
        BVolumeBrief b;
        d->GetVolumeBrief(b);
        m_wire.WriteNumber(parent);
        m_wire.WriteNumber(b.size);
        m_wire.WriteNumber(b.base);
        m_wire.WriteNumber(b.limit);
        m_wire.WriteNumber(b.firstClusterOffset);
        m_wire.WriteNumber(b.clusterSize);
        m_wire.WriteNumber(d->GetSectorSize());
        m_wire.WriteNumber(b.fsValue1);
        m_wire.WriteNumber(b.fsValue2);
        m_wire.WriteNumber(b.fileSystem);
        for (const BString& name : {d->GetShowName(), d->GetVolumeLabel()}) {
            TakeName(name);
            m_wire.WriteString(name);
        }

        // Walk fills m_refs for this device only; clearing them afterwards keeps parent indices
        // local to each device.
        const uint64_t noParent = Walk(fm);
        m_wire.WriteNumber(m_refs.size());
        m_wire.WriteNumber(noParent);
        for (const FileRef& ref : m_refs)
            WriteRecord(ref);
        m_refs.clear();
    }

    void TakeName(const BString& s) { Spend::Take(m_budget.nameUnits, s.Length()); }

    // The depth limit and the record budget both end a walk whose child links form a cycle.
    void Append(BFileInfor* r, uint32_t parent, uint32_t depth)
    {
        require(r != nullptr && depth <= BCScanState::MaxRecordDepth);
        Spend::Take(m_budget.records, 1);
        m_refs.push_back({r, parent, depth});
    }

    // Breadth-first from `from` (already in the walk) through its sub-tree.
    void WalkFrom(size_t from)
    {
        // m_refs grows during the loop, so this visits the whole sub-tree level by level.
        for (size_t i = from; i < m_refs.size(); ++i)
            for (BFileInfor* c = m_refs[i].record->child; c; c = c->brother)
                Append(c, uint32_t(i), m_refs[i].depth + 1);
    }

    // The records of one manager in writing order: the tree from its root,
    // then parked records that are not in it, each under "NoParentFolder"
    // with its own sub-tree. Returns the index of "NoParentFolder".
    uint64_t Walk(BFileManager* fm)
    {
        void* root = nullptr;
        fm->GetRoot(root);
        Append(static_cast<BFileInfor*>(root), kNoParent, 0);
        WalkFrom(0);

        BFileInfor* const npf = fm->GetNoParentFolder();
        uint64_t noParent = kNone;
        // A sorted copy of the walked records lets the duplicate test and the later membership
        // lookups use binary search.
        std::vector<BFileInfor*> met(m_refs.size());
        for (size_t i = 0; i < m_refs.size(); ++i) {
            met[i] = m_refs[i].record;
            if (m_refs[i].record == npf)
                noParent = i;
        }
        std::sort(met.begin(), met.end());
        // A record reachable twice through child links would be written twice, so the walk fails
        // instead.
        require(std::adjacent_find(met.begin(), met.end()) == met.end());

        const auto& folders = fm->GetParkedFolders();
        const auto& files = fm->GetParkedFiles();
        if (!folders.Count() && !files.Count())
            return noParent;

        // Usually empty after a scan: parked records are placed when it ends.
        std::unordered_set<BFileInfor*> parked, added;
        // All parked records are collected first, so a record whose parent is also parked can be
        // skipped until that parent brings it.
        for (const auto* list : {&folders, &files})
            for (auto* node = list->Head(); node; node = node->next)
                parked.insert(node->value);
        auto isMet = [&](BFileInfor* r) {
            return std::binary_search(met.begin(), met.end(), r) || added.count(r);
        };
        for (const auto* list : {&folders, &files}) {
            for (auto* node = list->Head(); node; node = node->next) {
                BFileInfor* r = node->value;
                if (isMet(r))
                    continue;
                // It comes with its parked parent's sub-tree.
                if (r->parent && parked.count(r->parent) && !isMet(r->parent))
                    continue;
                // Parked records can only be written when the manager has a NoParentFolder in its
                // tree.
                require(noParent != kNone);
                const size_t from = m_refs.size();
                // Each parked record is written at depth 2 under NoParentFolder, followed by its
                // own sub-tree.
                Append(r, uint32_t(noParent), 2);
                WalkFrom(from);
                for (size_t i = from; i < m_refs.size(); ++i) {
                    BFileInfor* f = m_refs[i].record;
                    // A sub-tree record that is already in the tree or was already added fails, so
                    // no record is written twice.
                    require(!std::binary_search(met.begin(), met.end(), f) && added.insert(f).second);
                }
            }
        }
        // A parked record that no sub-tree reached, for instance one whose parked parent does not
        // list it as a child, fails the save.
        for (BFileInfor* r : parked)
            require(isMet(r));
        return noParent;
    }

    void WriteRecord(const FileRef& ref)
    {
        stage = kStageRecord;
        BFileInfor* r = ref.record;
        // The root's parent is written as kNone, which the loader expects for record 0.
        m_wire.WriteNumber(ref.parent == kNoParent ? kNone : ref.parent);
        TakeName(r->name);
        m_wire.WriteString(r->name);
        m_wire.WriteNumber(r->size);
        m_wire.WriteNumber(r->id);
        m_wire.WriteNumber(r->parentId);
        m_wire.WriteNumber(r->attributes);
        m_wire.WriteNumber(r->time1);
        m_wire.WriteNumber(r->time2);
        stage = kStageRuns;
        uint64_t nodes = 0;
        // A list that runs in a circle passes the node limit and stops there.
        for (BCRunList* node = r->runList; node; node = node->next) {
            // A node without data fails too, since its fields are read through data.
            require(++nodes <= BCScanState::MaxNodesPerRecord && node->data);
            Spend::Take(m_budget.nodes, 1);
            // An extent is written as start cluster and count; resident data as its length
            // followed by the raw bytes.
            if (node->type == BRLT_Extent) {
                m_wire.WriteNumber(BRLT_Extent);
                m_wire.WriteNumber(node->StartCluster());
                m_wire.WriteNumber(node->ClusterCount());
            } else if (node->type == BRLT_Resident) {
                const uint16_t length = node->ResidentLength();
                require(length <= BCScanState::MaxResidentBytes);
                Spend::Take(m_budget.residentBytes, length);
                m_wire.WriteNumber(BRLT_Resident);
                m_wire.WriteNumber(length);
                m_wire.WriteBytes(node->ResidentData(), length);
            } else {
                throw Invalid{kUnknownNode};
            }
        }
        // Every record ends with kRunEnd, including one without runs.
        m_wire.WriteNumber(kRunEnd);
    }

    Wire m_wire;
    Spend m_budget;
    std::vector<FileRef> m_refs;
};

// ---------------------------------------------------------------- reading

struct HeaderTexts {
    // Messages for the two checks that differ between Load and MatchesSource.
    const char* sizeMismatch;
    const char* identityMismatch;
};

// Magic, size, mask and identity, checked against `source`.
void ReadHeader(Wire& wire, BCDevice* source, const HeaderTexts& texts)
{
    char magic[8];
    wire.ReadBytes(magic, 8);
    // Version 2 means varints and a sample mask; version 1 means fixed numbers, no mask, all three
    // samples and 512-byte alignment.
    if (std::memcmp(magic, kMagic2, 8) == 0)
        wire.SetVarint(true);
    else if (std::memcmp(magic, kMagic1, 8) == 0)
        wire.SetVarint(false);
    else
        throw Invalid{kUnknownVersion};
    const uint64_t size = wire.ReadNumber();
    require(size == source->GetSize(), texts.sizeMismatch);
    uint64_t computed;
    uint64_t recorded;
    if (wire.Varint()) {
        uint64_t mask = wire.ReadNumber();
        // The mask must contain the first sample and no bit above the three samples, so values 1,
        // 3, 5 and 7 pass.
        require((mask & 1) && mask <= 7, kBadMask);
        recorded = wire.ReadNumber();
        computed = identity(source->GetFile(), BaseOf(source), size, &mask, false, source->GetSectorSize());
    } else {
        recorded = wire.ReadNumber();
        // Checking with a null mask reads all three samples.
        computed = identity(source->GetFile(), BaseOf(source), size, nullptr, false, 512);
    }
    require(recorded == computed, texts.identityMismatch);
}

// Rebuilds the devices as clones of the source; until Run returns, m_first owns whatever has been
// built.
class Loader {
public:
    Loader(IBFile* file, BCDevice* source) : m_wire(file, false), m_source(source) {}

    // Reached on success with m_first null, so only a failed load releases the partial tree.
    ~Loader()
    {
        if (m_first)
            m_first->Release();
    }

    BCDevice* Run()
    {
        ReadHeader(m_wire, m_source, {"所选原始源大小不匹配", "所选原始源校验不匹配"});
        // Read-ahead starts only after the header, so MatchesSource, which reads only the header,
        // never reads past it.
        m_wire.SetReadAhead(true);
        const uint64_t count = m_wire.ReadNumber();
        // At least one device is needed because device 0 becomes the returned root.
        require(count >= 1 && count <= BCScanState::MaxDevices);
        for (uint64_t k = 0; k < count; ++k)
            ReadDevice(k);
        require(m_wire.ReadNumber() == kEndMarker);
        // Trailing bytes after the end marker make the load fail.
        require(m_wire.Remaining() == 0);
        // Ownership passes to the caller; the destructor then releases nothing.
        BCDevice* first = m_first;
        m_first = nullptr;
        return first;
    }

private:
    // Device k may only name an earlier device as parent, so the devices form a tree no deeper
    // than MaxDeviceDepth.
    void ReadDevice(uint64_t k)
    {
        const uint64_t parent = m_wire.ReadNumber();
        uint64_t depth = 1;
        if (k == 0) {
            require(parent == kNone);
        } else {
            require(parent < k);
            depth = m_depths[parent] + 1;
            require(depth <= BCScanState::MaxDeviceDepth);
        }
        // Each device is a clone of the source, so it reads the same underlying file; the volume
        // checks below keep it inside the source's volume.
        auto* d = static_cast<BCDevice*>(m_source->Clone());
        require(d != nullptr);
        // Linked at once, so that a failure further on releases it with the rest.
        if (k == 0)
            m_first = d;
        else
            m_devices[parent]->SetChild(d);
        m_devices.push_back(d);
        m_depths.push_back(depth);

        const uint64_t size = m_wire.ReadNumber();
        const uint64_t base = m_wire.ReadNumber();
        const uint64_t limit = m_wire.ReadNumber();
        const uint64_t firstClusterOffset = m_wire.ReadNumber();
        const uint64_t clusterSize = m_wire.ReadNumber();
        const uint64_t sectorSize = m_wire.ReadNumber();
        const uint64_t fsValue1 = m_wire.ReadNumber();
        const uint64_t fsValue2 = m_wire.ReadNumber();
        const uint64_t fileSystem = m_wire.ReadNumber();
        BVolumeBrief within;
        m_source->GetVolumeBrief(within);
        // The range must lie within the source volume. For instance, base 1048576 and limit
        // 2097152 allow a size of at most 1048576 bytes.
        require(base >= within.base && limit >= base && limit <= within.limit);
        // The size is also checked against the first-cluster offset and the source's size.
        require(size <= m_source->GetSize() && size >= firstClusterOffset && size <= limit - base);
        require(clusterSize >= 1 && clusterSize <= kMaxClusterSize);
        require(sectorSize >= 1 && sectorSize <= kMaxSectorSize);
        // The file-system type must not be above BFS_HFSP.
        require(fsValue1 <= 0xFFFFFFFFULL && fsValue2 <= kMaxFsValue2 && fileSystem <= BFS_HFSP);
        BVolumeBrief b;
        b.size = size;
        b.base = base;
        b.limit = limit;
        b.firstClusterOffset = firstClusterOffset;
        b.clusterSize = uint32_t(clusterSize);
        b.fileSystem = BFileSystemType(fileSystem);
        d->SetVolumeBrief(b);
        d->SetSectorSize(uint32_t(sectorSize));
        // The file-system values are set through the device, not the volume brief.
        d->SetFileSystemValues(uint32_t(fsValue1), uint32_t(fsValue2));
        BString name;
        m_wire.ReadString(name, m_budget.nameUnits);
        d->SetShowName(name);
        m_wire.ReadString(name, m_budget.nameUnits);
        d->SetVolumeLabel(name);
        // Kept for ReadRuns, which checks every extent of this device against this origin and
        // cluster size.
        m_origin = {base, firstClusterOffset, clusterSize};

        BFileManager* fm = d->GetFileManager();
        require(fm != nullptr);
        // The manager is reset before records are appended, so the clone starts with none.
        fm->ResetForLoad();
        ReadRecords(fm);
    }

    void ReadRecords(BFileManager* fm)
    {
        // The whole count is taken from the record budget before any record is read.
        const uint64_t count = m_wire.ReadNumber();
        require(count >= 1);
        Spend::Take(m_budget.records, count);
        const uint64_t noParent = m_wire.ReadNumber();
        require(noParent == kNone || noParent < count);

        // Parent of record i is an earlier record: its address and depth.
        m_records.clear();
        m_recordDepths.clear();
        BFileInfor* npf = nullptr;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t parentIndex = m_wire.ReadNumber();
            BFileInfor* parent = nullptr;
            uint16_t depth = 0;
            if (i == 0) {
                require(parentIndex == kNone);
            } else {
                // Only earlier records can be parents, and each must be a directory, so the loaded
                // records form a tree.
                require(parentIndex < i);
                parent = m_records[parentIndex];
                require(BFileInfor::IsDirectory(parent));
                depth = uint16_t(m_recordDepths[parentIndex] + 1);
                require(depth <= BCScanState::MaxRecordDepth);
            }
            // Frees the record if reading fails before the manager accepts it.
            std::unique_ptr<BFileInfor, void (*)(BFileInfor*)> r(BFileInfor::MakeFileInfor(),
                                                                 BFileInfor::FreeFileInfor);
            m_wire.ReadString(r->name, m_budget.nameUnits);
            r->size = m_wire.ReadNumber();
            r->id = m_wire.ReadNumber();
            r->parentId = m_wire.ReadNumber();
            const uint64_t attributes = m_wire.ReadNumber();
            require(attributes <= 0xFFFFFFFFULL);
            r->attributes = uint32_t(attributes);
            r->time1 = m_wire.ReadNumber();
            r->time2 = m_wire.ReadNumber();
            ReadRuns(r.get());
            // After AppendLoaded succeeds the pointer is released, so the unique_ptr no longer
            // frees the record.
            require(fm->AppendLoaded(parent, r.get()));
            BFileInfor* loaded = r.release();
            // A file in that place would take in the orphans found later.
            if (i == noParent) {
                require(BFileInfor::IsDirectory(loaded));
                npf = loaded;
            }
            m_records.push_back(loaded);
            m_recordDepths.push_back(depth);
        }
        // The manager gets the NoParentFolder, or null, and the record count once all records are
        // in.
        require(fm->FinishLoad(npf, count));
    }

    void ReadRuns(BFileInfor* r)
    {
        // Compressed files may not have resident data, and each of their extents is limited to
        // kMaxCompressedExtent bytes.
        const bool compressed = r->attributes & BFA_Compressed;
        const uint64_t clusterSize = m_origin.clusterSize;
        uint64_t origin;
        // The extent checks below compute positions from base plus first-cluster offset.
        require(!AddOverflows(m_origin.base, m_origin.firstClusterOffset, origin));
        BCRunList** tail = &r->runList;
        uint64_t nodes = 0;
        uint64_t total = 0;
        bool resident = false;
        for (;;) {
            const uint64_t type = m_wire.ReadNumber();
            if (type == kRunEnd)
                return;
            // Once a resident node is read, any further node fails, so resident data is the only
            // node of its list.
            require(++nodes <= BCScanState::MaxNodesPerRecord && !resident);
            Spend::Take(m_budget.nodes, 1);
            BCRunList* node;
            if (type == BRLT_Extent) {
                const uint64_t start = m_wire.ReadNumber();
                const uint64_t count = m_wire.ReadNumber();
                uint64_t offset, first, length, end;
                // With cluster size 4096, origin 1048576, start 10 and count 3: offset 40960,
                // first 1089536, length 12288, end 1101824; a wrap at any step fails.
                require(!MulOverflows(start, clusterSize, offset) && !AddOverflows(origin, offset, first));
                require(!MulOverflows(count, clusterSize, length) && !AddOverflows(first, length, end));
                // The running total of extent bytes in this record must not wrap around 64 bits.
                require(!AddOverflows(total, length, total));
                require(!compressed || length <= kMaxCompressedExtent);
                // Extent nodes are made with 16 bytes of data.
                node = BCRunList::MakeRunList(BRLT_Extent, 16);
                node->SetExtent(start, count);
            } else if (type == BRLT_Resident) {
                // Resident data is the whole list, and never compressed.
                require(nodes == 1 && !compressed);
                // The length is checked against the stream's remaining bytes and the budget before
                // the node is allocated.
                const uint64_t length = m_wire.ReadNumber();
                require(length <= BCScanState::MaxResidentBytes && m_wire.Remaining() >= length);
                Spend::Take(m_budget.residentBytes, length);
                // The data holds a two-byte length followed by the bytes, allocated as length + 4.
                node = BCRunList::MakeRunList(BRLT_Resident, uint16_t(length + 4));
                const uint16_t n = uint16_t(length);
                std::memcpy(node->data, &n, 2);
                *tail = node;
                tail = &node->next;
                m_wire.ReadBytes(node->data + 2, size_t(length));
                // The node is linked before its bytes are read, so a failed read leaves it in the
                // record's list.
                resident = true;
                continue;
            } else {
                throw Invalid{kStructure};
            }
            *tail = node;
            tail = &node->next;
        }
    }

    // Where the current device's clusters start on the shared file.
    struct Origin {
        // Origin of the current device, set by ReadDevice and read by ReadRuns.
        uint64_t base = 0;
        uint64_t firstClusterOffset = 0;
        uint64_t clusterSize = 0;
    };

    Wire m_wire;
    BCDevice* m_source;
    BCDevice* m_first = nullptr;
    Origin m_origin;
    Spend m_budget;
    std::vector<BCDevice*> m_devices;
    std::vector<uint64_t> m_depths;
    std::vector<BFileInfor*> m_records;
    std::vector<uint16_t> m_recordDepths;
};

} // namespace

// Writes into an empty file only; on failure the last error becomes the stage name and the message
// joined by a full-width colon.
bool BCScanState::Save(BCDevice* device, IBFile* file)
{
    lastError.clear();
    const char* stage = kStageInit;
    try {
        require(device && file);
        // An unopened file is opened for read-write as a disk image; the size and position check
        // below still decides.
        if (!file->IsOpen())
            file->Open(BFAM_ReadWrite, BDT_DiskImage);
        require(file->IsOpen() && file->Tell() == 0 && file->Size() == 0);
        Saver(file, stage).Run(device);
        return true;
    } catch (const Invalid& e) {
        lastError = std::string(stage) + "：" + e.message;
    } catch (const std::exception& e) {
        lastError = std::string(stage) + "：" + e.what();
    } catch (...) {
        lastError = std::string(stage) + "：未知异常";
    }
    return false;
}

// On success the caller owns the returned root device; on failure it gets null and LastError holds
// the message.
BCDevice* BCScanState::Load(IBFile* file, BCDevice* source)
{
    lastError.clear();
    try {
        require(file && source);
        // An unopened file is opened read-only.
        if (!file->IsOpen())
            file->Open(BFAM_Read, BDT_DiskImage);
        require(file->IsOpen());
        Loader loader(file, source);
        return loader.Run();
    } catch (const Invalid& e) {
        lastError = e.message;
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "未知状态读取异常";
    }
    return nullptr;
}

// Checks only the header against the source; the file must already be open.
bool BCScanState::MatchesSource(IBFile* file, BCDevice* source)
{
    lastError.clear();
    try {
        require(file && source && file->IsOpen());
        Wire wire(file, false);
        // At least the eight magic bytes must be present.
        require(wire.Remaining() >= 8);
        ReadHeader(wire, source, {"原始源大小不匹配", "原始源校验不匹配"});
        return true;
    } catch (const Invalid& e) {
        lastError = e.message;
    } catch (...) {
        lastError = "无法校验原始源";
    }
    return false;
}

// Returns a copy of the global budget.
BCScanState::Budget BCScanState::GetBudget()
{
    return budgetInForce;
}

// Applies to Save and Load calls that start afterwards.
void BCScanState::SetBudget(const Budget& budget)
{
    budgetInForce = budget;
}

// The pointer stays valid until this thread's next Save, Load or MatchesSource call.
const char* BCScanState::LastError()
{
    return lastError.c_str();
}
