/*
 * Keeps a list of signatures, each an extension with size bounds and byte tests, and reads and
 * writes it in a line-based text form and a little-endian binary form. Both loaders append to
 * m_Features, which owns its BFileFeature objects until the destructor or a removal frees them.
 * The maker runs SetFileList, then Make: samples are grouped by extension in m_Samples, and
 * MakeOne keeps the bytes that every sample of a group shares within its first 512 bytes.
 * m_Samples owns its group objects but not the sample files.
 */
#include "bc_make_feature.h"

#include "engine/BCFile.h"
#include "engine/BCSmallFunction.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr BDeviceType TableFileType = 8;
// Every binary record starts with this word, and Load stops at the first position that lacks it.
constexpr uint32_t BinaryMagic = 0xFF08FF08;
// The maker compares the first 512 bytes of its samples and keeps at most 20
// of the bytes they share.
constexpr uint32_t SampleBytes = 512;
constexpr uint32_t MostPairs = 20;

// Whether `line` begins with the ASCII `key`, ignoring case; `rest` is what follows.
bool StartsWithI(const BString& line, const char* key, BString& rest)
{
    // Only the line's characters are upper-cased, so `key` must be given in capitals: "exname=doc"
    // matches "EXNAME=" with rest "doc".
    uint32_t n = 0;
    for (; key[n]; ++n) {
        char16_t c = line[n];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (n >= line.Length() || c != char16_t(key[n]))
            return false;
    }
    rest = line.Mid(n, unsigned(-1));
    return true;
}

// The text between two positions of `s` (exclusive), empty when they are out
// of order.
BString Between(const BString& s, int from, int to)
{
    // For "{12,4d}" with from 0 and to 3 this takes one character past `from` for two characters,
    // giving "12".
    return to > from + 1 ? s.Mid(unsigned(from + 1), unsigned(to - from - 1)) : BString();
}

// A file object that closes and releases itself.
struct TableFile {
    // Because the destructor closes and releases the file, every early return in a caller still
    // gives it back.
    explicit TableFile(const BString& path) : file(new BFile(path, false)) {}
    ~TableFile()
    {
        file->Close();
        file->Release();
    }
    BFile* file;
};

std::string Utf8(BString s)
{
    return std::string(s.ToStr());
}

// Least significant byte first: 0xFF08FF08 goes out as 08 FF 08 FF.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Writes the whole of `bytes` as the file's new content.
bool WriteWhole(const BString& path, std::vector<uint8_t>& bytes)
{
    TableFile out(path);
    if (!out.file->Open(BFAM_ReadWrite, TableFileType))
        return false;
    uint64_t done = 0;
    while (done < bytes.size()) {
        // Chunks of at most 1 MiB are each written at their own offset, and a short write fails
        // the whole save.
        const uint32_t n = uint32_t(std::min<uint64_t>(bytes.size() - done, 1u << 20));
        if (out.file->Write(reinterpret_cast<char*>(bytes.data() + done), n, done) != n)
            return false;
        done += n;
    }
    // Resizing to the new length cuts off whatever longer content the file held before.
    return out.file->Resize(bytes.size());
}

} // namespace

BCMakeFeature::~BCMakeFeature()
{
    // The sample files inside each group are not deleted, only the group objects.
    for (uint32_t i = 0; i < m_Features.Count(); ++i)
        FreeFeature(m_Features.GetAt(i));
    for (uint32_t i = 0; i < m_Samples.Count(); ++i)
        delete m_Samples.GetAt(i);
}

void BCMakeFeature::FreeFeature(BFileFeature* feature)
{
    delete feature;
}

void BCMakeFeature::RemoveFeatureAt(uint32_t i)
{
    FreeFeature(m_Features.GetAt(i));
    m_Features.RemoveAt(i);
}

// ------------------------------------------------------------------ text form

bool BCMakeFeature::LoadText(BString path)
{
    TableFile in(path);
    // An empty file fails even when signatures loaded earlier are already held.
    if (!in.file->Open(BFAM_Read, TableFileType) || in.file->Size() == 0)
        return false;

    // The node being read; a file that ends before its [NODE_END] frees it here instead of adding
    // it.
    std::unique_ptr<BFileFeature> node;
    bool dropped = false;
    // The reader never hands out an empty line, so one marks the end even
    // where the file could not be split into lines at all.
    while (!in.file->AtEnd()) {
        BString line = in.file->ReadLine();
        if (line.IsEmpty())
            break;
        DelSpace(line);
        // Lines of four characters or fewer are skipped, so every key shorter than five characters
        // needs a value after it.
        if (line.Length() <= 4)
            continue;
        BString rest;
        if (!node) {
            // Outside a node every line other than a bare "[NODE]" is skipped; inside one, a line
            // matching no key (a second "[NODE]" among them) is ignored.
            if (StartsWithI(line, "[NODE]", rest) && rest.IsEmpty()) {
                node = std::make_unique<BFileFeature>();
                dropped = false;
            }
            continue;
        }
        if (StartsWithI(line, "[NODE_END]", rest) && rest.IsEmpty()) {
            if (!dropped)
                m_Features.Add(node.release());
            node.reset();
        } else if (StartsWithI(line, "EXNAME=", rest)) {
            node->exName = rest;
        } else if (StartsWithI(line, "SCAN=NO", rest)) {
            // A node marked SCAN=NO is still read to its end, so its lines are not taken as part
            // of the next node, and it is then discarded.
            dropped = true;
        } else if (StartsWithI(line, "MIN=", rest)) {
            node->min = rest.ToUInt(10);
        } else if (StartsWithI(line, "MAX=", rest)) {
            node->max = rest.ToUInt(10);
        } else if (StartsWithI(line, "HEAD=", rest) || StartsWithI(line, "TAIL=", rest)) {
            BFeaturePair pair;
            // Both keys were already matched, so the first character alone tells HEAD from TAIL.
            pair.kind = (line[0] == u'H' || line[0] == u'h') ? BFeaturePair::Head : BFeaturePair::Tail;
            GetOffsetAndFeature(rest, pair.offset, pair.value);
            node->pairs.Add(pair);
        }
    }
    // This counts signatures loaded by earlier calls as well.
    return m_Features.Count() > 0;
}

void BCMakeFeature::GetOffsetAndFeature(BString value, uint32_t& offset, uint8_t& byte)
{
    offset = 0;
    byte = 0;
    const int comma = value.IndexOf(u',');
    const int open = value.IndexOf(u'{');
    const int close = value.IndexOf(u'}');
    // Values of four characters or fewer, such as "{1,}", and a comma in first place are rejected.
    if (value.Length() <= 4 || comma <= 0 || open < 0 || close <= 0)
        return;
    // For "{12,4d}" the offset reads as decimal 12 and the byte as hex 0x4D.
    offset = Between(value, open, comma).ToUInt(10);
    byte = uint8_t(Between(value, comma, close).ToUInt(16));
}

bool BCMakeFeature::SaveText(BString path)
{
    if (m_Features.Count() == 0)
        return false;
    std::string text;
    char number[32];
    for (uint32_t i = 0; i < m_Features.Count(); ++i) {
        BFileFeature* f = m_Features.GetAt(i);
        text += "[NODE]\r\nEXNAME=" + Utf8(f->exName) + "\r\n";
        std::snprintf(number, sizeof number, "MIN=%u\r\nMAX=%u\r\n", f->min, f->max);
        text += number;
        for (uint32_t p = 0; p < f->pairs.Count(); ++p) {
            const BFeaturePair& pair = f->pairs.GetAt(p);
            if (pair.kind != BFeaturePair::Head && pair.kind != BFeaturePair::Tail)
                continue;
            // Offset in decimal and byte in hex, the same bases GetOffsetAndFeature reads back.
            std::snprintf(number, sizeof number, "%s={%u,%x}\r\n", pair.kind == BFeaturePair::Head ? "HEAD" : "TAIL",
                          pair.offset, unsigned(pair.value));
            text += number;
        }
        text += "[NODE_END]\r\n\r\n";
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    return WriteWhole(path, bytes);
}

// ------------------------------------------------------------------ queries

bool BCMakeFeature::GetFileTypeSize(BString name, uint32_t& min, uint32_t& max)
{
    for (uint32_t i = 0; i < m_Features.Count(); ++i) {
        BFileFeature* f = m_Features.GetAt(i);
        // Only the first match counts; later signatures with the same name are never reported.
        if (f->exName.ICmp(name) == 0) {
            min = f->min;
            max = f->max;
            return true;
        }
    }
    return false;
}

BList<BFileFeature*>* BCMakeFeature::GetFeatureList()
{
    return m_Features.Count() ? &m_Features : nullptr;
}

void BCMakeFeature::SetFileType(BList<BString>* names)
{
    if (!names || m_Features.Count() == 0)
        return;
    // Going backwards, RemoveAt shifts only entries already visited.
    for (uint32_t i = m_Features.Count(); i-- > 0;) {
        bool wanted = false;
        for (uint32_t n = 0; n < names->Count() && !wanted; ++n)
            wanted = m_Features.GetAt(i)->exName.ICmp(names->GetAt(n)) == 0;
        if (!wanted)
            RemoveFeatureAt(i);
    }
}

// ------------------------------------------------------------------ binary form

bool BCMakeFeature::Save(BString path)
{
    if (m_Features.Count() == 0)
        return false;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < m_Features.Count(); ++i) {
        BFileFeature* f = m_Features.GetAt(i);
        // Names longer than the u16 fields can say are cut to what they can.
        const uint16_t n = uint16_t(std::min<uint32_t>(f->exName.Length(), (0xFFFF - 20) / 2));
        Put32(out, BinaryMagic);
        // The record head is magic(4), length(2), zero(2), max(4), min(4), name length(2), name,
        // terminator(2). A 3-unit name such as "jpg" makes it 26 bytes, and 12-byte pairs follow.
        Put16(out, uint16_t(2 * n + 20));
        Put16(out, 0);
        Put32(out, f->max);
        Put32(out, f->min);
        Put16(out, n);
        for (uint16_t c = 0; c < n; ++c)
            Put16(out, f->exName[c]);
        Put16(out, 0);
        for (uint32_t p = 0; p < f->pairs.Count(); ++p) {
            const BFeaturePair& pair = f->pairs.GetAt(p);
            Put32(out, pair.kind);
            Put32(out, pair.offset);
            Put32(out, pair.value);
        }
        Put32(out, BFeaturePair::End);
        Put32(out, 0);
        Put32(out, 0);
    }
    return WriteWhole(path, out);
}

BList<BFileFeature*>* BCMakeFeature::Load(BString path)
{
    TableFile in(path);
    if (!in.file->Open(BFAM_Read, TableFileType))
        return nullptr;
    const uint64_t size = in.file->Size();
    // The size limit lets the whole file be read in one 32-bit read.
    if (size == 0 || size > 0x7FFFFFFF)
        return nullptr;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (in.file->Read(reinterpret_cast<char*>(data.data()), uint32_t(size), 0) != size)
        return nullptr;

    const uint64_t end = data.size();
    uint64_t at = 0;
    while (at + 4 <= end && BGetLE32(&data[at]) == BinaryMagic) {
        if (at + 18 > end)
            break;
        const uint32_t n = BGetLE16(&data[at + 16]);
        // The name length is at byte 16 and the name at byte 18, and a 2-byte terminator follows
        // it; with n = 3 the pairs start at byte 26.
        const uint64_t pairsAt = at + 18 + 2ull * n + 2;
        if (pairsAt > end)
            break;
        auto f = std::make_unique<BFileFeature>();
        f->max = BGetLE32(&data[at + 8]);
        f->min = BGetLE32(&data[at + 12]);
        std::u16string name(n, u'\0');
        for (uint32_t c = 0; c < n; ++c)
            name[c] = char16_t(BGetLE16(&data[at + 18 + 2 * c]));
        f->exName = BString(name.c_str(), int(n));
        at = pairsAt;
        bool closed = false;
        while (at + 12 <= end) {
            const uint32_t kind = BGetLE32(&data[at]);
            if (kind == BFeaturePair::End) {
                at += 12;
                closed = true;
                break;
            }
            BFeaturePair pair;
            pair.kind = kind;
            pair.offset = BGetLE32(&data[at + 4]);
            // Only the low byte of the stored 32-bit value is kept.
            pair.value = data[at + 8];
            f->pairs.Add(pair);
            at += 12;
        }
        m_Features.Add(f.release());
        // A pair list that runs off the end without an End entry is still added, but loading stops
        // there.
        if (!closed)
            break;
    }
    return GetFeatureList();
}

// ------------------------------------------------------------------ the maker

void BCMakeFeature::SetFileList(BList<IBFile*>* files)
{
    if (!files)
        return;
    for (uint32_t i = 0; i < files->Count(); ++i) {
        IBFile* file = files->GetAt(i);
        if (!file)
            continue;
        const BString ext = file->ExName();
        BFeatureFileSample* group = nullptr;
        for (uint32_t g = 0; g < m_Samples.Count() && !group; ++g)
            if (m_Samples.GetAt(g)->exName.ICmp(ext) == 0)
                group = m_Samples.GetAt(g);
        if (!group) {
            group = new BFeatureFileSample;
            group->exName = ext;
            m_Samples.Add(group);
        }
        group->files.Add(file);
    }
    // Groups of fewer than two files, left over from earlier calls too, cannot be compared and are
    // dropped.
    for (uint32_t g = m_Samples.Count(); g-- > 0;) {
        if (m_Samples.GetAt(g)->files.Count() < 2) {
            delete m_Samples.GetAt(g);
            m_Samples.RemoveAt(g);
        }
    }
}

BList<BFileFeature*>* BCMakeFeature::Make()
{
    for (uint32_t g = 0; g < m_Samples.Count(); ++g)
        if (BFileFeature* f = MakeOne(m_Samples.GetAt(g)))
            m_Features.Add(f);
    return GetFeatureList();
}

BFileFeature* BCMakeFeature::MakeOne(BFeatureFileSample* sample)
{
    if (!sample || sample->files.Count() < 2)
        return nullptr;
    auto f = std::make_unique<BFileFeature>();
    f->exName = sample->exName;
    f->min = 1024;
    // Computed in 32 bits on purpose: the largest size keeps its low 32 bits
    // and the doubling wraps, as tables made before did.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < sample->files.Count(); ++i) {
        const uint64_t size = sample->files.GetAt(i)->Size();
        if (size > largest)
            largest = uint32_t(size);
    }
    // A largest size of 3 GiB (0xC0000000) doubles to 0x180000000, which wraps to 0x80000000 (2
    // GiB).
    f->max = largest * 2u;

    // The first two samples set the shared pairs, and each further sample removes the ones it
    // contradicts. Any unreadable or short sample, or an empty intersection, drops the group's
    // signature.
    if (!GetFileFeatureHead(sample->files.GetAt(0), sample->files.GetAt(1), f.get()))
        return nullptr;
    for (uint32_t i = 2; i < sample->files.Count(); ++i)
        if (!GetFileFeatureHead(sample->files.GetAt(i), f.get()))
            return nullptr;

    BList<BFeaturePair>& pairs = f->pairs;
    if (pairs.Count() > MostPairs) {
        // Zero bytes say least about a type; the pair that moves up into a
        // removed one's place is passed over.
        for (uint32_t pos = 0; pos < pairs.Count();) {
            if (pairs.GetAt(pos).value == 0) {
                pairs.RemoveAt(pos);
                if (pairs.Count() < MostPairs)
                    break;
            }
            ++pos;
        }
        while (pairs.Count() > MostPairs)
            pairs.RemoveAt(pairs.Count() - 1);
    }
    // A signature needs at least five byte tests.
    if (pairs.Count() <= 4)
        return nullptr;
    return f.release();
}

namespace {

// The first 512 bytes of a sample; false when it cannot be opened or is shorter.
bool ReadSampleHead(IBFile* file, uint8_t* head)
{
    if (!file || !file->Open(BFAM_Read, TableFileType))
        return false;
    // Samples shorter than 512 bytes are rejected, so every sample contributes all 512 positions.
    const bool ok = file->Size() >= SampleBytes &&
                    file->Read(reinterpret_cast<char*>(head), SampleBytes, 0) == SampleBytes;
    file->Close();
    return ok;
}

} // namespace

bool BCMakeFeature::GetFileFeatureHead(IBFile* first, IBFile* second, BFileFeature* feature)
{
    uint8_t a[SampleBytes], b[SampleBytes];
    if (!feature || !ReadSampleHead(first, a) || !ReadSampleHead(second, b))
        return false;
    for (uint32_t i = 0; i < SampleBytes; ++i)
        if (a[i] == b[i])
            feature->pairs.Add(BFeaturePair{BFeaturePair::Head, i, a[i]});
    return feature->pairs.Count() > 0;
}

bool BCMakeFeature::GetFileFeatureHead(IBFile* file, BFileFeature* feature)
{
    uint8_t head[SampleBytes];
    if (!feature || !ReadSampleHead(file, head))
        return false;
    for (uint32_t p = feature->pairs.Count(); p-- > 0;) {
        const BFeaturePair& pair = feature->pairs.GetAt(p);
        // Offsets of 512 or more cannot be checked against the sample head and are removed.
        if (pair.offset >= SampleBytes || head[pair.offset] != pair.value)
            feature->pairs.RemoveAt(p);
    }
    return feature->pairs.Count() > 0;
}
