#pragma once

// Writes LZNT1 streams token by token, for tests of the decoder: every literal
// and back-reference is placed exactly where the test wants it (split
// boundaries, chunks that end mid-group, damaged tokens), and the bytes the
// stream must decode to are kept beside it.

#include "engine/scanners/ntfs_compress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

class Lznt1Writer {
public:
    static constexpr uint32_t Chunk = 4096;

    std::vector<uint8_t> stream;
    // What a correct decoder produces, chunk by chunk (each padded to 4096).
    std::vector<uint8_t> expected;

    // Bits of a token's length field at `pos` bytes into a chunk.
    static uint32_t LengthBits(uint32_t pos)
    {
        uint32_t k = 0;
        for (uint32_t p = pos - 1; p >= 16; p >>= 1)
            ++k;
        return 12 - k;
    }
    static uint32_t MaxLength(uint32_t pos) { return (1u << LengthBits(pos)) + 2; }
    static uint32_t MaxDisplacement(uint32_t pos) { return 1u << (16 - LengthBits(pos)); }

    void BeginChunk()
    {
        m_start = stream.size();
        stream.push_back(0);
        stream.push_back(0);
        m_out.clear();
        m_tokens = 8;
    }

    void Literal(uint8_t byte)
    {
        Slot(false);
        stream.push_back(byte);
        m_out.push_back(byte);
    }

    void Literals(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            Literal(b);
    }

    // A back-reference at the current position; `check` false writes it even
    // when it is out of range, for streams that must be refused.
    void Match(uint32_t displacement, uint32_t length, bool check = true)
    {
        const uint32_t pos = uint32_t(m_out.size());
        const uint32_t lengthBits = pos ? LengthBits(pos) : 12;
        if (check && (pos == 0 || displacement < 1 || displacement > pos || displacement > MaxDisplacement(pos) ||
                      length < 3 || length > MaxLength(pos) || pos + length > Chunk))
            throw std::logic_error("back-reference out of range");
        Slot(true);
        const uint32_t token = ((displacement - 1) << lengthBits) | ((length - 3) & ((1u << lengthBits) - 1));
        stream.push_back(uint8_t(token));
        stream.push_back(uint8_t(token >> 8));
        if (check)
            for (uint32_t i = 0; i < length; ++i)
                m_out.push_back(m_out[m_out.size() - displacement]);
    }

    // Ends the chunk: its header gets the length and the compressed bit.
    void EndChunk()
    {
        const uint32_t header = 0xB000 | uint32_t(stream.size() - m_start - 3);
        stream[m_start] = uint8_t(header);
        stream[m_start + 1] = uint8_t(header >> 8);
        m_out.resize(Chunk, 0);
        expected.insert(expected.end(), m_out.begin(), m_out.end());
    }

    // A chunk carried as it is.
    void RawChunk(const std::vector<uint8_t>& bytes)
    {
        if (bytes.size() != Chunk)
            throw std::logic_error("a raw chunk holds 4096 bytes");
        stream.push_back(0xFF);
        stream.push_back(0x3F);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }

    void Terminator()
    {
        stream.push_back(0);
        stream.push_back(0);
    }

    uint32_t Position() const { return uint32_t(m_out.size()); }

private:
    // Opens a new flag byte every eight tokens and sets this token's bit.
    void Slot(bool reference)
    {
        if (m_tokens == 8) {
            m_flagAt = stream.size();
            stream.push_back(0);
            m_tokens = 0;
        }
        if (reference)
            stream[m_flagAt] |= uint8_t(1u << m_tokens);
        ++m_tokens;
    }

    size_t m_start = 0;
    size_t m_flagAt = 0;
    uint32_t m_tokens = 8;
    std::vector<uint8_t> m_out;
};

// A whole buffer compressed chunk by chunk with the engine's compressor, as
// NTFS stores a compression unit. Empty when a chunk fails.
inline std::vector<uint8_t> Lznt1Compress(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> stream;
    uint8_t chunk[NTFS_LZNT1_MAX_CHUNK];
    for (size_t at = 0; at < data.size(); at += NTFS_LZNT1_CHUNK) {
        const uint32_t n = uint32_t(std::min<size_t>(NTFS_LZNT1_CHUNK, data.size() - at));
        const uint32_t size = ntfs_compress_block(data.data() + at, n, chunk);
        if (size == 0)
            return {};
        stream.insert(stream.end(), chunk, chunk + size);
    }
    return stream;
}

} // namespace testsupport
