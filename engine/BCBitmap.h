#pragma once

// A volume's allocation bitmap held as the chunks it was read in, so that a
// scan can ask about a cluster or record without assembling one big array.
// Bit n is bit (n mod 8) of byte n / 8 of all chunks laid end to end.

#include "BCString.h"
#include "BCTypes.h"

#include <cstdint>
#include <vector>

class IBDevice;

class BCBitmap {
public:
    explicit BCBitmap(BBitmapType kind);
    ~BCBitmap();
    BCBitmap(const BCBitmap&) = delete;
    BCBitmap& operator=(const BCBitmap&) = delete;

    // Copies the bytes into a new chunk at the end (memory bitmaps only).
    bool Add(uint8_t* bytes, uint32_t length);
    // Records a range that stays on the device (device-range bitmaps only).
    bool Add(IBDevice* device, uint64_t offset, uint32_t length);

    // A bit beyond the last chunk sets `value` to false and returns false.
    bool GetPos(uint32_t bit, bool& value);
    // A bit beyond the last chunk changes nothing.
    bool SetPos(uint32_t bit, bool value);
    bool GetBufferPos(uint32_t bit, bool& value);
    bool SetBufferPos(uint32_t bit, bool value);
    bool GetBufferPosEx(uint32_t bit, bool& value);

    static bool GetBit(uint8_t byte, int n);
    static bool SetBit(uint8_t& byte, int n, bool value);

    // Number of bits the chunks hold.
    uint64_t BitCount() const { return m_totalBytes * 8; }

private:
    struct Range {
        uint64_t offset;
        uint32_t length;
    };
    // Byte p of the concatenated chunks, or null past the end.
    uint8_t* ByteAt(uint64_t p);

    BBitmapType m_kind;
    BList<uint8_t*> m_chunks;  // each: u32 byte count, then the bytes
    BList<Range*> m_ranges;
    // Start of each chunk in the concatenation, for a binary search instead
    // of a walk over the chunks on every lookup.
    std::vector<uint64_t> m_chunkStarts;
    uint64_t m_totalBytes = 0;
};
