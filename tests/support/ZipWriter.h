#pragma once

// Writes ZIP containers with every field settable, for the office readers'
// tests, fuzz seeds and benchmarks: well-formed packages by default, and with
// the overrides below the hostile ones (bombs, lying sizes, shared or
// misplaced local headers, ZIP64 and multi-volume markers, odd names).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace testsupport {

// Raw DEFLATE (no zlib header), as ZIP stores it.
inline std::string deflateRaw(const std::string& data, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, uLong(data.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Raw DEFLATE of `times` copies of `chunk`, without holding them all: a bomb
// of 64 MiB of zeros from a buffer of one.
inline std::string deflateRepeated(const std::string& chunk, int times, int level = 9)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string buffer(1 << 16, '\0');
    for (int i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        stream.avail_in = uInt(chunk.size());
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || stream.avail_in > 0);
    }
    deflateEnd(&stream);
    return out;
}

inline uint32_t crc32Of(const std::string& data)
{
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

struct ZipEntry {
    std::string name;
    std::string data;          // the uncompressed content
    uint16_t method = 8;       // 0 stored, 8 DEFLATE; any other stores `data` as it is
    uint16_t flags = 0;
    std::string extra, comment, localExtra;
    // Overrides of what the writer would put in the records.
    std::optional<std::string> payload;  // the bytes stored, in place of `data` compressed
    std::optional<uint32_t> crc, compressedSize, uncompressedSize, localHeaderOffset;
    std::optional<uint16_t> localMethod;
    bool writeLocal = true;          // false: only a directory record (point it somewhere)
    bool localAtDirectory = false;   // the directory record points into the directory
};

inline ZipEntry zipEntry(std::string name, std::string data, uint16_t method = 8)
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.method = method;
    return entry;
}

struct ZipEnd {
    std::optional<uint16_t> disk = {}, directoryDisk = {}, entriesHere = {}, total = {};
    std::optional<uint32_t> directorySize = {}, directoryOffset = {};
    std::string comment = {};
    std::string after = {};   // bytes after the end record
    std::string prefix = {};  // bytes before the first local header
};

inline void put16(std::string& out, uint32_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

inline void put32(std::string& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline std::string writeZip(const std::vector<ZipEntry>& entries, const ZipEnd& end = {})
{
    std::string out = end.prefix;
    std::vector<uint32_t> offsets, packedSizes;
    for (const ZipEntry& entry : entries) {
        std::string packed;
        if (!entry.payload && entry.method == 8)
            packed = deflateRaw(entry.data);
        const std::string& payload = entry.payload ? *entry.payload : entry.method == 8 ? packed : entry.data;
        offsets.push_back(uint32_t(out.size()));
        packedSizes.push_back(uint32_t(payload.size()));
        if (!entry.writeLocal)
            continue;
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.localMethod.value_or(entry.method));
        put32(out, 0);  // time and date
        put32(out, entry.crc.value_or(crc32Of(entry.data)));
        put32(out, entry.compressedSize.value_or(uint32_t(payload.size())));
        put32(out, entry.uncompressedSize.value_or(uint32_t(entry.data.size())));
        put16(out, uint32_t(entry.name.size()));
        put16(out, uint32_t(entry.localExtra.size()));
        out += entry.name;
        out += entry.localExtra;
        out += payload;
    }
    const uint32_t directoryOffset = uint32_t(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        put32(out, 0x02014B50);
        put16(out, 20);
        put16(out, 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);
        put32(out, entry.crc.value_or(crc32Of(entry.data)));
        put32(out, entry.compressedSize.value_or(packedSizes[i]));
        put32(out, entry.uncompressedSize.value_or(uint32_t(entry.data.size())));
        put16(out, uint32_t(entry.name.size()));
        put16(out, uint32_t(entry.extra.size()));
        put16(out, uint32_t(entry.comment.size()));
        put32(out, 0);  // disk, internal attributes
        put32(out, 0);  // external attributes
        put32(out, entry.localAtDirectory ? directoryOffset : entry.localHeaderOffset.value_or(offsets[i]));
        out += entry.name;
        out += entry.extra;
        out += entry.comment;
    }
    const uint32_t directorySize = uint32_t(out.size()) - directoryOffset;
    put32(out, 0x06054B50);
    put16(out, end.disk.value_or(0));
    put16(out, end.directoryDisk.value_or(0));
    put16(out, end.entriesHere.value_or(uint16_t(entries.size())));
    put16(out, end.total.value_or(uint16_t(entries.size())));
    put32(out, end.directorySize.value_or(directorySize));
    put32(out, end.directoryOffset.value_or(directoryOffset));
    put16(out, uint32_t(end.comment.size()));
    out += end.comment;
    out += end.after;
    return out;
}

} // namespace testsupport
