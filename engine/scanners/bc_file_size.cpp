#include "bc_file_size.h"

#include "bc_make_feature.h"

#include "engine/BCSmallFunction.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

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
// in `kinds` one after the other; the file ends before the first other bytes.
uint64_t BoxesSize(FileBytes& f, const char* const* kinds, const char* first, const char* needed)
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
        seen = seen || std::memcmp(h + 4, needed, 4) == 0;
        const uint64_t end = f.End(pos, size);
        if (!end)
            return 0;
        pos = end;
    }
}

uint64_t MediaSize(FileBytes& f)
{
    static const char* const kinds[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid", "meta",
                                        "moof", "mfra", "styp", "sidx", "ssix", "prft", "pdin", "udta", nullptr};
    return BoxesSize(f, kinds, nullptr, "moov");
}

uint64_t Jpeg2000Size(FileBytes& f)
{
    static const char* const kinds[] = {"jP  ", "ftyp", "rreq", "jp2h", "jpch", "jplh", "jp2c", "jp2i", "xml ",
                                        "uuid", "uinf", "ftbl", "asoc", "nlst", "dtbl", "cgrp", "free", nullptr};
    return BoxesSize(f, kinds, "jP  ", "jp2c");
}

// An ID3v2 tag at `pos`: its length, 0 when there is none.
uint64_t Id3Length(FileBytes& f, uint64_t pos)
{
    const uint8_t* h = f.At(pos, 10);
    if (!h || std::memcmp(h, "ID3", 3) != 0 || h[3] > 4 || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return 0;
    const uint64_t size = (uint64_t(h[6]) << 21) | (uint64_t(h[7]) << 14) | (uint64_t(h[8]) << 7) | h[9];
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

// An APE tag starting with its header at `pos`: its length, else 0.
uint64_t ApeLength(FileBytes& f, uint64_t pos)
{
    const uint8_t* h = f.At(pos, 32);
    if (!h || std::memcmp(h, "APETAGEX", 8) != 0 || !(BGetLE32(h + 20) & 0x20000000))
        return 0;
    return 32ull + BGetLE32(h + 12);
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

// Two frames of the same kind one after the other: what a stream of MPEG
// audio frames without a tag must begin with to be taken for one.
bool MpegAudioPlausible(FileBytes& f)
{
    if (Id3Length(f, 0))
        return true;
    const uint8_t* h = f.At(0, 4);
    uint8_t first[4];
    const uint32_t length = h ? MpegFrameLength(h, nullptr) : 0;
    if (!length)
        return false;
    std::memcpy(first, h, 4);
    h = f.At(length, 4);
    return h && MpegFrameLength(h, first) != 0;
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

struct Rule {
    const char16_t* exName;
    uint64_t (*size)(FileBytes&);
    // For signatures of a few bytes only: whether the head holds together.
    bool (*plausible)(FileBytes&) = nullptr;
};

const Rule g_Rules[] = {
    {u"jpg", JpegSize},
    {u"png", PngSize},
    {u"gif", GifSize},
    {u"bmp", BmpSize},
    {u"tif", TiffSize},
    {u"wav", WavSize},
    {u"avi", AviSize},
    {u"mp4", MediaSize},
    {u"mov", MediaSize},
    {u"3gp", MediaSize},
    {u"m4a", MediaSize},
    {u"m4r", MediaSize},
    {u"jpf", Jpeg2000Size},
    {u"mp3", MpegAudioSize, MpegAudioPlausible},
    {u"mp2", MpegAudioSize, MpegAudioPlausible},
    {u"aac", AdtsSize, AdtsPlausible},
    {u"ogg", OggSize},
    {u"flv", FlvSize},
    {u"wma", AsfSize},
    {u"wmv", AsfSize},
    {u"iff", IffSize},
    {u"mmf", MmfSize},
    {u"swf", SwfSize},
    {u"wv", WavPackSize},
    {u"mpg", ProgramStreamSize},
    {u"vob", ProgramStreamSize},
};

const Rule* FindRule(const BString& exName)
{
    for (const Rule& rule : g_Rules)
        if (exName.ICmp(BString(rule.exName)) == 0)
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
