/*
 * Reads and writes scan-state files: a header (magic, little-endian metadata length, metadata), a
 * body, and a SHA-256 digest of every byte before it. In the current format the body is a run of
 * compressed blocks followed by an 8-byte uncompressed body length; in the legacy format the raw
 * body fills the space up to the digest. StateBlockFile turns the body stream into blocks and
 * back, and ScanStateFile exposes a window of a device as an IBFile. The writer goes writeHeader,
 * body, writeBodyLength, writeDigest; the reader goes readHeader, verify (which walks the blocks),
 * then openBody.
 */
#include "ScanStateFile.h"

#include "engine/BCSmallFunction.h"

#include <QCoreApplication>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace recovery {

namespace {

using namespace scanstate;

// Every message here shares the "Recovery" translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

// Four little-endian bytes, used for the metadata length and for each block's payload length.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le64(quint64 value)
{
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// What the snapshot reader's failure looks like to the user when the block
// framing is already wrong: refused here, before any source is opened.
QString loadFailure(const QString& reason)
{
    return tr("无法加载扫描状态：") + reason + tr("。当前结果已保留。");
}

} // namespace

// ---------------------------------------------------------------- StateBlockFile

StateBlockFile::StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, long long blockLimit,
                               unsigned long long bodyLength)
    : BFile(BString(u"scan-state-blocks")), m_device(device), m_writing(writing), m_hash(hash),
      m_blockLimit(blockLimit), m_bodyLength(bodyLength)
{
}

// Only the first failure is kept, so a later failure caused by it cannot replace the root cause.
void StateBlockFile::fail(const QString& text)
{
    if (m_error.isEmpty())
        m_error = text;
}

// Seeking to the current position is allowed, so a caller that passes its own Tell() still works;
// any other offset records an error and returns true.
bool StateBlockFile::refuseSeek(uint64_t offset)
{
    if (offset == m_position)
        return false;
    fail(tr("压缩状态流不支持随机定位"));
    return true;
}

bool StateBlockFile::Open(BFileAccessMode, BDeviceType)
{
    return m_device.isOpen();
}

// All or nothing: returns 0 unless the whole request fits in what remains of the body. For
// example, with a body length of 100 at position 90, a request for 20 returns 0 and consumes
// nothing. After a block error it returns 0, and so does every later call.
uint32_t StateBlockFile::Read(char* buffer, uint32_t length)
{
    if (m_writing || !m_error.isEmpty())
        return 0;
    if (length == 0 || length > m_bodyLength - m_position)
        return 0;
    uint32_t copied = 0;
    while (copied < length) {
        // Loads the next block once the current one is used up.
        if (m_blockOffset >= m_block.size() && !readBlock())
            return 0;
        const qint64 n = std::min<qint64>(m_block.size() - m_blockOffset, length - copied);
        std::memcpy(buffer + copied, m_block.constData() + m_blockOffset, size_t(n));
        m_blockOffset += n;
        m_position += uint64_t(n);
        copied += uint32_t(n);
    }
    return length;
}

uint32_t StateBlockFile::Read(char* buffer, uint32_t length, uint64_t offset)
{
    return refuseSeek(offset) ? 0 : Read(buffer, length);
}

// Appends into the block buffer and compresses and emits each block that reaches kBlockBody; the
// last partial block waits for finish().
uint32_t StateBlockFile::Write(char* buffer, uint32_t length)
{
    if (!m_writing || !m_error.isEmpty())
        return 0;
    // Written as a subtraction so the sum of position and length cannot overflow.
    if (length > kMaxBody - m_position) {
        fail(tr("状态元数据超过 8 GB 上限"));
        return 0;
    }
    if (length == 0)
        return 0;
    if (m_block.capacity() < qsizetype(kBlockBody))
        m_block.reserve(kBlockBody);
    uint32_t taken = 0;
    while (taken < length) {
        // Takes only enough to fill the current block.
        const uint32_t n = std::min<uint32_t>(length - taken, kBlockBody - uint32_t(m_block.size()));
        m_block.append(buffer + taken, n);
        taken += n;
        m_position += n;
        if (m_block.size() == qsizetype(kBlockBody) && !flushBlock())
            return 0;
    }
    return length;
}

uint32_t StateBlockFile::Write(char* buffer, uint32_t length, uint64_t offset)
{
    return refuseSeek(offset) ? 0 : Write(buffer, length);
}

bool StateBlockFile::AtEnd()
{
    return m_writing || m_position >= m_bodyLength;
}

void StateBlockFile::Seek(uint64_t offset)
{
    refuseSeek(offset);
}

uint64_t StateBlockFile::Tell()
{
    return m_position;
}

// While writing, this is the uncompressed byte count so far, which writeBodyLength records.
uint64_t StateBlockFile::Size()
{
    return m_writing ? m_position : m_bodyLength;
}

bool StateBlockFile::Close()
{
    return true;
}

bool StateBlockFile::IsOpen()
{
    return m_device.isOpen() && m_error.isEmpty();
}

bool StateBlockFile::Resize(uint64_t)
{
    return false;
}

bool StateBlockFile::Delete()
{
    return false;
}

// On read, succeeds only if there is no error, every body byte was handed out, the last block was
// fully consumed and the device stands exactly at the block limit, so unread or trailing bytes
// fail.
bool StateBlockFile::finish()
{
    if (m_writing)
        return flushBlock();
    return m_error.isEmpty() && m_position == m_bodyLength && m_blockOffset == m_block.size() &&
           m_device.pos() == m_blockLimit;
}

// Every byte written is also hashed, so the digest covers the compressed blocks as they go out.
bool StateBlockFile::emitBytes(const QByteArray& bytes)
{
    if (m_device.write(bytes) != bytes.size()) {
        fail(tr("状态文件写入失败：") + m_device.errorString());
        return false;
    }
    if (m_hash)
        m_hash->addData(bytes);
    return true;
}

// Writes one frame: the payload length as LE32, then qCompress output, whose big-endian
// uncompressed size prefix is what readBlock checks.
bool StateBlockFile::flushBlock()
{
    if (!m_error.isEmpty())
        return false;
    if (m_block.isEmpty())
        return true;
    const QByteArray payload =
        qCompress(reinterpret_cast<const uchar*>(m_block.constData()), m_block.size(), kCompressionLevel);
    if (payload.isEmpty()) {
        fail(tr("压缩状态数据失败"));
        return false;
    }
    if (!emitBytes(le32(quint32(payload.size()))) || !emitBytes(payload))
        return false;
    // Keeps the allocation for the next block.
    m_block.resize(0);
    return true;
}

// Mirrors flushBlock and bounds every length before allocating.
bool StateBlockFile::readBlock()
{
    const qint64 at = m_device.pos();
    // At least 4 bytes must remain for the length prefix. With a limit of 100, position 96 passes
    // and 97 fails.
    if (at >= m_blockLimit - 3) {
        fail(tr("压缩状态块缺失"));
        return false;
    }
    char head[4];
    if (m_device.read(head, 4) != 4) {
        fail(tr("状态块头读取失败"));
        return false;
    }
    const quint32 payloadLength = BGetLE32(head);
    // The payload must hold at least the 4-byte size prefix and must end at or before the block
    // limit.
    if (payloadLength < 4 || payloadLength > kMaxPayload || qint64(payloadLength) > m_blockLimit - (at + 4)) {
        fail(tr("压缩状态块长度无效"));
        return false;
    }
    QByteArray payload(qsizetype(payloadLength), Qt::Uninitialized);
    if (m_device.read(payload.data(), payloadLength) != qint64(payloadLength)) {
        fail(tr("压缩状态块读取不完整"));
        return false;
    }
    const quint32 bodyBytes = BGetBE32(payload.constData());
    // Bounding the size by kBlockBody and by what is left of the declared body keeps the
    // allocation small and stops the last block from running past the body length.
    if (bodyBytes < 1 || bodyBytes > kBlockBody || bodyBytes > m_bodyLength - m_position) {
        fail(tr("状态块解压长度超出范围"));
        return false;
    }
    m_block.resize(qsizetype(bodyBytes));
    m_blockOffset = 0;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        m_block.resize(0);
        fail(tr("无法初始化状态解压器"));
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef*>(payload.data() + 4);
    zs.avail_in = payloadLength - 4;
    zs.next_out = reinterpret_cast<Bytef*>(m_block.data());
    zs.avail_out = bodyBytes;
    const int result = inflate(&zs, Z_FINISH);
    // The stream must end exactly at U bytes and at the payload's end: spare
    // bytes after it would hide data the digest vouches for but nobody reads.
    const bool good = result == Z_STREAM_END && zs.total_out == bodyBytes && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!good) {
        m_block.resize(0);
        fail(tr("状态数据解压校验失败"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- ScanStateFile

ScanStateFile::ScanStateFile(QIODevice* device, qint64 base, qint64 length, QCryptographicHash* hash)
    : BFile(BString(u"scan-state")), m_device(device), m_base(base), m_length(length), m_hash(hash)
{
}

// A negative length means the window runs to the end of the device, and the result never goes
// below 0 when the base lies past the end.
qint64 ScanStateFile::windowLength() const
{
    if (m_length >= 0)
        return m_length;
    return m_device ? std::max<qint64>(0, m_device->size() - m_base) : 0;
}

qint64 ScanStateFile::windowPosition() const
{
    return m_device ? std::max<qint64>(0, m_device->pos() - m_base) : 0;
}

// A negative base or an offset that would overflow qint64 is ignored, and the device stays where
// it was.
void ScanStateFile::moveTo(uint64_t offset)
{
    if (!m_device || m_base < 0 || offset > uint64_t(std::numeric_limits<qint64>::max() - m_base))
        return;
    m_device->seek(m_base + qint64(offset));
}

bool ScanStateFile::Open(BFileAccessMode, BDeviceType)
{
    return IsOpen();
}

// Refuses any read that would cross the window's end. A short device read returns the count
// actually read.
uint32_t ScanStateFile::Read(char* buffer, uint32_t length)
{
    if (!m_device)
        return 0;
    const qint64 position = windowPosition();
    const qint64 window = windowLength();
    if (position > window || window - position < qint64(length))
        return 0;
    const qint64 n = m_device->read(buffer, length);
    return n < 0 ? 0 : uint32_t(n);
}

uint32_t ScanStateFile::Read(char* buffer, uint32_t length, uint64_t offset)
{
    moveTo(offset);
    return Read(buffer, length);
}

// Not bounded by the window. Only the bytes actually written are hashed.
uint32_t ScanStateFile::Write(char* buffer, uint32_t length)
{
    if (!m_device)
        return 0;
    const qint64 n = m_device->write(buffer, length);
    if (n <= 0)
        return 0;
    if (m_hash)
        m_hash->addData(QByteArrayView(buffer, n));
    return uint32_t(n);
}

uint32_t ScanStateFile::Write(char* buffer, uint32_t length, uint64_t offset)
{
    moveTo(offset);
    return Write(buffer, length);
}

bool ScanStateFile::AtEnd()
{
    return windowPosition() >= windowLength();
}

void ScanStateFile::Seek(uint64_t offset)
{
    moveTo(offset);
}

uint64_t ScanStateFile::Tell()
{
    return uint64_t(windowPosition());
}

uint64_t ScanStateFile::Size()
{
    return uint64_t(windowLength());
}

bool ScanStateFile::Close()
{
    return true;
}

bool ScanStateFile::IsOpen()
{
    return m_device && m_device->isOpen();
}

bool ScanStateFile::Resize(uint64_t)
{
    return false;
}

bool ScanStateFile::Delete()
{
    return false;
}

// ---------------------------------------------------------------- ScanStateWriter

ScanStateWriter::ScanStateWriter(QIODevice& out)
    : m_out(out), m_hash(QCryptographicHash::Sha256), m_body(out, true, &m_hash, 0, 0)
{
}

// The header is hashed as well, so the digest covers the whole file before it.
bool ScanStateWriter::writeHeader(const QByteArray& metadata)
{
    QByteArray header(kMagic, 8);
    header += le32(quint32(metadata.size()));
    header += metadata;
    if (m_out.write(header) != header.size())
        return false;
    m_hash.addData(header);
    return true;
}

// Must follow the last flushed block, because the length field sits between the blocks and the
// digest in the file.
bool ScanStateWriter::writeBodyLength()
{
    const QByteArray field = le64(m_body.Size());
    if (m_out.write(field) != field.size())
        return false;
    m_hash.addData(field);
    return true;
}

// The digest itself is not hashed; verify hashes everything except the last kDigestBytes.
bool ScanStateWriter::writeDigest()
{
    const QByteArray digest = m_hash.result();
    return m_out.write(digest) == digest.size();
}

// ---------------------------------------------------------------- ScanStateReader

namespace {

// Reads without a hash, since verify has already checked the digest over the whole file.
class BlockBody final : public ScanStateBody {
public:
    BlockBody(QIODevice& file, qint64 blockLimit, quint64 bodyLength)
        : m_stream(file, false, nullptr, blockLimit, bodyLength)
    {
    }
    IBFile* stream() override { return &m_stream; }
    bool finish() override { return m_stream.finish(); }
    QString error() const override { return m_stream.error(); }

private:
    StateBlockFile m_stream;
};

// Legacy bodies are read raw from their window, and there is nothing to check at the end.
class WindowBody final : public ScanStateBody {
public:
    WindowBody(QIODevice& file, qint64 base, qint64 length) : m_stream(&file, base, length) {}
    IBFile* stream() override { return &m_stream; }
    bool finish() override { return true; }
    QString error() const override { return QString(); }

private:
    ScanStateFile m_stream;
};

} // namespace

ScanStateReader::ScanStateReader(QIODevice& file) : m_file(file) {}

// Clears earlier results first, so a failed call leaves no stale metadata or body length behind.
QString ScanStateReader::readHeader()
{
    m_metadata.clear();
    m_bodyLength = 0;
    m_size = m_file.isOpen() ? m_file.size() : 0;
    if (!m_file.isOpen() || m_size < kMinFile || quint64(m_size) > kMaxFile)
        return tr("扫描状态文件无法读取或大小无效。");
    char head[kHeaderBytes];
    if (!m_file.seek(0) || m_file.read(head, kHeaderBytes) != kHeaderBytes)
        return tr("读取扫描状态失败。");
    if (std::memcmp(head, kMagic, 8) == 0)
        m_legacy = false;
    else if (std::memcmp(head, kLegacyMagic, 8) == 0)
        m_legacy = true;
    else
        return tr("不是受支持的扫描状态文件。");
    const quint32 length = BGetLE32(head + 8);
    // The metadata must leave room for the rest of a minimal file.
    if (length > kMaxMetadata || m_size - (kMinFile - 1) <= qint64(length))
        return tr("扫描状态文件头已损坏。");
    m_metadata = m_file.read(length);
    if (m_metadata.size() != qsizetype(length)) {
        m_metadata.clear();
        return tr("读取扫描状态失败。");
    }
    // A legacy body is everything between the header and the digest.
    if (m_legacy)
        m_bodyLength = quint64(m_size - kDigestBytes - bodyOffset());
    return QString();
}

// Hashes in pieces of at most kBlockBody. An abort returns an empty string with m_aborted set, so
// an empty result alone does not mean success.
QString ScanStateReader::verify(const std::atomic<bool>* abort)
{
    m_aborted = false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!m_file.seek(0))
        return tr("读取扫描状态失败。");
    QByteArray piece(qsizetype(std::min<qint64>(kBlockBody, m_size)), Qt::Uninitialized);
    for (qint64 left = m_size - kDigestBytes; left > 0;) {
        if (abort && abort->load()) {
            m_aborted = true;
            return QString();
        }
        const qint64 n = m_file.read(piece.data(), std::min<qint64>(left, piece.size()));
        if (n <= 0)
            return tr("读取扫描状态失败。");
        hash.addData(QByteArrayView(piece.constData(), n));
        left -= n;
    }
    const QByteArray stored = m_file.read(kDigestBytes);
    if (stored.size() != kDigestBytes)
        return tr("读取扫描状态失败。");
    if (stored != hash.result())
        return tr("扫描状态完整性校验失败，文件可能已损坏或未完整保存。");
    if (m_legacy)
        return QString();

    // The current format keeps the body length just before the digest.
    const qint64 lengthField = m_size - kTrailerBytes;
    if (bodyOffset() >= lengthField || !m_file.seek(lengthField))
        return tr("压缩状态长度记录缺失。");
    char field[8];
    if (m_file.read(field, 8) != 8)
        return tr("压缩状态长度记录不完整。");
    const quint64 bodyLength = BGetLE64(field);
    if (bodyLength < kMinBody || bodyLength > kMaxBody)
        return tr("解压后的元数据长度超出安全范围。");
    m_bodyLength = bodyLength;
    return checkBlocks(abort);
}

// The block framing, walked the way the block reader will walk it, so that a
// file whose blocks do not add up is refused before any source is opened.
QString ScanStateReader::checkBlocks(const std::atomic<bool>* abort)
{
    const qint64 limit = m_size - kTrailerBytes;
    qint64 at = bodyOffset();
    quint64 body = 0;
    for (quint64 blocks = 0; body < m_bodyLength; ++blocks) {
        // Blocks may be tiny: a hostile file can hold a great many of them.
        if (abort && (blocks & 0xFFF) == 0 && abort->load()) {
            m_aborted = true;
            return QString();
        }
        // Same bounds as readBlock, so the two accept exactly the same framing.
        if (at >= limit - 3)
            return loadFailure(tr("压缩状态块缺失"));
        char head[8];
        if (!m_file.seek(at) || m_file.read(head, 4) != 4)
            return loadFailure(tr("状态块头读取失败"));
        const quint32 payloadLength = BGetLE32(head);
        if (payloadLength < 4 || payloadLength > kMaxPayload || qint64(payloadLength) > limit - (at + 4))
            return loadFailure(tr("压缩状态块长度无效"));
        if (m_file.read(head + 4, 4) != 4)
            return loadFailure(tr("压缩状态块读取不完整"));
        const quint32 bodyBytes = BGetBE32(head + 4);
        if (bodyBytes < 1 || bodyBytes > kBlockBody || bodyBytes > m_bodyLength - body)
            return loadFailure(tr("状态块解压长度超出范围"));
        body += bodyBytes;
        // Skips the payload without inflating it; only the size prefixes are checked here.
        at += 4 + qint64(payloadLength);
    }
    // Bytes between the last block and the length field: the reader's own
    // end check fails there without a text of its own.
    if (at != limit)
        return loadFailure(QString());
    return QString();
}

// The seek is needed because both bodies read sequentially from the device's position.
// m_bodyLength is only known for the current format once verify has succeeded.
std::unique_ptr<ScanStateBody> ScanStateReader::openBody()
{
    if (!m_file.seek(bodyOffset()))
        return nullptr;
    if (m_legacy)
        return std::make_unique<WindowBody>(m_file, bodyOffset(), qint64(m_bodyLength));
    return std::make_unique<BlockBody>(m_file, m_size - kTrailerBytes, m_bodyLength);
}

} // namespace recovery
