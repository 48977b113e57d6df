// The structure walks that size carved media, on bytes made to show their
// edges: where a walk must stop, and heads whose first structure fails.

#include "engine/scanners/bc_file_size.h"
#include "tests/support/MemoryDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Walk {
    std::vector<uint8_t> bytes;
    testsupport::MemoryDevice device;
    BCCarveSource source;

    explicit Walk(const std::string& file, size_t tail = 4096)
        : bytes(Padded(file, tail)), device(bytes, 512), source(&device, device.GetSize())
    {
    }
    static std::vector<uint8_t> Padded(const std::string& file, size_t tail)
    {
        std::vector<uint8_t> out(file.begin(), file.end());
        // Bytes after the file that begin nothing.
        for (size_t i = 0; i < tail; ++i)
            out.push_back(uint8_t(0x5A ^ (i * 13)));
        return out;
    }
    uint64_t Size(const char16_t* ext, uint64_t limit = UINT64_MAX)
    {
        return BCFileSizeRule::StatedSize(BString(ext), source, 0, std::min<uint64_t>(limit, bytes.size()));
    }
    bool Plausible(const char16_t* ext)
    {
        return BCFileSizeRule::IsPlausibleHead(BString(ext), source, 0, bytes.size());
    }
};

std::string Le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string Be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// An MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes.
std::string Mp3Frame()
{
    std::string frame("\xFF\xFB\x90\x00", 4);
    frame.resize(417, '\x11');
    return frame;
}

TEST(FileSizeRules, Id3TagsOfAnyVersionAndFlagsLeadToTheFrames)
{
    std::string frames;
    for (int i = 0; i < 5; ++i)
        frames += Mp3Frame();
    // ID3v2.4 with the extended-header and footer flags: the footer's 10
    // bytes follow the stated size.
    std::string tag("ID3\x04\x00\x50\x00\x00\x00\x0A", 10);
    tag += std::string("\x00\x00\x00\x06\x01\x00", 6) + std::string(4, '\0') + std::string("3DI\x04\x00\x50\x00\x00\x00\x0A", 10);
    Walk v24(tag + frames);
    EXPECT_TRUE(v24.Plausible(u"mp3"));
    EXPECT_EQ(v24.Size(u"mp3"), tag.size() + frames.size());
    // ID3v2.2 and 2.3 with flags set.
    for (const char version : {'\x02', '\x03'}) {
        std::string older = std::string("ID3", 3) + version + std::string("\x00\xC0\x00\x00\x00\x04", 6) + "abcd";
        Walk w(older + frames);
        EXPECT_TRUE(w.Plausible(u"mp3")) << int(version);
        EXPECT_EQ(w.Size(u"mp3"), older.size() + frames.size()) << int(version);
    }
    // A tag that no frame follows is no MP3; nor is version 5.
    EXPECT_FALSE(Walk(std::string("ID3\x04\x00\x00\x00\x00\x00\x04", 10) + "abcd").Plausible(u"mp3"));
    EXPECT_FALSE(Walk(std::string("ID3\x05\x00\x00\x00\x00\x00\x04", 10) + "abcd" + frames).Plausible(u"mp3"));
}

TEST(FileSizeRules, BareFramesNeedAFewInARow)
{
    std::string frames;
    for (int i = 0; i < 3; ++i)
        frames += Mp3Frame();
    EXPECT_FALSE(Walk(frames).Plausible(u"mp3"));
    frames += Mp3Frame();
    EXPECT_TRUE(Walk(frames).Plausible(u"mp3"));
    EXPECT_EQ(Walk(frames + "TAG" + std::string(125, ' ')).Size(u"mp3"), frames.size() + 128);
}

TEST(FileSizeRules, IsoBrandsNameTheKindAndTheBoxesTheEnd)
{
    const std::string free = Be32(8) + "free", moov = Be32(16) + "moov" + std::string(8, '\0'),
                      mdat = Be32(24) + "mdat" + std::string(16, '\x77');
    const struct {
        std::string ftyp;
        const char16_t* kind;
    } cases[] = {
        {Be32(24) + "ftypmp42" + Be32(0) + "mp42isom", u"mp4"},
        {Be32(32) + "ftypisom" + Be32(512) + "isomiso2avc1mp41", u"mp4"},
        {Be32(16) + "ftypavc1" + Be32(0), u"mp4"},
        {Be32(20) + "ftypM4V " + Be32(0) + "M4V ", u"m4v"},
        {Be32(20) + "ftypqt  " + Be32(0) + "qt  ", u"mov"},
        {Be32(20) + "ftyp3g2a" + Be32(0) + "3g2a", u"3gp"},
        {Be32(24) + "ftypheic" + Be32(0) + "mif1heic", u"heic"},
        {Be32(20) + "ftypM4A " + Be32(0) + "M4A ", u"m4a"},
    };
    for (const auto& c : cases) {
        Walk w(c.ftyp + free + mdat + moov);
        for (const char16_t* kind : {u"mp4", u"m4v", u"mov", u"3gp", u"heic", u"m4a"})
            EXPECT_EQ(w.Plausible(kind), std::u16string(kind) == c.kind) << c.ftyp.substr(8, 4);
        EXPECT_EQ(w.Size(c.kind), c.ftyp.size() + free.size() + mdat.size() + moov.size());
        // Cut by the limit: no length.
        EXPECT_EQ(w.Size(c.kind, c.ftyp.size() + 20), 0u);
    }
    // A file-type box that no box follows, or of a size that is no box's.
    EXPECT_FALSE(Walk(Be32(24) + "ftypmp42" + Be32(0) + "mp42", 0).Plausible(u"mp4"));
    EXPECT_FALSE(Walk(Be32(22) + "ftypmp42" + Be32(0) + "mp42isom" + free).Plausible(u"mp4"));
    // Boxes without a movie or meta box are no file of their own.
    EXPECT_EQ(Walk(Be32(20) + "ftypisom" + Be32(0) + "isom" + mdat).Size(u"mp4"), 0u);
}

TEST(FileSizeRules, MatroskaSegmentsAndTheirDocumentType)
{
    const auto header = [](const std::string& type) {
        const std::string body = std::string("\x42\x82", 2) + char(0x80 | type.size()) + type;
        return std::string("\x1A\x45\xDF\xA3", 4) + char(0x80 | body.size()) + body;
    };
    const std::string info = std::string("\x15\x49\xA9\x66\x84", 5) + "info";
    const std::string known = std::string("\x18\x53\x80\x67\x01\x00\x00\x00\x00\x00\x00", 11) + char(info.size()) + info;
    Walk webm(header("webm") + known);
    EXPECT_TRUE(webm.Plausible(u"webm"));
    EXPECT_FALSE(webm.Plausible(u"mkv"));
    EXPECT_EQ(webm.Size(u"webm"), header("webm").size() + known.size());
    // A segment of unknown size ends after its last top-level element.
    const std::string open = std::string("\x18\x53\x80\x67\xFF", 5) + info + info;
    Walk mkv(header("matroska") + open);
    EXPECT_TRUE(mkv.Plausible(u"mkv"));
    EXPECT_EQ(mkv.Size(u"mkv"), header("matroska").size() + open.size());
    // A header whose elements overrun it.
    std::string bad = header("matroska");
    bad[4] = char(0x82);
    EXPECT_FALSE(Walk(bad + known).Plausible(u"mkv"));
}

TEST(FileSizeRules, TransportStreamsEndWithTheirLastPacket)
{
    const auto packet = [](uint32_t pid, uint32_t counter, size_t prefix) {
        std::string p(prefix, '\x01');
        p += std::string{'\x47', char(pid >> 8), char(pid), char(0x10 | (counter & 15))};
        p.resize(prefix + 188, '\xEE');
        return p;
    };
    for (size_t prefix : {0, 4}) {
        std::string ts;
        for (uint32_t i = 0; i < 40; ++i)
            ts += packet(i % 2 ? 0x100 : 0x101, i / 2, prefix);
        // After it a packet of a stream never seen, then one whose counter jumps.
        Walk w(ts + packet(0x777, 0, prefix) + packet(0x100, 9, prefix));
        const char16_t* kind = prefix ? u"m2ts" : u"mts";
        EXPECT_TRUE(w.Plausible(kind));
        EXPECT_EQ(w.Size(kind), ts.size());
        EXPECT_EQ(Walk(ts + packet(0x100, 9, prefix)).Size(kind), ts.size());
        // Seven packets are too few to begin a stream.
        EXPECT_FALSE(Walk(ts.substr(0, 7 * (188 + prefix))).Plausible(kind));
    }
}

TEST(FileSizeRules, FormsAndMonkeysAudioStateTheirLength)
{
    const std::string aiff = "FORM" + Be32(4 + 8 + 18 + 8 + 5 + 1) + "AIFF" + "COMM" + Be32(18) + std::string(18, '\0') +
                             "SSND" + Be32(5) + "12345" + std::string(1, '\0');
    Walk a(aiff);
    EXPECT_TRUE(a.Plausible(u"aif"));
    EXPECT_EQ(a.Size(u"aif"), aiff.size());
    EXPECT_FALSE(Walk("FORM" + Be32(30) + "ILBM" + "BMHD" + Be32(20)).Plausible(u"aif"));

    const std::string webp = "RIFF" + Le32(4 + 8 + 10) + "WEBP" + "VP8 " + Le32(10) + std::string(10, '\x33');
    EXPECT_EQ(Walk(webp).Size(u"webp"), webp.size());
    EXPECT_FALSE(Walk("RIFF" + Le32(4 + 8 + 10) + "WEBP" + "VP8 " + Le32(100)).Plausible(u"webp"));

    // APE 3.99: descriptor 52, header 24, seek table 8, frames 100, then an APE tag and ID3v1.
    std::string ape = "MAC " + std::string("\x9F\x0F\x00\x00", 4) + Le32(52) + Le32(24) + Le32(8) + Le32(0) +
                      Le32(100) + Le32(0) + Le32(0) + std::string(16, '\0');
    ape.resize(52 + 24 + 8 + 100, '\x44');
    std::string tag = "APETAGEX" + Le32(2000) + Le32(32 + 5) + Le32(0) + Le32(0xA0000000) + std::string(8, '\0');
    tag += "items" + std::string("APETAGEX", 8) + Le32(2000) + Le32(32 + 5) + Le32(0) + Le32(0x80000000) +
           std::string(8, '\0');
    const std::string id3v1 = "TAG" + std::string(125, ' ');
    Walk w(ape + tag + id3v1);
    EXPECT_TRUE(w.Plausible(u"ape"));
    EXPECT_EQ(w.Size(u"ape"), ape.size() + tag.size() + id3v1.size());
}

} // namespace
