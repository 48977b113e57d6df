#include "bc_file_size.h"

#include "bc_make_feature.h"

#include "engine/BCSmallFunction.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// ------------------------------------------------------------------ size table

BCMakeFeature* CDeepFileSize::m_FileTyeList = nullptr;

namespace {

std::mutex g_SizeTableLock;

void LoadSizeTable()
{
    auto* table = new BCMakeFeature;
    table->LoadText(BString(u"Data/DeepConfig.txt"));
    std::lock_guard<std::mutex> guard(g_SizeTableLock);
    delete CDeepFileSize::m_FileTyeList;
    CDeepFileSize::m_FileTyeList = table;
}

} // namespace

CDeepFileSize::CDeepFileSize()
{
    LoadSizeTable();
}

CDeepFileSize::~CDeepFileSize()
{
    delete m_FileTyeList;
    m_FileTyeList = nullptr;
}

CDeepFileSize* CDeepFileSize::GetInstance()
{
    static CDeepFileSize sCDeepFileSize;
    return &sCDeepFileSize;
}

bool CDeepFileSize::GetFileTypeSize(BString name, uint32_t& min, uint32_t& max)
{
    GetInstance();
    return m_FileTyeList && m_FileTyeList->GetFileTypeSize(name, min, max);
}

bool CDeepFileSize::IsNeedScan(BString name)
{
    uint32_t min = 0, max = 0;
    return GetFileTypeSize(name, min, max);
}

void CDeepFileSize::Reload()
{
    GetInstance();
    LoadSizeTable();
}

// ------------------------------------------------------------------ bytes

BCCarveSource::BCCarveSource(IBDevice* device, uint64_t deviceSize) : m_Device(device), m_DeviceSize(deviceSize) {}

void BCCarveSource::SetBuffer(uint64_t offset, const uint8_t* data, uint32_t length)
{
    m_BufferOffset = offset;
    m_Buffer = data;
    m_BufferLength = length;
}

const uint8_t* BCCarveSource::Fetch(uint64_t offset, uint32_t n)
{
    if (n > WindowBytes || offset > m_DeviceSize || n > m_DeviceSize - offset)
        return nullptr;
    if (m_Buffer && offset >= m_BufferOffset && offset - m_BufferOffset <= m_BufferLength &&
        n <= m_BufferLength - (offset - m_BufferOffset))
        return m_Buffer + (offset - m_BufferOffset);
    if (m_WindowLength && offset >= m_WindowOffset && offset - m_WindowOffset <= m_WindowLength &&
        n <= m_WindowLength - (offset - m_WindowOffset))
        return m_Window.get() + (offset - m_WindowOffset);
    if (!m_Device)
        return nullptr;
    if (!m_Window)
        m_Window.reset(new uint8_t[WindowBytes]);
    const uint32_t length = uint32_t(std::min<uint64_t>(WindowBytes, m_DeviceSize - offset));
    m_WindowLength = 0;
    if (!m_Device->Read(offset, m_Window.get(), length, true))
        return nullptr;
    m_WindowOffset = offset;
    m_WindowLength = length;
    return m_Window.get();
}

// ------------------------------------------------------------------ size rules

namespace {

// Reads at positions counted from the file's first byte, never past `limit`.
struct FileBytes {
    BCCarveSource& source;
    uint64_t start;
    uint64_t limit;

    const uint8_t* At(uint64_t rel, uint32_t n)
    {
        if (rel > limit || n > limit - rel)
            return nullptr;
        return source.Fetch(start + rel, n);
    }
    bool U8(uint64_t rel, uint32_t& v)
    {
        const uint8_t* p = At(rel, 1);
        return p && (v = p[0], true);
    }
    bool BE16(uint64_t rel, uint32_t& v)
    {
        const uint8_t* p = At(rel, 2);
        return p && (v = BGetBE16(p), true);
    }
    bool LE16(uint64_t rel, uint32_t& v)
    {
        const uint8_t* p = At(rel, 2);
        return p && (v = BGetLE16(p), true);
    }
    bool BE32(uint64_t rel, uint32_t& v)
    {
        const uint8_t* p = At(rel, 4);
        return p && (v = BGetBE32(p), true);
    }
    bool LE32(uint64_t rel, uint32_t& v)
    {
        const uint8_t* p = At(rel, 4);
        return p && (v = BGetLE32(p), true);
    }
    bool Is(uint64_t rel, const char* text)
    {
        const uint32_t n = uint32_t(std::strlen(text));
        const uint8_t* p = At(rel, n);
        return p && std::memcmp(p, text, n) == 0;
    }
    // `size` bytes from `rel` lie within the limit: the end, else 0.
    uint64_t End(uint64_t rel, uint64_t size) const { return rel <= limit && size <= limit - rel ? rel + size : 0; }
};

// JPEG: the markers from SOI on, the entropy-coded data of every scan passed
// over, up to and with EOI.
uint64_t JpegSize(FileBytes& f)
{
    uint32_t v;
    if (!f.BE16(0, v) || v != 0xFFD8)
        return 0;
    uint64_t pos = 2;
    bool scanned = false;
    for (;;) {
        uint32_t ff, marker;
        if (!f.U8(pos, ff) || ff != 0xFF)
            return 0;
        // Fill bytes before a marker.
        do {
            if (!f.U8(++pos, marker))
                return 0;
        } while (marker == 0xFF);
        ++pos;
        if (marker == 0xD9)
            return scanned ? pos : 0;
        if (marker == 0x00 || marker == 0xD8)
            return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        uint32_t length;
        if (!f.BE16(pos, length) || length < 2)
            return 0;
        pos += length;
        if (marker != 0xDA)
            continue;
        scanned = true;
        // Entropy-coded data: FF is followed by 00 (a stuffed byte) or a
        // restart marker inside it; any other marker ends it.
        for (;;) {
            const uint64_t left = f.limit > pos ? f.limit - pos : 0;
            const uint32_t n = uint32_t(std::min<uint64_t>(left, BCCarveSource::WindowBytes));
            const uint8_t* p = n >= 2 ? f.At(pos, n) : nullptr;
            if (!p)
                return 0;
            const uint8_t* hit = p;
            const uint8_t* const stop = p + n - 1;
            bool found = false;
            while (hit < stop && (hit = static_cast<const uint8_t*>(std::memchr(hit, 0xFF, size_t(stop - hit))))) {
                const uint8_t next = hit[1];
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
                    found = true;
                    break;
                }
                ++hit;
            }
            if (found) {
                pos += uint64_t(hit - p);
                break;
            }
            // The last byte may be the FF of a marker: look at it again.
            pos += n - 1;
        }
    }
}

bool IsChunkType(const uint8_t* t)
{
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')))
            return false;
    return true;
}

uint64_t PngSize(FileBytes& f)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t* p = f.At(0, 8);
    if (!p || std::memcmp(p, sig, 8) != 0)
        return 0;
    uint64_t pos = 8;
    for (bool first = true;; first = false) {
        const uint8_t* h = f.At(pos, 8);
        if (!h || !IsChunkType(h + 4))
            return 0;
        const uint32_t length = BGetBE32(h);
        if (length > 0x7FFFFFFF || (first && std::memcmp(h + 4, "IHDR", 4) != 0))
            return 0;
        const uint64_t end = f.End(pos, 12ull + length);
        if (!end)
            return 0;
        if (std::memcmp(h + 4, "IEND", 4) == 0)
            return end;
        pos = end;
    }
}

// GIF sub-blocks from `pos`; the position after the terminating empty block.
bool SkipSubBlocks(FileBytes& f, uint64_t& pos)
{
    for (;;) {
        uint32_t n;
        if (!f.U8(pos, n))
            return false;
        ++pos;
        if (n == 0)
            return true;
        pos += n;
    }
}

uint64_t GifSize(FileBytes& f)
{
    if (!f.Is(0, "GIF87a") && !f.Is(0, "GIF89a"))
        return 0;
    uint32_t flags;
    if (!f.U8(10, flags))
        return 0;
    uint64_t pos = 13;
    if (flags & 0x80)
        pos += 3ull << ((flags & 7) + 1);
    for (;;) {
        uint32_t block;
        if (!f.U8(pos, block))
            return 0;
        if (block == 0x3B)
            return f.End(pos, 1);
        if (block == 0x21) {
            pos += 2;
        } else if (block == 0x2C) {
            uint32_t local;
            if (!f.U8(pos + 9, local))
                return 0;
            pos += 10;
            if (local & 0x80)
                pos += 3ull << ((local & 7) + 1);
            ++pos;  // LZW minimum code size
        } else {
            return 0;
        }
        if (!SkipSubBlocks(f, pos))
            return 0;
    }
}

uint64_t BmpSize(FileBytes& f)
{
    const uint8_t* h = f.At(0, 26);
    if (!h || h[0] != 'B' || h[1] != 'M' || BGetLE16(h + 6) != 0 || BGetLE16(h + 8) != 0)
        return 0;
    const uint32_t size = BGetLE32(h + 2), pixels = BGetLE32(h + 10);
    if (size < 26 || pixels < 26 || pixels > size)
        return 0;
    return f.End(0, size);
}

// TIFF: the furthest byte that the image file directories, their values and
// the strips, tiles and thumbnails they point at reach.
struct Tiff {
    Tiff(FileBytes& bytes, bool littleEndian) : f(bytes), little(littleEndian) {}

    FileBytes& f;
    bool little;
    uint64_t furthest = 0;
    int directories = 0;
    std::set<uint32_t> seen;

    bool U16(uint64_t rel, uint32_t& v) { return little ? f.LE16(rel, v) : f.BE16(rel, v); }
    bool U32(uint64_t rel, uint32_t& v) { return little ? f.LE32(rel, v) : f.BE32(rel, v); }
    bool Reach(uint64_t rel, uint64_t size)
    {
        const uint64_t end = f.End(rel, size);
        if (!end)
            return false;
        furthest = std::max(furthest, end);
        return true;
    }
    // Element i of an array of SHORT (3) or LONG (4) values.
    bool Element(uint32_t type, uint32_t count, uint64_t at, uint32_t i, uint32_t& v)
    {
        const uint32_t width = type == 3 ? 2 : 4;
        const uint64_t where = uint64_t(count) * width <= 4 ? at : 0;
        uint32_t base = 0;
        if (!where && !U32(at, base))
            return false;
        const uint64_t pos = (where ? where : base) + uint64_t(i) * width;
        return type == 3 ? U16(pos, v) : U32(pos, v);
    }

    bool Directory(uint32_t offset)
    {
        // A chain that loops, or far too many directories, is no image.
        if (offset < 8 || !seen.insert(offset).second || ++directories > 64)
            return false;
        uint32_t count;
        if (!U16(offset, count) || count == 0 || count > 4096 || !Reach(offset, 2ull + 12ull * count + 4))
            return false;
        uint64_t offsetsAt = 0, countsAt = 0;
        uint32_t offsetsType = 0, countsType = 0, offsetsCount = 0, countsCount = 0;
        uint32_t thumbnail = 0, thumbnailLength = 0;
        for (uint32_t e = 0; e < count; ++e) {
            const uint64_t at = offset + 2ull + 12ull * e;
            uint32_t tag, type, n, value;
            if (!U16(at, tag) || !U16(at + 2, type) || !U32(at + 4, n) || !U32(at + 8, value))
                return false;
            static const uint8_t widths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
            if (type == 0 || type >= sizeof widths)
                return false;
            const uint64_t bytes = uint64_t(n) * widths[type];
            if (bytes > 4 && !Reach(value, bytes))
                return false;
            const bool array = (type == 3 || type == 4) && n > 0;
            if ((tag == 273 || tag == 324) && array) {
                offsetsAt = at + 8, offsetsType = type, offsetsCount = n;
            } else if ((tag == 279 || tag == 325) && array) {
                countsAt = at + 8, countsType = type, countsCount = n;
            } else if (tag == 513 && n == 1) {
                thumbnail = value;
            } else if (tag == 514 && n == 1) {
                thumbnailLength = value;
            } else if ((tag == 34665 || tag == 34853 || tag == 330) && (type == 4 || type == 13)) {
                // Exif, GPS and sub-image directories hold values of their own.
                for (uint32_t i = 0; i < n && i < 16; ++i) {
                    uint32_t sub;
                    if (!Element(4, n, at + 8, i, sub) || !Directory(sub))
                        return false;
                }
            }
        }
        if (offsetsCount != countsCount || offsetsCount > (1u << 20))
            return false;
        for (uint32_t i = 0; i < offsetsCount; ++i) {
            uint32_t at, length;
            if (!Element(offsetsType, offsetsCount, offsetsAt, i, at) ||
                !Element(countsType, countsCount, countsAt, i, length) || !Reach(at, length))
                return false;
        }
        if (thumbnail && thumbnailLength && !Reach(thumbnail, thumbnailLength))
            return false;
        uint32_t next;
        if (!U32(offset + 2ull + 12ull * count, next))
            return false;
        return next == 0 || Directory(next);
    }
};

uint64_t TiffSize(FileBytes& f)
{
    const bool little = f.Is(0, "II*");
    if (!little && !f.Is(0, "MM"))
        return 0;
    Tiff t{f, little};
    uint32_t magic, first;
    if (!t.U16(2, magic) || magic != 42 || !t.U32(4, first) || !t.Directory(first))
        return 0;
    // Values start on word boundaries: writers that put one last pad a
    // structure of odd length with a zero byte.
    uint32_t pad;
    if (t.furthest & 1 && t.f.U8(t.furthest, pad) && pad == 0)
        return t.furthest + 1;
    return t.furthest;
}

// RIFF: the first chunk's size, and the AVIX chunks of a large AVI after it.
uint64_t RiffSize(FileBytes& f, const char* form)
{
    uint32_t size;
    if (!f.Is(0, "RIFF") || !f.Is(8, form) || !f.LE32(4, size) || size < 4)
        return 0;
    uint64_t end = f.End(0, 8ull + size);
    while (end && f.Is(end, "RIFF") && f.Is(end + 8, "AVIX") && f.LE32(end + 4, size))
        end = f.End(end, 8ull + size);
    return end;
}

uint64_t WavSize(FileBytes& f)
{
    return RiffSize(f, "WAVE");
}

uint64_t AviSize(FileBytes& f)
{
    return RiffSize(f, "AVI ");
}

// Boxes (ISO base media, QuickTime, JPEG 2000): top-level boxes of the kinds
// in `kinds` one after the other, the first of kind `first` when given; the
// file ends before the first other bytes and holds a box of kind `needed` (or
// of kind `alsoNeeded`).
uint64_t BoxesSize(FileBytes& f, const char* const* kinds, const char* first, const char* needed,
                   const char* alsoNeeded = nullptr)
{
    uint64_t pos = 0;
    bool seen = false;
    for (int i = 0;; ++i) {
        const uint8_t* h = f.At(pos, 8);
        bool known = false;
        for (const char* const* k = kinds; h && *k && !known; ++k)
            known = std::memcmp(h + 4, *k, 4) == 0;
        if (!known || (i == 0 && first && std::memcmp(h + 4, first, 4) != 0))
            return i > 0 && seen ? pos : 0;
        uint64_t size = BGetBE32(h);
        if (size == 1) {
            const uint8_t* large = f.At(pos + 8, 8);
            if (!large)
                return 0;
            size = BGetBE64(large);
            if (size < 16)
                return 0;
        } else if (size < 8) {
            // 0 runs to the end of the file, which is what is not known.
            return 0;
        }
        seen = seen || std::memcmp(h + 4, needed, 4) == 0 || (alsoNeeded && std::memcmp(h + 4, alsoNeeded, 4) == 0);
        const uint64_t end = f.End(pos, size);
        if (!end)
            return 0;
        pos = end;
    }
}

const char* const g_MediaBoxes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid",
                                    "meta", "moof", "mfra", "styp", "sidx", "ssix", "prft", "pdin",
                                    "udta", "idat", "emsg", "junk", nullptr};

uint64_t MediaSize(FileBytes& f)
{
    return BoxesSize(f, g_MediaBoxes, nullptr, "moov");
}

uint64_t Jpeg2000Size(FileBytes& f)
{
    static const char* const kinds[] = {"jP  ", "ftyp", "rreq", "jp2h", "jpch", "jplh", "jp2c", "jp2i", "xml ",
                                        "uuid", "uinf", "ftbl", "asoc", "nlst", "dtbl", "cgrp", "free", nullptr};
    return BoxesSize(f, kinds, "jP  ", "jp2c");
}

// An ID3v2 tag at `pos` (versions 2.2 to 2.4, any flags: an extended
// header lies inside the stated size, a footer after it): its length, 0 when
// there is none.
uint64_t Id3Length(FileBytes& f, uint64_t pos)
{
    const uint8_t* h = f.At(pos, 10);
    if (!h || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return 0;
    const uint64_t size = (uint64_t(h[6]) << 21) | (uint64_t(h[7]) << 14) | (uint64_t(h[8]) << 7) | h[9];
    return 10 + size + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
}

// An APE tag starting with its header at `pos`: its length, else 0. A tag
// whose stated length runs past the limit is not counted: the length is the
// tag's own word, and the file would otherwise be sized past its device.
uint64_t ApeLength(FileBytes& f, uint64_t pos)
{
    const uint8_t* h = f.At(pos, 32);
    if (!h || std::memcmp(h, "APETAGEX", 8) != 0 || !(BGetLE32(h + 20) & 0x20000000))
        return 0;
    const uint64_t length = 32ull + BGetLE32(h + 12);
    return f.End(pos, length) ? length : 0;
}

// One MPEG audio frame header: its length, 0 when it is none or differs in
// version, layer or rate from `like` (the first frame's header).
uint32_t MpegFrameLength(const uint8_t* h, const uint8_t* like)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const uint32_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, rate = (h[2] >> 4) & 15,
                   sampling = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || rate == 0 || rate == 15 || sampling == 3)
        return 0;
    if (like && ((h[1] ^ like[1]) & 0x1E || (h[2] ^ like[2]) & 0x0C))
        return 0;
    static const uint16_t bitrates[2][3][15] = {
        // MPEG 1: layers III, II, I
        {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        // MPEG 2 and 2.5
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};
    static const uint32_t rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const uint32_t hz = rates[sampling] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const uint32_t kbps = bitrates[mpeg1 ? 0 : 1][layer - 1][rate];
    if (layer == 3)  // layer I
        return (12 * kbps * 1000 / hz + padding) * 4;
    const uint32_t factor = (layer == 1 && !mpeg1) ? 72 : 144;
    return factor * kbps * 1000 / hz + padding;
}

uint64_t MpegAudioSize(FileBytes& f)
{
    uint64_t pos = Id3Length(f, 0);
    uint8_t first[4];
    const uint8_t* h = f.At(pos, 4);
    uint32_t length = h ? MpegFrameLength(h, nullptr) : 0;
    if (!length)
        return 0;
    std::memcpy(first, h, 4);
    uint32_t frames = 0;
    while ((h = f.At(pos, 4)) && (length = MpegFrameLength(h, first)) && f.End(pos, length)) {
        pos += length;
        ++frames;
    }
    if (frames < 2)
        return 0;
    pos += ApeLength(f, pos);
    if (f.Is(pos, "TAG") && f.End(pos, 128))
        pos += 128;
    return pos;
}

// What MPEG audio must begin with to be taken for it: an ID3v2 tag followed
// by a frame, or, without a tag, a few frames of the same kind one after the
// other (a frame header alone is three bytes that random data often holds).
bool MpegAudioPlausible(FileBytes& f)
{
    const uint8_t* h = f.At(0, 4);
    if (!h)
        return false;
    // Most candidates are random sectors that begin with FF: one look at the
    // header sends them away.
    const bool tagged = h[0] == 'I' && h[1] == 'D' && h[2] == '3';
    if (!tagged && !MpegFrameLength(h, nullptr))
        return false;
    const uint64_t tag = tagged ? Id3Length(f, 0) : 0;
    if (tagged && !tag)
        return false;
    uint64_t pos = tag;
    h = f.At(pos, 4);
    uint8_t first[4];
    uint32_t length = h ? MpegFrameLength(h, nullptr) : 0;
    if (!length)
        return false;
    if (tag)
        return true;
    std::memcpy(first, h, 4);
    for (int frames = 1; frames < 4; ++frames) {
        pos += length;
        h = f.At(pos, 4);
        if (!h || !(length = MpegFrameLength(h, first)))
            return false;
    }
    return true;
}

// ADTS frames from `pos` that agree with the first; how many, and where they end.
uint32_t AdtsFrames(FileBytes& f, uint64_t& pos, uint32_t most)
{
    uint8_t first[4] = {};
    uint32_t frames = 0;
    while (frames < most) {
        const uint8_t* h = f.At(pos, 7);
        if (!h || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || (frames && ((h[2] ^ first[2]) & 0xFC)))
            break;
        const uint32_t length = ((h[3] & 3u) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
        if (length < 7 || !f.End(pos, length))
            break;
        if (!frames)
            std::memcpy(first, h, 4);
        pos += length;
        ++frames;
    }
    return frames;
}

uint64_t AdtsSize(FileBytes& f)
{
    uint64_t pos = 0;
    return AdtsFrames(f, pos, UINT32_MAX) >= 2 ? pos : 0;
}

bool AdtsPlausible(FileBytes& f)
{
    uint64_t pos = 0;
    return AdtsFrames(f, pos, 2) == 2;
}

// Ogg: pages until every logical stream begun has ended.
uint64_t OggSize(FileBytes& f)
{
    std::set<uint32_t> open;
    uint64_t pos = 0;
    for (int page = 0;; ++page) {
        const uint8_t* h = f.At(pos, 27);
        if (!h || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0)
            return 0;
        const uint32_t serial = BGetLE32(h + 14), segments = h[26];
        const uint8_t flags = h[5];
        if (flags & 0x02)
            open.insert(serial);
        else if (!open.count(serial))
            return 0;
        const uint8_t* table = f.At(pos + 27, segments);
        if (!table)
            return 0;
        uint64_t body = 0;
        for (uint32_t i = 0; i < segments; ++i)
            body += table[i];
        const uint64_t end = f.End(pos, 27ull + segments + body);
        if (!end)
            return 0;
        pos = end;
        if (flags & 0x04) {
            open.erase(serial);
            if (open.empty())
                return pos;
        }
    }
}

uint64_t FlvSize(FileBytes& f)
{
    uint32_t header;
    if (!f.Is(0, "FLV\x01") || !f.BE32(5, header) || header < 9)
        return 0;
    uint64_t pos = header + 4ull;  // past PreviousTagSize0
    uint32_t tags = 0;
    for (;;) {
        const uint8_t* h = f.At(pos, 11);
        if (!h)
            break;
        const uint32_t type = h[0] & 0x1F, size = (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
        uint32_t previous;
        if ((type != 8 && type != 9 && type != 18) || (h[8] | h[9] | h[10]) != 0 ||
            !f.BE32(pos + 11 + size, previous) || previous != 11 + size)
            break;
        pos += 15ull + size;
        ++tags;
    }
    return tags ? f.End(0, pos) : 0;
}

// ASF (WMA, WMV): the file size that the file-properties object states.
uint64_t AsfSize(FileBytes& f)
{
    static const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t properties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const uint8_t* h = f.At(0, 30);
    if (!h || std::memcmp(h, header, 16) != 0)
        return 0;
    const uint64_t headerSize = BGetLE64(h + 16);
    const uint32_t objects = BGetLE32(h + 24);
    uint64_t pos = 30;
    for (uint32_t i = 0; i < objects && i < 256 && pos < headerSize; ++i) {
        const uint8_t* o = f.At(pos, 24);
        if (!o)
            return 0;
        const uint64_t size = BGetLE64(o + 16);
        if (size < 24)
            return 0;
        if (std::memcmp(o, properties, 16) == 0) {
            const uint8_t* p = f.At(pos + 40, 8);
            const uint64_t fileSize = p ? BGetLE64(p) : 0;
            return fileSize > headerSize ? f.End(0, fileSize) : 0;
        }
        pos += size;
    }
    return 0;
}

// A file that is one chunk: a four-byte tag, a big-endian size of the rest,
// and in IFF a pad byte after an odd size.
uint64_t ChunkSize(FileBytes& f, const char* tag, bool padded)
{
    uint32_t size;
    if (!f.Is(0, tag) || !f.BE32(4, size))
        return 0;
    return f.End(0, 8ull + size + (padded ? size & 1 : 0));
}

uint64_t IffSize(FileBytes& f)
{
    return ChunkSize(f, "FORM", true);
}

uint64_t MmfSize(FileBytes& f)
{
    return ChunkSize(f, "MMMD", false);
}

uint64_t SwfSize(FileBytes& f)
{
    uint32_t length;
    // Compressed files state their inflated length only.
    if (!f.Is(0, "FWS") || !f.LE32(4, length) || length < 8)
        return 0;
    return f.End(0, length);
}

uint64_t WavPackSize(FileBytes& f)
{
    uint64_t pos = 0;
    uint32_t blocks = 0, size;
    while (f.Is(pos, "wvpk") && f.LE32(pos + 4, size) && size >= 24 && f.End(pos, 8ull + size)) {
        pos += 8ull + size;
        ++blocks;
    }
    if (!blocks)
        return 0;
    pos += ApeLength(f, pos);
    return pos;
}

// MPEG program stream (MPG, VOB): packs and packets up to the end code, or
// up to the first bytes that begin none, when the stream has no end code.
uint64_t ProgramStreamSize(FileBytes& f)
{
    uint64_t pos = 0;
    for (uint32_t packets = 0;; ++packets) {
        const uint8_t* h = f.At(pos, 6);
        if (!h || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] < 0xB9)
            return packets >= 2 ? pos : 0;
        const uint8_t code = h[3];
        uint64_t size;
        if (code == 0xB9) {
            return f.End(pos, 4);
        } else if (code == 0xBA) {
            if ((h[4] & 0xC0) == 0x40) {
                uint32_t stuffing;
                if (!f.U8(pos + 13, stuffing))
                    return 0;
                size = 14 + (stuffing & 7);
            } else if ((h[4] & 0xF0) == 0x20) {
                size = 12;
            } else {
                return 0;
            }
        } else {
            size = 6ull + BGetBE16(h + 4);
        }
        if (!f.End(pos, size))
            return 0;
        pos += size;
    }
}

// ------------------------------------------------------------------ ISO base media

bool IsPrintable4(const uint8_t* t)
{
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E)
            return false;
    return true;
}

// The extension that an ISO base media file's major brand names, or null when
// the file does not begin with a file-type box (of any size from 16 bytes up)
// followed by the header of a further box.
const char* IsoKind(FileBytes& f)
{
    const uint8_t* h = f.At(0, 16);
    if (!h || std::memcmp(h + 4, "ftyp", 4) != 0)
        return nullptr;
    const uint32_t size = BGetBE32(h);
    if (size < 16 || size > 1024 || size % 4 != 0 || !IsPrintable4(h + 8))
        return nullptr;
    const uint8_t* brands = f.At(16, size - 16);
    if (!brands)
        return nullptr;
    for (uint32_t i = 0; i + 4 <= size - 16; i += 4)
        if (!IsPrintable4(brands + i) && BGetBE32(brands + i) != 0)
            return nullptr;
    const uint8_t* next = f.At(size, 8);
    if (!next || !IsPrintable4(next + 4) || (BGetBE32(next) != 0 && BGetBE32(next) != 1 && BGetBE32(next) < 8))
        return nullptr;
    const char* brand = reinterpret_cast<const char*>(h + 8);
    auto is = [brand](const char* b, size_t n) { return std::memcmp(brand, b, n) == 0; };
    if (is("qt  ", 4))
        return "mov";
    if (is("M4V", 3))
        return "m4v";
    if (is("M4R", 3))
        return "m4r";
    if (is("M4A ", 4) || is("M4B ", 4) || is("M4P ", 4))
        return "m4a";
    if (is("3g", 2))
        return "3gp";
    if (is("hei", 3) || is("hev", 3) || is("mif1", 4) || is("msf1", 4))
        return "heic";
    if (is("crx ", 4) || is("avif", 4) || is("avis", 4) || is("jp2 ", 4) || is("jpx ", 4))
        return "";
    return "mp4";
}

// Top-level boxes from the file-type box on, up to the end of the last one;
// the file holds a movie box or, for HEIF images, a meta box.
uint64_t IsoMediaSize(FileBytes& f)
{
    return BoxesSize(f, g_MediaBoxes, "ftyp", "moov", "meta");
}

uint64_t QuickTimeSize(FileBytes& f)
{
    const uint8_t* h = f.At(0, 8);
    return h && std::memcmp(h + 4, "ftyp", 4) == 0 ? IsoMediaSize(f) : MediaSize(f);
}

bool IsIsoKind(FileBytes& f, const char* kind)
{
    const char* k = IsoKind(f);
    return k && std::strcmp(k, kind) == 0;
}

// QuickTime files without a file-type box begin with one of their boxes.
bool MovPlausible(FileBytes& f)
{
    const uint8_t* h = f.At(0, 8);
    if (!h)
        return false;
    if (std::memcmp(h + 4, "ftyp", 4) == 0)
        return IsIsoKind(f, "mov");
    for (const char* k : {"moov", "mdat", "wide", "free", "skip", "pnot"})
        if (std::memcmp(h + 4, k, 4) == 0)
            return BGetBE32(h) >= 8 || BGetBE32(h) == 1;
    return false;
}

// ------------------------------------------------------------------ Matroska

// An EBML variable-length number at `pos`: its value (the marker bit dropped
// unless `id`) and width. All value bits set means "unknown" (UINT64_MAX).
bool EbmlNumber(FileBytes& f, uint64_t pos, bool id, uint64_t& value, uint32_t& width)
{
    uint32_t first;
    if (!f.U8(pos, first) || first == 0)
        return false;
    width = 1;
    while (!(first & (0x80u >> (width - 1))))
        ++width;
    if (id && width > 4)
        return false;
    const uint8_t* p = f.At(pos, width);
    if (!p)
        return false;
    uint64_t v = id ? first : first & (0xFFu >> width);
    bool ones = v == (0xFFu >> width);
    for (uint32_t i = 1; i < width; ++i) {
        v = (v << 8) | p[i];
        ones = ones && p[i] == 0xFF;
    }
    value = !id && ones ? UINT64_MAX : v;
    return true;
}

// The document type of the EBML header at the file's start ("matroska",
// "webm"), and where the header ends; empty when there is no such header.
std::string EbmlDocType(FileBytes& f, uint64_t& headerEnd)
{
    uint64_t id, size;
    uint32_t w1, w2;
    if (!EbmlNumber(f, 0, true, id, w1) || id != 0x1A45DFA3 || !EbmlNumber(f, w1, false, size, w2) ||
        size == UINT64_MAX || size > 4096)
        return {};
    uint64_t pos = w1 + w2;
    headerEnd = pos + size;
    std::string type;
    while (pos < headerEnd) {
        uint64_t child, length;
        if (!EbmlNumber(f, pos, true, child, w1) || !EbmlNumber(f, pos + w1, false, length, w2) ||
            length > headerEnd - pos - w1 - w2)
            return {};
        pos += w1 + w2;
        if (child == 0x4282) {
            const uint8_t* p = f.At(pos, uint32_t(length));
            if (!p)
                return {};
            type.assign(reinterpret_cast<const char*>(p), size_t(length));
            type.resize(std::strlen(type.c_str()));
        }
        pos += length;
    }
    return pos == headerEnd ? type : std::string();
}

// The segment after the EBML header: its stated size, or, when it leaves its
// size open (a live recording), its top-level elements one after the other.
uint64_t MatroskaSize(FileBytes& f)
{
    uint64_t pos = 0;
    if (EbmlDocType(f, pos).empty())
        return 0;
    uint64_t id, size;
    uint32_t w1, w2;
    if (!EbmlNumber(f, pos, true, id, w1) || id != 0x18538067 || !EbmlNumber(f, pos + w1, false, size, w2))
        return 0;
    pos += w1 + w2;
    if (size != UINT64_MAX)
        return f.End(pos, size);
    static const uint64_t level1[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1F43B675, 0x1C53BB6B,
                                      0x1941A469, 0x1043A770, 0x1254C367, 0xEC,       0xBF};
    for (uint32_t elements = 0;; ++elements) {
        if (!EbmlNumber(f, pos, true, id, w1) || std::find(std::begin(level1), std::end(level1), id) == std::end(level1))
            return elements ? pos : 0;
        if (!EbmlNumber(f, pos + w1, false, size, w2) || size == UINT64_MAX || !f.End(pos + w1 + w2, size))
            return 0;
        pos += w1 + w2 + size;
    }
}

bool MatroskaIs(FileBytes& f, const char* type)
{
    uint64_t end = 0;
    return EbmlDocType(f, end) == type;
}

// ------------------------------------------------------------------ MPEG transport streams

// Packets of `packet` bytes (188, or 192 with a 4-byte time stamp before each)
// whose sync bytes, stream ids and continuity counters hold together. Streams
// are learned from the first packets and from the program tables; a packet of
// any other stream, or whose counter jumps, ends the file.
uint64_t TransportSize(FileBytes& f, uint32_t packet, uint32_t most)
{
    const uint32_t skip = packet - 188;
    std::vector<int8_t> counter(8192, -1);
    std::vector<bool> known(8192, false);
    for (uint32_t pid = 0; pid < 0x20; ++pid)
        known[pid] = true;
    known[0x1FFF] = true;
    auto table = [&](const uint8_t* p, uint32_t pid) {
        // A program table starting in this packet: the streams it names.
        if (!(p[1] & 0x40))
            return;
        uint32_t at = 4;
        if (p[3] & 0x20)
            at += 1 + p[4];
        if (at >= 188)
            return;
        at += 1 + p[at];
        if (at + 8 > 188)
            return;
        const uint8_t tableId = p[at];
        const uint32_t length = ((p[at + 1] & 0x0Fu) << 8) | p[at + 2];
        const uint32_t end = std::min<uint32_t>(188, at + 3 + length) - 4;  // before the CRC
        if (tableId == 0 && pid == 0) {
            for (uint32_t e = at + 8; e + 4 <= end; e += 4)
                known[((p[e + 2] & 0x1Fu) << 8) | p[e + 3]] = true;
        } else if (tableId == 2 && at + 12 <= end) {
            known[((p[at + 8] & 0x1Fu) << 8) | p[at + 9]] = true;
            uint32_t e = at + 12 + (((p[at + 10] & 0x0Fu) << 8) | p[at + 11]);
            for (; e + 5 <= end; e += 5 + (((p[e + 3] & 0x0Fu) << 8) | p[e + 4]))
                known[((p[e + 1] & 0x1Fu) << 8) | p[e + 2]] = true;
        }
    };
    uint64_t pos = 0;
    uint32_t packets = 0;
    for (; packets < most; ++packets) {
        const uint8_t* h = f.At(pos, packet);
        if (!h)
            break;
        const uint8_t* p = h + skip;
        const uint32_t pid = ((p[1] & 0x1Fu) << 8) | p[2], control = (p[3] >> 4) & 3;
        if (p[0] != 0x47 || (p[1] & 0x80) || control == 0)
            break;
        if (!known[pid]) {
            if (packets >= 16)
                break;
            known[pid] = true;
        }
        if (control & 1 && pid != 0x1FFF) {
            const int8_t cc = int8_t(p[3] & 0x0F);
            const int8_t last = counter[pid];
            // A repeated packet keeps its counter; a discontinuity flag allows a jump.
            const bool discontinuity = (control & 2) && p[4] > 0 && (p[5] & 0x80);
            if (last >= 0 && cc != last && cc != ((last + 1) & 15) && !discontinuity)
                break;
            counter[pid] = cc;
            table(p, pid);
        }
        pos += packet;
    }
    return packets >= 4 ? pos : 0;
}

uint64_t TsSize(FileBytes& f)
{
    return TransportSize(f, 188, UINT32_MAX);
}

uint64_t M2tsSize(FileBytes& f)
{
    return TransportSize(f, 192, UINT32_MAX);
}

// Eight packets in a row, their sync bytes checked before anything else.
bool TransportPlausible(FileBytes& f, uint32_t packet)
{
    const uint8_t* p = f.At(0, 8 * packet);
    if (!p)
        return false;
    for (uint32_t i = 0; i < 8; ++i)
        if (p[i * packet + (packet - 188)] != 0x47)
            return false;
    return TransportSize(f, packet, 8) == 8ull * packet;
}

bool TsPlausible(FileBytes& f)
{
    return TransportPlausible(f, 188);
}

bool M2tsPlausible(FileBytes& f)
{
    return TransportPlausible(f, 192);
}

// ------------------------------------------------------------------ RIFF and IFF forms

// The first chunk inside a RIFF or IFF form: a printable tag and a size that
// fits the form.
bool FirstChunkFits(FileBytes& f, bool littleEndian)
{
    const uint8_t* h = f.At(0, 20);
    if (!h || !IsPrintable4(h + 8) || !IsPrintable4(h + 12))
        return false;
    const uint32_t form = littleEndian ? BGetLE32(h + 4) : BGetBE32(h + 4);
    const uint32_t chunk = littleEndian ? BGetLE32(h + 16) : BGetBE32(h + 16);
    return form >= 12 && chunk <= form - 12;
}

uint64_t WebpSize(FileBytes& f)
{
    return RiffSize(f, "WEBP");
}

bool RiffPlausible(FileBytes& f)
{
    return FirstChunkFits(f, true);
}

uint64_t AiffSize(FileBytes& f)
{
    return f.Is(8, "AIFF") || f.Is(8, "AIFC") ? ChunkSize(f, "FORM", true) : 0;
}

bool AiffPlausible(FileBytes& f)
{
    return (f.Is(8, "AIFF") || f.Is(8, "AIFC")) && FirstChunkFits(f, false);
}

// ------------------------------------------------------------------ FLAC

uint8_t Crc8(const uint8_t* p, uint32_t n)
{
    uint8_t crc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

struct FlacCrc16 {
    uint16_t table[256];
    FlacCrc16()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
            table[i] = c;
        }
    }
    uint16_t Add(uint16_t crc, uint8_t byte) const { return uint16_t((crc << 8) ^ table[(crc >> 8) ^ byte]); }
};

// A frame header at `p` (at most `n` bytes readable): its frame or sample
// number and block size in samples; false when the bytes are none.
bool FlacFrameHeader(const uint8_t* p, uint32_t n, uint64_t& number, uint32_t& samples)
{
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return false;
    const uint32_t blockCode = p[2] >> 4, rateCode = p[2] & 15, channels = p[3] >> 4, depth = (p[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || channels > 10 || depth == 3 || depth == 7 || (p[3] & 1))
        return false;
    // The UTF-8-like coded number.
    uint32_t width = 1;
    if (p[4] & 0x80) {
        while (width < 8 && (p[4] & (0x80u >> width)))
            ++width;
        if (width == 1 || width > 7)
            return false;
    }
    if (n < 4 + width + 3)
        return false;
    uint64_t v = width == 1 ? p[4] : p[4] & (0x7Fu >> width);
    for (uint32_t i = 1; i < width; ++i) {
        if ((p[4 + i] & 0xC0) != 0x80)
            return false;
        v = (v << 6) | (p[4 + i] & 0x3F);
    }
    uint32_t at = 4 + width;
    if (blockCode == 6)
        samples = p[at] + 1u, at += 1;
    else if (blockCode == 7)
        samples = (uint32_t(p[at]) << 8 | p[at + 1]) + 1u, at += 2;
    else if (blockCode == 1)
        samples = 192;
    else if (blockCode <= 5)
        samples = 576u << (blockCode - 2);
    else
        samples = 256u << (blockCode - 8);
    if (rateCode == 12)
        at += 1;
    else if (rateCode == 13 || rateCode == 14)
        at += 2;
    if (at >= n || Crc8(p, at) != p[at])
        return false;
    number = v;
    return true;
}

// FLAC: the metadata blocks, then frames, each ending where the next frame's
// header begins, the last where its checksum closes it once the stream's
// stated sample count is reached (or no further frame follows).
uint64_t FlacSize(FileBytes& f)
{
    if (!f.Is(0, "fLaC"))
        return 0;
    uint64_t pos = 4, total = 0;
    uint32_t maxFrame = 0;
    for (bool last = false; !last;) {
        const uint8_t* h = f.At(pos, 4);
        if (!h)
            return 0;
        last = h[0] & 0x80;
        const uint32_t type = h[0] & 0x7F, length = (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
        if (type == 127 || (pos == 4 && (type != 0 || length != 34)))
            return 0;
        if (type == 0) {
            const uint8_t* info = f.At(pos + 4, 34);
            if (!info)
                return 0;
            maxFrame = (uint32_t(info[7]) << 16) | (uint32_t(info[8]) << 8) | info[9];
            total = (uint64_t(info[13] & 0x0F) << 32) | BGetBE32(info + 14);
        }
        pos += 4ull + length;
    }
    static const FlacCrc16 crc16;
    const uint32_t most = maxFrame ? std::min<uint32_t>(maxFrame + 16, BCCarveSource::WindowBytes)
                                   : BCCarveSource::WindowBytes;
    uint64_t number = 0, done = 0;
    uint32_t samples = 0;
    const uint8_t* p = f.At(pos, 16);
    if (!p || !FlacFrameHeader(p, 16, number, samples))
        return 0;
    // Frames count frame numbers, or with variable blocks sample numbers.
    const bool fixedBlocks = !(p[1] & 1);
    for (;;) {
        // This frame's bytes, as many as a frame may hold.
        const uint64_t left = f.limit - pos;
        const uint32_t n = uint32_t(std::min<uint64_t>(left, most));
        const uint8_t* frame = f.At(pos, n);
        if (!frame)
            return 0;
        const bool isLast = total && done + samples >= total;
        uint16_t crc = 0;
        uint64_t nextNumber = 0;
        uint32_t nextSamples = 0, end = 0, firstClosed = 0;
        // The frame ends where its checksum closes and, unless it is the
        // last, the next frame's header follows.
        for (uint32_t i = 0; i <= n; ++i) {
            if (i >= 6 && crc == 0) {
                if (!firstClosed)
                    firstClosed = i;
                if (isLast) {
                    end = i;
                    break;
                }
                const uint64_t want = fixedBlocks ? number + 1 : number + samples;
                uint64_t got;
                uint32_t s;
                if (i < n && FlacFrameHeader(frame + i, n - i, got, s) && got == want) {
                    end = i, nextNumber = got, nextSamples = s;
                    break;
                }
            }
            if (i < n)
                crc = crc16.Add(crc, frame[i]);
        }
        if (!end) {
            // Without a stated sample count, a frame that no frame follows is
            // the last one, closed where its checksum first closes.
            return !total && firstClosed ? pos + firstClosed : 0;
        }
        pos += end;
        done += samples;
        if (isLast)
            return pos;
        number = nextNumber;
        samples = nextSamples;
    }
}

// ------------------------------------------------------------------ Monkey's Audio

// APE (version 3.98 on): the lengths its descriptor states, then an APE tag
// and an ID3v1 tag when they follow. Older files state no length.
uint64_t ApeSize(FileBytes& f)
{
    const uint8_t* h = f.At(0, 52);
    if (!h || std::memcmp(h, "MAC ", 4) != 0 || BGetLE16(h + 4) < 3980 || BGetLE32(h + 8) < 52)
        return 0;
    uint64_t size = 0;
    for (int at : {8, 12, 16, 20, 24, 32})
        size += BGetLE32(h + at);
    size += uint64_t(BGetLE32(h + 28)) << 32;
    uint64_t end = f.End(0, size);
    if (!end)
        return 0;
    end += ApeLength(f, end);
    if (f.Is(end, "TAG") && f.End(end, 128))
        end += 128;
    return end;
}

bool ApePlausible(FileBytes& f)
{
    const uint8_t* h = f.At(0, 52);
    return h && std::memcmp(h, "MAC ", 4) == 0 && BGetLE16(h + 4) >= 3800 && BGetLE16(h + 4) <= 4100;
}

// ------------------------------------------------------------------ Ogg kinds

// The codec of the stream that an Ogg file's first page begins.
bool OggCodecIs(FileBytes& f, const char* id, uint32_t length)
{
    const uint8_t* h = f.At(0, 27);
    const uint8_t* packet = h && h[26] ? f.At(27ull + h[26], length) : nullptr;
    return packet && std::memcmp(packet, id, length) == 0;
}

bool OggOther(FileBytes& f)
{
    return !OggCodecIs(f, "OpusHead", 8) && !OggCodecIs(f, "\x80theora", 7);
}

// ------------------------------------------------------------------ TIFF kinds

// The first directory of a TIFF: whether it holds together, the camera maker
// it names (tag 271) and whether it carries a DNG version (tag 50706).
bool TiffFirstDirectory(FileBytes& f, std::string& make, bool& dng)
{
    const bool little = f.Is(0, "II*");
    if (!little && !f.Is(0, "MM\0*"))
        return false;
    Tiff t{f, little};
    uint32_t first, count;
    if (!t.U32(4, first) || first < 8 || !t.U16(first, count) || count == 0 || count > 1024)
        return false;
    dng = false;
    for (uint32_t e = 0; e < count; ++e) {
        const uint64_t at = first + 2ull + 12ull * e;
        uint32_t tag, type, n, value;
        if (!t.U16(at, tag) || !t.U16(at + 2, type) || !t.U32(at + 4, n) || !t.U32(at + 8, value) || type == 0 ||
            type > 13)
            return false;
        if (tag == 50706)
            dng = true;
        if (tag == 271 && type == 2 && n > 0 && n < 64) {
            const uint8_t* p = f.At(n <= 4 ? at + 8 : value, n);
            if (p)
                make.assign(reinterpret_cast<const char*>(p), n);
        }
    }
    return true;
}

bool TiffKindIs(FileBytes& f, const char* kind)
{
    std::string make;
    bool dng = false;
    if (!TiffFirstDirectory(f, make, dng))
        return false;
    const std::string k = dng                           ? "dng"
                          : make.rfind("NIKON", 0) == 0 ? "nef"
                          : make.rfind("SONY", 0) == 0  ? "arw"
                          : f.Is(8, "CR")               ? "cr2"
                                                        : "tif";
    return k == kind;
}

// ------------------------------------------------------------------ ASF kinds

// Whether an ASF header holds a video stream (WMV) or none (WMA).
bool AsfHasVideo(FileBytes& f)
{
    static const uint8_t video[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                      0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    const uint8_t* h = f.At(0, 30);
    if (!h)
        return false;
    const uint64_t headerSize = std::min<uint64_t>(BGetLE64(h + 16), 64 * 1024);
    const uint8_t* all = f.At(0, uint32_t(headerSize));
    if (!all || headerSize < 16)
        return false;
    for (uint64_t i = 30; i + 16 <= headerSize; ++i)
        if (std::memcmp(all + i, video, 16) == 0)
            return true;
    return false;
}

// JPEG: the first marker segment after SOI holds together and a marker follows it.
bool JpegPlausible(FileBytes& f)
{
    const uint8_t* h = f.At(0, 6);
    if (!h || h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF || h[3] < 0xC0 || h[3] == 0xD8 || h[3] == 0xD9 ||
        h[3] == 0xFF)
        return false;
    const uint32_t length = BGetBE16(h + 4);
    uint32_t next;
    return length >= 2 && f.U8(4ull + length, next) && next == 0xFF;
}

struct Rule {
    const char16_t* exName;
    uint64_t (*size)(FileBytes&);
    // For signatures of a few bytes only: whether the head holds together.
    bool (*plausible)(FileBytes&) = nullptr;
};

const Rule g_Rules[] = {
    {u"jpg", JpegSize, JpegPlausible},
    {u"png", PngSize},
    {u"gif", GifSize},
    {u"bmp", BmpSize},
    {u"tif", TiffSize, [](FileBytes& f) { return TiffKindIs(f, "tif"); }},
    {u"cr2", TiffSize, [](FileBytes& f) { return TiffKindIs(f, "cr2"); }},
    {u"nef", TiffSize, [](FileBytes& f) { return TiffKindIs(f, "nef"); }},
    {u"arw", TiffSize, [](FileBytes& f) { return TiffKindIs(f, "arw"); }},
    {u"dng", TiffSize, [](FileBytes& f) { return TiffKindIs(f, "dng"); }},
    {u"wav", WavSize, RiffPlausible},
    {u"avi", AviSize, RiffPlausible},
    {u"webp", WebpSize, RiffPlausible},
    {u"mp4", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "mp4"); }},
    {u"m4v", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "m4v"); }},
    {u"mov", QuickTimeSize, MovPlausible},
    {u"3gp", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "3gp"); }},
    {u"m4a", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "m4a"); }},
    {u"m4r", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "m4r"); }},
    {u"heic", IsoMediaSize, [](FileBytes& f) { return IsIsoKind(f, "heic"); }},
    {u"mkv", MatroskaSize, [](FileBytes& f) { return MatroskaIs(f, "matroska"); }},
    {u"webm", MatroskaSize, [](FileBytes& f) { return MatroskaIs(f, "webm"); }},
    {u"mts", TsSize, TsPlausible},
    {u"m2ts", M2tsSize, M2tsPlausible},
    {u"aif", AiffSize, AiffPlausible},
    {u"flac", FlacSize},
    {u"jpf", Jpeg2000Size},
    {u"mp3", MpegAudioSize, MpegAudioPlausible},
    {u"mp2", MpegAudioSize, MpegAudioPlausible},
    {u"aac", AdtsSize, AdtsPlausible},
    {u"ogg", OggSize, OggOther},
    {u"opus", OggSize, [](FileBytes& f) { return OggCodecIs(f, "OpusHead", 8); }},
    {u"ogv", OggSize, [](FileBytes& f) { return OggCodecIs(f, "\x80theora", 7); }},
    {u"ape", ApeSize, ApePlausible},
    {u"flv", FlvSize},
    {u"wma", AsfSize, [](FileBytes& f) { return !AsfHasVideo(f); }},
    {u"wmv", AsfSize, AsfHasVideo},
    {u"iff", IffSize},
    {u"mmf", MmfSize},
    {u"swf", SwfSize},
    {u"wv", WavPackSize},
    {u"mpg", ProgramStreamSize},
    {u"vob", ProgramStreamSize},
};

// Whether `name` is `ascii`, ignoring the case of ASCII letters. Rules are
// looked up for every head candidate, so without building strings.
bool IsName(const BString& name, const char16_t* ascii)
{
    const char16_t* p = name.Buffer();
    uint32_t i = 0;
    for (; ascii[i]; ++i) {
        if (i >= name.Length())
            return false;
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != ascii[i])
            return false;
    }
    return i == name.Length();
}

const Rule* FindRule(const BString& exName)
{
    for (const Rule& rule : g_Rules)
        if (IsName(exName, rule.exName))
            return &rule;
    return nullptr;
}

} // namespace

bool BCFileSizeRule::HasRule(const BString& exName)
{
    return FindRule(exName) != nullptr;
}

bool BCFileSizeRule::IsPlausibleHead(const BString& exName, BCCarveSource& source, uint64_t start, uint64_t limit)
{
    const Rule* rule = FindRule(exName);
    if (!rule || !rule->plausible)
        return true;
    FileBytes f{source, start, limit};
    return rule->plausible(f);
}

uint64_t BCFileSizeRule::StatedSize(const BString& exName, BCCarveSource& source, uint64_t start, uint64_t limit)
{
    const Rule* rule = FindRule(exName);
    if (!rule || limit == 0)
        return 0;
    FileBytes f{source, start, limit};
    return rule->size(f);
}
