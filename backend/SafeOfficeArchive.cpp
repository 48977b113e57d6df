/*
 * Reads entries of a ZIP-based Office document held wholly in memory, checking every size and
 * offset before use. initialize() finds the end record in the tail, rejects split and ZIP64
 * archives, and indexes each central-directory entry; read() and matching() find nothing until it
 * has succeeded. read() reaches one entry through its local header, checks per-entry and running
 * limits, copies or inflates it and verifies its CRC-32. matching() lists entry names that fit a
 * pattern, ordered by the number before .xml. Failures return false or an empty array, with a
 * translated message in the optional error string.
 */
#include "SafeOfficeArchive.h"

#include <QCoreApplication>

#include <algorithm>

#include <zlib.h>

namespace recovery {

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

// Lets checks write "return fail(...)"; read() calls it only for the message and returns its own
// empty array.
bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Little-endian read; the caller must have the bytes at `at`, e.g. inside the 22-byte end record
// or the 46-byte directory header.
quint16 u16(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

quint32 u32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint32 kDirectorySignature = 0x02014B50;
constexpr quint32 kLocalSignature = 0x04034B50;
constexpr quint32 kZip64Marker = 0xFFFFFFFF;

// Inflates raw DEFLATE into exactly `size` bytes in one call: a stream that
// would give more stops at the end of the buffer, which never grows.
bool inflateExactly(const QByteArray& packed, qsizetype size, QByteArray* out)
{
    *out = QByteArray(size, Qt::Uninitialized);
    // Negative window bits select raw DEFLATE with no zlib header, as ZIP stores method 8.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    // zlib wants real pointers even for empty buffers.
    Bytef sink = 0;
    stream.next_in = packed.isEmpty() ? &sink : reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = size == 0 ? &sink : reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = uInt(size);
    // The output space is exactly `size`, so longer data never reaches Z_STREAM_END, and shorter
    // data fails the total_out test.
    const int result = inflate(&stream, Z_FINISH);
    const bool complete = result == Z_STREAM_END && stream.total_out == uLong(size);
    inflateEnd(&stream);
    return complete;
}

} // namespace

SafeOfficeArchive::SafeOfficeArchive(const QByteArray& bytes)
{
    buffer_.setData(bytes);
}

bool SafeOfficeArchive::seekTo(qint64 position)
{
    // Exactly the end is a valid place; beyond it is not (and the buffer
    // would only complain).
    return position >= 0 && position <= buffer_.size() && buffer_.seek(position);
}

bool SafeOfficeArchive::initialize(QString* error)
{
    if (!buffer_.open(QIODevice::ReadOnly))
        return fail(error, text("Office 容器不可读取"));
    const qint64 size = buffer_.size();
    if (size < kMinSize || size > kMaxSize)
        return fail(error, text("Office 容器长度不在安全范围内"));
    // The end record and its comment must lie in the last kEndSearch bytes; a smaller buffer is
    // searched whole.
    const qint64 tailSize = std::min(size, kEndSearch);
    if (!seekTo(size - tailSize))
        return fail(error, text("Office 容器目录定位失败"));
    const QByteArray tail = buffer_.read(tailSize);

    // The last record whose comment ends exactly at the end of the buffer.
    qsizetype end = -1;
    // Starts at the last place a 22-byte record fits; e.g. a 100-byte tail ending in a record with
    // no comment matches at p = 78, and signature bytes elsewhere fail the length test.
    for (qsizetype p = tail.size() - 22; p >= 0; --p) {
        if (u32(tail, p) == kEndSignature && p + 22 + u16(tail, p + 20) == tail.size()) {
            end = p;
            break;
        }
    }
    if (end < 0)
        return fail(error, text("Office 容器缺少 ZIP 中央目录"));

    const quint16 disk = u16(tail, end + 4);
    const quint16 directoryDisk = u16(tail, end + 6);
    const quint16 entriesHere = u16(tail, end + 8);
    const quint16 total = u16(tail, end + 10);
    const quint32 directorySize = u32(tail, end + 12);
    const quint32 directoryOffset = u32(tail, end + 16);
    // An entry count of 0xFFFF is treated as a ZIP64 marker, like the 0xFFFFFFFF fields.
    if (disk != 0 || directoryDisk != 0 || entriesHere != total || total == 0xFFFF || directorySize == kZip64Marker ||
        directoryOffset == kZip64Marker)
        return fail(error, text("不支持分卷或 ZIP64 Office 容器"));
    // In 64 bits: an offset near 4 GiB plus a size must not wrap into range.
    if (total > kMaxEntries || qint64(directoryOffset) + qint64(directorySize) > size)
        return fail(error, text("Office 容器条目过多，已阻止预览"));
    if (!seekTo(directoryOffset))
        return fail(error, text("Office 中央目录不可读取"));

    // Reserving is bounded because total was already checked against kMaxEntries.
    entries_.reserve(total);
    firstByName_.reserve(total);
    for (int i = 0; i < total; ++i) {
        // Each header is 46 fixed bytes followed by the name, the extra field and the comment; the
        // lengths at 28, 30 and 32 read the name and step to the next header.
        const QByteArray record = buffer_.read(46);
        if (record.size() < 46 || u32(record, 0) != kDirectorySignature)
            return fail(error, text("Office 中央目录结构无效"));
        Entry entry;
        entry.flags = u16(record, 8);
        entry.method = u16(record, 10);
        entry.crc = u32(record, 16);
        entry.compressedSize = u32(record, 20);
        entry.uncompressedSize = u32(record, 24);
        entry.localHeaderOffset = u32(record, 42);
        if (entry.compressedSize == kZip64Marker || entry.uncompressedSize == kZip64Marker ||
            entry.localHeaderOffset == kZip64Marker)
            return fail(error, text("不支持 ZIP64 Office 条目"));
        const quint16 nameLength = u16(record, 28);
        const QByteArray name = buffer_.read(nameLength);
        if (name.size() < nameLength || !seekTo(buffer_.pos() + u16(record, 30) + u16(record, 32)))
            return fail(error, text("Office 中央目录条目被截断"));
        // Bit 11 of the flags marks a UTF-8 name; otherwise the bytes are taken as Latin-1.
        entry.name = entry.flags & 0x0800 ? QString::fromUtf8(name) : QString::fromLatin1(name);
        if (entry.name.contains(QChar(0)))
            return fail(error, text("Office 容器包含非法条目名"));
        // Only the first entry with a name is indexed, so read() returns that one; entries_ keeps
        // every entry, and matching() lists duplicates.
        if (!firstByName_.contains(entry.name))
            firstByName_.insert(entry.name, entries_.size());
        entries_.append(std::move(entry));
    }
    return true;
}

// A missing optional entry gives an empty array and leaves error untouched, just like an entry
// that is truly empty.
QByteArray SafeOfficeArchive::read(const QString& name, QString* error, bool optional)
{
    const auto found = firstByName_.constFind(name);
    if (found == firstByName_.cend()) {
        if (!optional)
            fail(error, text("Office 容器缺少必要条目：%1").arg(name));
        return {};
    }
    const Entry& entry = entries_[*found];
    // Flag bit 0 marks an encrypted entry.
    if (entry.flags & 0x0001) {
        fail(error, text("不预览加密的 Office XML"));
        return {};
    }
    // Limits are checked on the declared sizes before any data is touched.
    if (entry.uncompressedSize > kMaxEntrySize || entry.compressedSize > kMaxCompressedSize ||
        inflatedTotal_ + qint64(entry.uncompressedSize) > kMaxInflatedTotal ||
        decodeWork_ + qint64(entry.uncompressedSize) > kMaxDecodeWork) {
        fail(error, text("Office XML 超出安全预览限制"));
        return {};
    }
    if (!seekTo(entry.localHeaderOffset)) {
        fail(error, text("Office XML 定位失败：%1").arg(name));
        return {};
    }
    const QByteArray local = buffer_.read(30);
    if (local.size() < 30 || u32(local, 0) != kLocalSignature || u16(local, 8) != entry.method) {
        fail(error, text("Office XML 本地条目结构无效：%1").arg(name));
        return {};
    }
    // Data starts after the 30-byte local header and its own name and extra lengths, which may
    // differ from the directory's; e.g. offset 0 with a 19-byte name and no extra gives 49.
    const qint64 dataStart = qint64(entry.localHeaderOffset) + 30 + u16(local, 26) + u16(local, 28);
    if (dataStart + qint64(entry.compressedSize) > buffer_.size() || !seekTo(dataStart)) {
        fail(error, text("Office XML 数据范围无效：%1").arg(name));
        return {};
    }
    // The compressed bytes where they lie: the buffer holds the whole
    // container, so a read that fails copies nothing, and one that succeeds
    // copies only its result.
    const qint64 available = buffer_.size() - buffer_.pos();
    const QByteArray packed = QByteArray::fromRawData(buffer_.data().constData() + dataStart,
                                                      qsizetype(std::min<qint64>(entry.compressedSize, available)));
    // Leaves the position past the data, as a real read would.
    buffer_.seek(dataStart + packed.size());
    if (packed.size() < qsizetype(entry.compressedSize)) {
        fail(error, text("Office XML 数据被截断：%1").arg(name));
        return {};
    }

    // Counted before decoding, so an entry whose method, inflate or CRC check then fails still
    // uses up work budget.
    decodeWork_ += entry.uncompressedSize;
    QByteArray data;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize) {
            fail(error, text("Office 存储条目长度不一致：%1").arg(name));
            return {};
        }
        data = packed;
    } else if (entry.method == 8) {
        if (!inflateExactly(packed, qsizetype(entry.uncompressedSize), &data)) {
            fail(error, text("Office XML DEFLATE 解压失败：%1").arg(name));
            return {};
        }
    } else {
        fail(error, text("Office XML 使用不支持的压缩方法：%1").arg(entry.method));
        return {};
    }
    // For a stored entry, data is still a view into the container at this point.
    if (crc32_z(0, reinterpret_cast<const Bytef*>(data.constData()), size_t(data.size())) != entry.crc) {
        fail(error, text("Office XML CRC 校验失败：%1").arg(name));
        return {};
    }
    if (entry.method == 0)
        data = QByteArray(packed.constData(), packed.size());  // its own bytes, not a view of the container
    // Only reads that succeed add to inflatedTotal_.
    inflatedTotal_ += data.size();
    return data;
}

// Keeps the archive order but sorts stably by the number just before .xml, so slide2.xml precedes
// slide10.xml. Names with no such number, or one too large for int, count as 0.
QStringList SafeOfficeArchive::matching(const QRegularExpression& pattern) const
{
    static const QRegularExpression numbered(QStringLiteral("(\\d+)\\.xml$"));
    QList<std::pair<int, QString>> kept;
    for (const Entry& entry : entries_) {
        if (!pattern.match(entry.name).hasMatch())
            continue;
        const QRegularExpressionMatch number = numbered.match(entry.name);
        bool ok = false;
        const int value = number.hasMatch() ? number.captured(1).toInt(&ok) : 0;
        kept.append({ok ? value : 0, entry.name});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    names.reserve(kept.size());
    for (const auto& [number, name] : kept)
        names.append(name);
    return names;
}

} // namespace recovery
