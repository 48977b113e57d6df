#pragma once

// The engine's snapshot of one scanned source: the device tree below it (its
// partitions, rebuilt volumes and the carving device), each device's geometry
// and names, and each device's found files with their run lists, as one byte
// stream written and read strictly in order through an IBFile.
//
// Stream ("TKLSNAP2"; numbers are unsigned LEB128, strings a count of UTF-16
// units and the units as 2 bytes little-endian):
//   magic | source size | sample mask | source identity | device count |
//   devices, breadth-first | "SNAPEND1" as a little-endian number
// A device: parent index, size, base, limit, first-cluster offset, cluster
// size, sector size, the two file-system values, file-system type, show name,
// volume label, record count, index of "NoParentFolder", records
// breadth-first from the root. A record: parent index, name, size, id, parent
// id, attributes, both times, run nodes (1 start count | 2 length bytes), 239.
// "TKLSNAP1" streams (8-byte numbers, 8 bytes a unit) are still read.

#include "BCInterface.h"

#include <cstdint>

class BCDevice;

class BCScanState {
public:
    // Writes the snapshot of `device` and everything below it into an empty
    // stream; false with LastError() on failure (what was written stays).
    static bool Save(BCDevice* device, IBFile* file);
    // Rebuilds the device tree from a snapshot of `source`: clones of the
    // source with the recorded geometry and files. Null on failure, with
    // nothing of the tree left and `source` unchanged.
    static BCDevice* Load(IBFile* file, BCDevice* source);
    // The snapshot at the stream's position was taken of `source`: same size
    // and the same bytes at the sampled offsets. Leaves the stream after the
    // header; Load needs it back at the start.
    static bool MatchesSource(IBFile* file, BCDevice* source);
    // UTF-8 text of the calling thread's last failure, empty after a success.
    static const char* LastError();

    static constexpr uint64_t MaxDevices = 256;
    static constexpr uint64_t MaxDeviceDepth = 32;
    static constexpr uint64_t MaxRecords = 3000000;
    static constexpr uint64_t MaxRecordDepth = 256;
    static constexpr uint64_t MaxNodesPerRecord = 0x100000;
    static constexpr uint32_t MaxSavedNameUnits = 0x8000;
    static constexpr uint32_t MaxLoadedNameUnits = 0x10000;
    static constexpr uint32_t MaxResidentBytes = 0xFFF0;
    // What a whole snapshot may hold, on top of the limits of one record: a
    // small file of highly compressible bytes must not be able to make the
    // loader allocate without end. Saving keeps to them too, so that no file
    // is written that could not be loaded again.
    struct Budget {
        uint64_t runNodes = 16ULL << 20;
        uint64_t nameUnits = 128ULL << 20;
        uint64_t residentBytes = 256ULL << 20;
    };
    static Budget GetBudget();
    // Tests shrink the budget to reach its edges without gigabytes of records.
    static void SetBudget(const Budget& budget);
};
