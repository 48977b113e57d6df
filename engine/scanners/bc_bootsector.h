#pragma once

// What the boot-sector recognisers of every file system share: the sector
// size they may work with, the 55 AA signature, the type texts, bounded
// reads into owned buffers and overflow-checked geometry arithmetic.

#include "engine/BCInterface.h"

#include <cstdint>
#include <vector>

// The device's sector size when it can hold a boot sector and one sector is a
// sane allocation (512 bytes to 64 KiB); 0 for a null device or anything else.
// A geometry built on any other value would divide by zero or read past the
// sector, so the recognisers refuse such a device.
uint32_t BCBootSectorSize(IBDevice* device);

// Bytes 510 and 511 of a sector of at least 512 bytes are 0x55, 0xAA.
bool BCHasBootSignature(const uint8_t* sector);

// The `count` bytes at `text`, read as narrow text, equal `expected` ignoring case.
bool BCIsTypeText(const uint8_t* text, int count, const char* expected);

// Reads `length` bytes at `offset` into `buffer`, which is resized to `length`.
bool BCReadBytes(IBDevice* device, uint64_t offset, uint32_t length, bool bounded, std::vector<uint8_t>& buffer);

// result = a * b + c; false when that does not fit in 64 bits.
bool BCMulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result);

// Fills the fields every recogniser sets alike: no device, the volume at
// [base, base + size), its first-cluster offset and cluster size, the second
// file-system value and the flag 0. The first file-system value is left to the
// caller. False when the end does not fit in 64 bits.
bool BCSetBrief(BVolumeBrief& brief, uint64_t base, uint64_t size, uint64_t firstClusterOffset, uint32_t clusterSize,
                BFileSystemType type);

// A boot-sector test and a geometry decoder of one file system.
typedef bool (*BCBootSectorTest)(const uint8_t* sector);
typedef bool (*BCBootGeometry)(const uint8_t* sector, uint32_t sectorSize, uint32_t& clusterSize,
                               uint64_t& firstClusterOffset, uint64_t& size);

// The plain recogniser of the file systems whose boot sector is sector 0:
// reads it, tests it and decodes it, and writes the outputs only on success.
bool BCAnalyzeSectorZero(IBDevice* device, BCBootSectorTest isBootSector, BCBootGeometry geometry,
                         uint32_t& clusterSize, uint64_t& firstClusterOffset, uint64_t& size);
