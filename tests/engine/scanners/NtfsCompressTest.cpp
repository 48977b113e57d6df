/*
 * Tests the LZNT1 decoder `ntfs_decompress`, the match finder `ntfs_best_match` and a test
 * compressor against streams built chunk by chunk with `Lznt1Writer`, whose `expected` holds the
 * bytes a stream should decode to. Results are 0 for a decoded stream and -1 for a rejected one,
 * and each test checks the destination's bytes as well as that status. The destination's size
 * decides how many 4096-byte chunks are decoded. The fuzzer's seed corpus is replayed at the end.
 */
#include "engine/scanners/ntfs_compress.h"

#include "tests/fuzz/Lznt1Harness.h"
#include "tests/support/Fixture.h"
#include "tests/support/Lznt1Writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using testsupport::Lznt1Compress;
using testsupport::Lznt1Writer;

// Deterministic pseudo-random bytes: a fixed seed gives the same bytes on every run, and such
// bytes do not compress, so they suit stored chunks.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    std::mt19937 rng(seed);
    for (auto& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

// The destination's size, not the source's, bounds the decoding; the decoder's status is returned
// unchanged.
int Decode(std::vector<uint8_t>& dest, const std::vector<uint8_t>& src)
{
    return ntfs_decompress(dest.data(), uint32_t(dest.size()), src.data(), uint32_t(src.size()));
}

TEST(Lznt1, EmptyOrTerminatedSourceLeavesDestination)
{
    std::vector<uint8_t> dest(4096, 0xAA);
    EXPECT_EQ(Decode(dest, {}), 0);
    // A zero header ends the stream at once, so the bytes after it are never read.
    EXPECT_EQ(Decode(dest, {0, 0, 0x12, 0xB0}), 0);
    EXPECT_EQ(Decode(dest, {0}), 0);
    EXPECT_EQ(dest, std::vector<uint8_t>(4096, 0xAA));
    // One stray non-zero byte is not a header.
    EXPECT_EQ(Decode(dest, {7}), -1);
}

TEST(Lznt1, LiteralsThenZerosAndRepeatingReference)
{
    Lznt1Writer w;
    w.BeginChunk();
    w.Literals({'a', 'b', 'c'});
    w.EndChunk();
    w.BeginChunk();
    w.Literal('x');
    w.Match(1, 10);  // one literal repeated: eleven in all
    w.EndChunk();
    std::vector<uint8_t> dest(8192, 0xAA);
    ASSERT_EQ(Decode(dest, w.stream), 0);
    EXPECT_EQ(dest, w.expected);
    // The second chunk starts at 4096: 'x' plus the ten-byte reference gives eleven 'x', and the
    // byte after them reads 0 although the buffer was filled with 0xAA, so the rest of a short
    // chunk is zero-filled.
    EXPECT_EQ(std::string(dest.begin() + 4096, dest.begin() + 4096 + 12), std::string(11, 'x') + '\0');
}

TEST(Lznt1, DestinationDecidesHowManyChunks)
{
    Lznt1Writer w;
    for (int i = 0; i < 2; ++i) {
        w.BeginChunk();
        w.Literal(uint8_t('1' + i));
        w.EndChunk();
    }
    std::vector<uint8_t> one(4096, 0xAA);
    // 4096 bytes take exactly the first chunk and stop there.
    EXPECT_EQ(Decode(one, w.stream), 0) << "a full destination ends the decoding";
    EXPECT_EQ(one[0], '1');
    std::vector<uint8_t> partial(4096 + 100);
    // 100 bytes are left for the second chunk, which decodes to a full 4096, so the whole call
    // fails rather than writing part of it.
    EXPECT_EQ(Decode(partial, w.stream), -1) << "a chunk that does not fit";
    std::vector<uint8_t> three(3 * 4096, 0xAA);
    EXPECT_EQ(Decode(three, w.stream), 0);
    EXPECT_EQ(three[4096], '2');
    // With room for three chunks but only two in the stream, the third 4096 keep their 0xAA.
    EXPECT_EQ(three[8192], 0xAA) << "bytes after the last chunk stay";
}

TEST(Lznt1, UncompressedChunks)
{
    const auto raw = Pattern(4096, 1);
    Lznt1Writer w;
    w.RawChunk(raw);
    w.BeginChunk();
    w.Literal('z');
    w.EndChunk();
    w.RawChunk(Pattern(4096, 2));
    w.Terminator();
    std::vector<uint8_t> dest(3 * 4096);
    ASSERT_EQ(Decode(dest, w.stream), 0);
    EXPECT_EQ(dest, w.expected);

    // A stored chunk must claim exactly 4096 bytes.
    auto bad = w.stream;
    // Changing the first header's low byte makes the stored chunk claim a size other than 4096.
    bad[0] = 0xFE;
    EXPECT_EQ(Decode(dest, bad), -1);
    // ...and carry them all.
    std::vector<uint8_t> cut(w.stream.begin(), w.stream.begin() + 4000);
    // 4000 bytes hold the header but not all 4096 stored bytes.
    EXPECT_EQ(Decode(dest, cut), -1);
}

// Every split of a token between displacement and length: at the first
// position of each width and the last position of the previous one, with the
// farthest displacement and the longest length the position allows.
TEST(Lznt1, BackReferencesAtEverySplitBoundary)
{
    // Position 1, position 4095, and each power of two from 16 to 2048 with the position after it.
    std::vector<uint32_t> positions{1, 4095};
    for (uint32_t edge = 16; edge <= 2048; edge *= 2) {
        positions.push_back(edge);
        positions.push_back(edge + 1);
    }
    const auto text = Pattern(4096, 3);
    for (uint32_t pos : positions) {
        for (bool farthest : {true, false}) {
            Lznt1Writer w;
            w.BeginChunk();
            w.Literals(std::vector<uint8_t>(text.begin(), text.begin() + pos));
            // The farthest displacement may not reach before the chunk's start, so it is capped at
            // `pos`.
            const uint32_t displacement = farthest ? std::min(pos, Lznt1Writer::MaxDisplacement(pos)) : 1;
            const uint32_t length = std::min(Lznt1Writer::MaxLength(pos), 4096 - pos);
            // Length is capped so the reference ends by 4096; a reference shorter than three bytes
            // is not written, so those positions are skipped.
            if (length < 3)
                continue;
            w.Match(displacement, length);
            // A literal after the reference shows the decoder keeps going past it.
            if (w.Position() < 4096)
                w.Literal(0x5A);
            w.EndChunk();
            std::vector<uint8_t> dest(4096);
            ASSERT_EQ(Decode(dest, w.stream), 0) << "position " << pos;
            EXPECT_EQ(dest, w.expected) << "position " << pos << " displacement " << displacement;
        }
    }
}

TEST(Lznt1, ChunksEndingMidGroup)
{
    // 1 to 9 tokens after a flag byte: the chunk may end after any of them.
    for (int tokens = 1; tokens <= 9; ++tokens) {
        Lznt1Writer w;
        w.BeginChunk();
        for (int i = 0; i < tokens; ++i)
            if (i % 3 == 2)
                w.Match(2, 3);
            else
                w.Literal(uint8_t('a' + i));
        w.EndChunk();
        // A second chunk right behind proves where the first one ended.
        w.BeginChunk();
        w.Literal('!');
        w.EndChunk();
        std::vector<uint8_t> dest(8192);
        ASSERT_EQ(Decode(dest, w.stream), 0) << tokens;
        EXPECT_EQ(dest, w.expected) << tokens;
    }
}

TEST(Lznt1, ShortLastChunkAtTheSourceEnd)
{
    // A chunk of four bytes that ends the source exactly, as when a unit's
    // data fills its last cluster.
    Lznt1Writer w;
    w.RawChunk(Pattern(4096, 4));
    w.BeginChunk();
    w.Literal('q');
    w.EndChunk();
    // The stored chunk is 4096 bytes plus its 2-byte header; the short chunk is a header, a flag
    // byte and one literal.
    ASSERT_EQ(w.stream.size(), 4098u + 4u);
    std::vector<uint8_t> dest(8192);
    ASSERT_EQ(Decode(dest, w.stream), 0);
    EXPECT_EQ(dest, w.expected);
}

TEST(Lznt1, MalformedChunksFailCleanly)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
    };
    // Wraps one writer chunk built by `build` and returns its stream.
    auto chunk = [](auto build) {
        Lznt1Writer w;
        w.BeginChunk();
        build(w);
        w.EndChunk();
        return w.stream;
    };
    std::vector<Case> cases{
        {"reference as the first token", chunk([](Lznt1Writer& w) { w.Match(1, 3, false); })},
        {"reference before the chunk", chunk([](Lznt1Writer& w) {
             w.Literals({1, 2});
             w.Match(3, 3, false);
         })},
        {"reference past 4096 bytes", chunk([](Lznt1Writer& w) {
             w.Literal(1);
             w.Match(1, 4096, false);
         })},
    };
    // A token cut in half by the chunk's end.
    auto cutToken = chunk([](Lznt1Writer& w) {
        w.Literal(1);
        w.Match(1, 5);
    });
    // Dropping the last byte splits the reference token in two.
    cutToken.pop_back();
    // The header is rewritten so the chunk ends at the shortened stream's end, leaving the half
    // token inside the chunk.
    cutToken[0] = uint8_t(cutToken.size() - 3);
    cases.push_back({"token cut by the chunk's end", cutToken});
    // A chunk that claims more bytes than the source holds.
    auto longer = chunk([](Lznt1Writer& w) { w.Literals({1, 2, 3}); });
    // Claims one byte more than the stream holds.
    longer[0] = uint8_t(longer[0] + 1);
    cases.push_back({"chunk past the source", longer});

    for (const Case& c : cases) {
        std::vector<uint8_t> dest(4096);
        EXPECT_EQ(Decode(dest, c.stream), -1) << c.what;
    }
}

TEST(Lznt1, CompressorRoundTrips)
{
    std::string text;
    while (text.size() < 20000)
        text += "The quick brown fox jumps over the lazy dog " + std::to_string(text.size() % 97) + ". ";
    const std::vector<std::vector<uint8_t>> inputs{
        std::vector<uint8_t>(3 * 4096, 0),
        std::vector<uint8_t>(text.begin(), text.end()),
        Pattern(2 * 4096, 5),  // not compressible: stored chunks
        std::vector<uint8_t>(text.begin(), text.begin() + 5000),
        {42},
    };
    for (const auto& input : inputs) {
        const auto stream = Lznt1Compress(input);
        ASSERT_FALSE(stream.empty());
        // The destination is rounded up to whole chunks; for the one-byte input that is 4096.
        std::vector<uint8_t> dest((input.size() + 4095) / 4096 * 4096, 0xAA);
        ASSERT_EQ(Decode(dest, stream), 0) << input.size();
        EXPECT_TRUE(std::equal(input.begin(), input.end(), dest.begin())) << input.size();
        // Past the input, the last chunk must decode to zeros, overwriting the 0xAA fill.
        EXPECT_TRUE(std::all_of(dest.begin() + long(input.size()), dest.end(), [](uint8_t b) { return b == 0; }));
    }
    const auto zeros = Lznt1Compress(std::vector<uint8_t>(4096, 0));
    // A chunk of zeros is a few references, far below its 4096 bytes.
    EXPECT_LT(zeros.size(), 16u);
}

TEST(Lznt1, BestMatchHonoursItsLimits)
{
    const std::vector<uint8_t> block{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'x'};
    uint32_t displacement = 0;
    // From position 3, displacement 3 repeats "abc" for six bytes until 'x' breaks it.
    EXPECT_EQ(ntfs_best_match(block.data(), uint32_t(block.size()), 3, 100, 100, displacement), 6u);
    EXPECT_EQ(displacement, 3u);
    // A maximum length of 4 cuts that match to 4.
    EXPECT_EQ(ntfs_best_match(block.data(), uint32_t(block.size()), 3, 4, 100, displacement), 4u);
    // A maximum displacement of 2 cannot reach the repeat 3 back, so no match.
    EXPECT_EQ(ntfs_best_match(block.data(), uint32_t(block.size()), 3, 100, 2, displacement), 0u);
    // Position 0 has nothing before it to match.
    EXPECT_EQ(ntfs_best_match(block.data(), uint32_t(block.size()), 0, 100, 100, displacement), 0u);
}

// The fuzzer's seeds, replayed in every test run (and so under the sanitizers).
TEST(Lznt1, FuzzSeedsAreHandled)
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::sourcePath("tests/fuzz/corpus/lznt1"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        fuzz::Lznt1OneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    // Each seed only has to run through the harness without crashing; the count guards against an
    // empty or moved corpus folder.
    EXPECT_GE(seeds, 5);
}

} // namespace
