#pragma once

// MFT records built byte by byte, as a volume stores them (update-sequence
// protected), and the places of records in a real volume image.

#include "engine/BCSmallFunction.h"
#include "engine/scanners/bc_ntfs.h"
#include "tests/support/VolumeBuilders.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct DataRun {
    uint64_t start;  // ignored for a sparse run
    uint64_t count;
    bool sparse = false;
};

// The fewest bytes that hold `v` as a signed little-endian number.
inline int SignedBytes(int64_t v)
{
    int n = 1;
    while (n < 8 && !(v >= -(int64_t(1) << (8 * n - 1)) && v < (int64_t(1) << (8 * n - 1))))
        ++n;
    return n;
}

// A data-run list with its end marker.
inline Bytes EncodeRuns(const std::vector<DataRun>& runs)
{
    Bytes out;
    int64_t previous = 0;
    for (const DataRun& r : runs) {
        int lengthBytes = 1;
        while (lengthBytes < 8 && (r.count >> (8 * lengthBytes)))
            ++lengthBytes;
        const int64_t delta = r.sparse ? 0 : int64_t(r.start) - previous;
        const int offsetBytes = r.sparse ? 0 : SignedBytes(delta);
        out.push_back(uint8_t(lengthBytes | (offsetBytes << 4)));
        for (int i = 0; i < lengthBytes; ++i)
            out.push_back(uint8_t(r.count >> (8 * i)));
        for (int i = 0; i < offsetBytes; ++i)
            out.push_back(uint8_t(uint64_t(delta) >> (8 * i)));
        if (!r.sparse)
            previous = int64_t(r.start);
    }
    out.push_back(0);
    return out;
}

// Stores the update sequence: the last two bytes of every 512 go into the
// array at 48, and the sequence number takes their place.
inline void ProtectRecord(Bytes& b, uint32_t recordSize, uint16_t sequence = 0x0101)
{
    const uint32_t arrayAt = BGetLE16(&b[4]);
    putLE16(b, arrayAt, sequence);
    for (uint32_t i = 0; i < recordSize / 512; ++i) {
        const size_t end = (i + 1) * 512 - 2;
        b[arrayAt + 2 + 2 * i] = b[end];
        b[arrayAt + 3 + 2 * i] = b[end + 1];
        putLE16(b, end, sequence);
    }
}

// An MFT record in memory, fixed up: attributes are appended in order and
// End() closes the list.
class MftRecord {
public:
    explicit MftRecord(uint16_t flags = 1, uint32_t number = 40, uint32_t size = 1024) : bytes(size, 0), size(size)
    {
        std::memcpy(bytes.data(), "FILE", 4);
        putLE16(bytes, 4, 48);
        putLE16(bytes, 6, size / 512 + 1);
        at = 56 + 8 * ((size / 512 + 1) * 2 / 8);  // after the update-sequence array
        putLE16(bytes, 20, at);
        putLE16(bytes, 22, flags);
        putLE32(bytes, 44, number);
    }

    // A resident attribute; `name` goes before the value.
    MftRecord& Resident(uint32_t type, const Bytes& value, const std::u16string& name = u"", uint16_t flags = 0)
    {
        const uint32_t nameAt = 24, valueAt = Align(nameAt + 2 * uint32_t(name.size()));
        const uint32_t length = Align(valueAt + uint32_t(value.size()));
        Header(type, length, 0, name, nameAt, flags);
        putLE32(bytes, at + 16, value.size());
        putLE16(bytes, at + 20, valueAt);
        std::memcpy(&bytes[at + valueAt], value.data(), value.size());
        at += length;
        return *this;
    }

    MftRecord& NonResident(uint32_t type, const std::vector<DataRun>& runs, uint64_t realSize,
                           const std::u16string& name = u"", uint16_t flags = 0, uint64_t clusterSize = 4096)
    {
        const Bytes encoded = EncodeRuns(runs);
        const uint32_t nameAt = 64, runsAt = Align(nameAt + 2 * uint32_t(name.size()));
        const uint32_t length = Align(runsAt + uint32_t(encoded.size()));
        Header(type, length, 1, name, nameAt, flags);
        uint64_t clusters = 0;
        for (const DataRun& r : runs)
            clusters += r.count;
        putLE64(bytes, at + 24, clusters ? clusters - 1 : 0);
        putLE16(bytes, at + 32, runsAt);
        putLE64(bytes, at + 40, clusters * clusterSize);
        putLE64(bytes, at + 48, realSize);
        putLE64(bytes, at + 56, realSize);
        std::memcpy(&bytes[at + runsAt], encoded.data(), encoded.size());
        at += length;
        return *this;
    }

    MftRecord& StandardInformation() { return Resident(0x10, Bytes(72, 0)); }

    MftRecord& FileName(const std::u16string& name, uint64_t parent = 5, uint64_t realSize = 0,
                        uint32_t fileFlags = 0)
    {
        Bytes value(66 + 2 * name.size(), 0);
        putLE64(value, 0, parent | (uint64_t(1) << 48));
        putLE64(value, 8, 132000000000000000ULL);   // 2019
        putLE64(value, 16, 133000000000000000ULL);  // 2022
        putLE64(value, 48, realSize);
        putLE32(value, 56, fileFlags);
        value[64] = uint8_t(name.size());
        value[65] = 1;
        std::memcpy(&value[66], name.data(), 2 * name.size());
        return Resident(0x30, value);
    }

    MftRecord& End()
    {
        putLE32(bytes, at, 0xFFFFFFFF);
        putLE32(bytes, 24, at + 8);
        putLE32(bytes, 28, size);
        return *this;
    }

    const BCMFTHead* Head() const { return reinterpret_cast<const BCMFTHead*>(bytes.data()); }
    uint32_t Offset() const { return at; }

    Bytes bytes;
    uint32_t size;
    // Where each attribute appended so far starts.
    std::vector<uint32_t> attributeAt;

private:
    static uint32_t Align(uint32_t n) { return (n + 7) / 8 * 8; }
    void Header(uint32_t type, uint32_t length, uint8_t nonResident, const std::u16string& name, uint32_t nameAt,
                uint16_t flags)
    {
        attributeAt.push_back(at);
        putLE32(bytes, at, type);
        putLE32(bytes, at + 4, length);
        bytes[at + 8] = nonResident;
        bytes[at + 9] = uint8_t(name.size());
        putLE16(bytes, at + 10, name.empty() ? 0 : nameAt);
        putLE16(bytes, at + 12, flags);
        if (!name.empty())
            std::memcpy(&bytes[at + nameAt], name.data(), 2 * name.size());
    }

    uint32_t at;
};

// A file record as NTFS writes one: standard information, file name, data.
inline MftRecord ResidentFile(const std::u16string& name, const std::string& content, uint16_t flags = 0)
{
    MftRecord r(flags);
    r.StandardInformation().FileName(name, 5, 0).Resident(0x80, Bytes(content.begin(), content.end())).End();
    return r;
}

// Where MFT record `number` starts in a volume image (the MFT read through
// its own record's runs); 0 when it cannot be found.
inline uint64_t MftRecordOffset(const std::vector<uint8_t>& image, uint32_t number)
{
    const uint64_t clusterSize = uint64_t(BGetLE16(&image[11])) * image[13];
    const uint32_t recordSize = BCCNTFS::RecordSize(image.data(), uint32_t(clusterSize));
    const uint64_t mft = BGetLE64(&image[48]) * clusterSize;
    Bytes zero(image.begin() + long(mft), image.begin() + long(mft + recordSize));
    if (!BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(zero.data()), recordSize))
        return 0;
    BCRunList* runs = nullptr;
    uint8_t count;
    bool named;
    if (!BCCNTFS::GetRunList(reinterpret_cast<const BCMFTHead*>(zero.data()), 0x80, 0, &runs, count, named, 0,
                             recordSize))
        return 0;
    uint64_t want = uint64_t(number) * recordSize, found = 0;
    for (BCRunList* n = runs; n; n = n->next) {
        const uint64_t bytes = n->ClusterCount() * clusterSize;
        if (want < bytes) {
            found = n->StartCluster() * clusterSize + want;
            break;
        }
        want -= bytes;
    }
    BCRunList::FreeAllNode(runs);
    return found;
}

} // namespace testsupport
