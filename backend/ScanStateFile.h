#pragma once

// The scan-state file ("tklscan"): a header with the scan's description as
// JSON, the engine's snapshot of the scanned device tree as the body, and a
// SHA-256 over everything before it.
//
//   "TARKEL02" | L u32 LE | L bytes of JSON | blocks ... | B u64 LE | SHA-256
//
// Each block is C u32 LE followed by C payload bytes: U u32 BE (body bytes in
// the block, 1..1 MiB) and a zlib stream that inflates to exactly U bytes, the
// payload qCompress writes. Writers cut the body into blocks of 1 MiB. The
// digest covers every byte before it, B included. Files of the first format
// ("TARKEL01") carry the snapshot uncompressed between the JSON and the digest,
// with no blocks and no B; they are read, never written.
//
// The snapshot code reaches the body only as an IBFile, strictly in order:
// StateBlockFile for the blocks, ScanStateFile for an uncompressed window.

#include "engine/BCFile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace recovery {

namespace scanstate {
inline constexpr char kMagic[] = "TARKEL02";
inline constexpr char kLegacyMagic[] = "TARKEL01";
inline constexpr qint64 kHeaderBytes = 12;            // magic and L
inline constexpr quint32 kMaxMetadata = 16384;
inline constexpr qint64 kDigestBytes = 32;
inline constexpr qint64 kTrailerBytes = 40;           // B and the digest
inline constexpr qint64 kMinFile = 84;
inline constexpr quint64 kMaxFile = 0x200000000ULL;   // 8 GiB
inline constexpr quint64 kMaxBody = 0x200000000ULL;   // 8 GiB of snapshot
inline constexpr quint64 kMinBody = 16;
inline constexpr quint32 kBlockBody = 0x100000;       // 1 MiB
inline constexpr quint32 kMaxPayload = 0x110000;      // 1 MiB + 64 KiB
inline constexpr int kCompressionLevel = 6;
} // namespace scanstate

// The body of a current-format file as a sequential IBFile: what is written is
// cut into 1 MiB blocks and compressed, what is read is inflated one block at
// a time. Lives for one save or one load on a device that is already open and
// positioned at the first block; it never seeks the device. The first failure
// is final and its text stays in error().
class StateBlockFile : public BFile {
public:
    // Writing: (file, true, digest, 0, 0). Reading: (file, false, nullptr,
    // position of the body length field, that length).
    StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, long long blockLimit,
                   unsigned long long bodyLength);

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    uint32_t Read(char* buffer, uint32_t length) override;
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override;
    uint32_t Write(char* buffer, uint32_t length) override;
    uint32_t Write(char* buffer, uint32_t length, uint64_t offset) override;
    bool AtEnd() override;
    void Seek(uint64_t offset) override;
    uint64_t Tell() override;
    uint64_t Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(uint64_t size) override;
    bool Delete() override;

    // Writing: writes the last, partly filled block. Reading: the whole body
    // was read and the device stands at the body length field.
    bool finish();
    const QString& error() const { return m_error; }

private:
    bool flushBlock();
    bool readBlock();
    bool emitBytes(const QByteArray& bytes);
    void fail(const QString& text);
    bool refuseSeek(uint64_t offset);

    QIODevice& m_device;
    bool m_writing;
    QCryptographicHash* m_hash;
    qint64 m_blockLimit;
    uint64_t m_bodyLength;
    uint64_t m_position = 0;
    QByteArray m_block;
    qint64 m_blockOffset = 0;
    QString m_error;
};

// A window onto an open Qt device as an IBFile: the uncompressed body of a
// first-format file. A negative length stands for the rest of the device.
class ScanStateFile : public BFile {
public:
    ScanStateFile(QIODevice* device, qint64 base, qint64 length, QCryptographicHash* hash = nullptr);

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    uint32_t Read(char* buffer, uint32_t length) override;
    uint32_t Read(char* buffer, uint32_t length, uint64_t offset) override;
    uint32_t Write(char* buffer, uint32_t length) override;
    uint32_t Write(char* buffer, uint32_t length, uint64_t offset) override;
    bool AtEnd() override;
    void Seek(uint64_t offset) override;
    uint64_t Tell() override;
    uint64_t Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(uint64_t size) override;
    bool Delete() override;

private:
    qint64 windowLength() const;
    qint64 windowPosition() const;
    // Moves the device to base + offset unless that is past qint64.
    void moveTo(uint64_t offset);

    QIODevice* m_device;
    qint64 m_base;
    qint64 m_length;
    QCryptographicHash* m_hash;
};

// Writes a current-format file in order: header, body, body length, digest.
// Each step reports only whether it wrote everything; the owner words the
// message and discards the file on failure.
class ScanStateWriter {
public:
    // `out` is open for writing and empty.
    explicit ScanStateWriter(QIODevice& out);

    // Magic, L and the metadata in one write. The owner keeps the metadata
    // within kMaxMetadata.
    bool writeHeader(const QByteArray& metadata);
    // The body stream the snapshot is written into.
    StateBlockFile& body() { return m_body; }
    // The last block, then B and the digest.
    bool finishBody() { return m_body.finish(); }
    bool writeBodyLength();
    bool writeDigest();

private:
    QIODevice& m_out;
    QCryptographicHash m_hash;
    StateBlockFile m_body;
};

// The body of a file being read, as the snapshot reader sees it.
class ScanStateBody {
public:
    virtual ~ScanStateBody() = default;
    virtual IBFile* stream() = 0;
    // After the snapshot was read: nothing of the body is left over.
    virtual bool finish() = 0;
    // The stream's own failure text; empty while healthy.
    virtual QString error() const = 0;
};

// Reads and checks a scan-state file before anything of it is used. Every
// failure is a whole message for the user, translated in "Recovery".
class ScanStateReader {
public:
    // `file` is open for reading.
    explicit ScanStateReader(QIODevice& file);

    // Size, magic, metadata length and the metadata bytes. Empty when good.
    QString readHeader();
    // The digest over the whole file, then the body length and the block
    // framing (current format). Returns an empty text when the file is sound,
    // and also when `abort` was set between two pieces: aborted() tells.
    QString verify(const std::atomic<bool>* abort = nullptr);
    bool aborted() const { return m_aborted; }

    bool isLegacy() const { return m_legacy; }
    const QByteArray& metadata() const { return m_metadata; }
    qint64 fileSize() const { return m_size; }
    qint64 bodyOffset() const { return scanstate::kHeaderBytes + m_metadata.size(); }
    // B for the current format; the window length for the first one.
    quint64 bodyLength() const { return m_bodyLength; }

    // After verify(): a fresh body stream on the file, which is positioned at
    // the body's start; null when it cannot be. Valid while the reader and
    // the file are.
    std::unique_ptr<ScanStateBody> openBody();

private:
    QString checkBlocks(const std::atomic<bool>* abort);

    QIODevice& m_file;
    bool m_legacy = false;
    bool m_aborted = false;
    QByteArray m_metadata;
    qint64 m_size = 0;
    quint64 m_bodyLength = 0;
};

} // namespace recovery
