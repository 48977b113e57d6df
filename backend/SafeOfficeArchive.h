#pragma once

// The ZIP reader behind the office previews, private to OfficeContent.cpp (and
// its tests and fuzzers). It reads a container that came off damaged or
// deleted storage and may be hostile, so it refuses rather than recovers:
// single volume, no ZIP64, stored or DEFLATE entries only, every extraction
// bounded before anything is allocated, every result checked by its CRC-32.

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace recovery {

class SafeOfficeArchive {
public:
    // One central-directory record; the directory's sizes and CRC are the ones
    // that count, the local header's and a data descriptor's are never read.
    struct Entry {
        QString name;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 uncompressedSize = 0;
        quint32 localHeaderOffset = 0;
    };

    static constexpr qint64 kMinSize = 22;
    static constexpr qint64 kMaxSize = 268435456;
    static constexpr qint64 kEndSearch = 22 + 65535;
    static constexpr int kMaxEntries = 10000;
    static constexpr qint64 kMaxEntrySize = 16777216;
    static constexpr qint64 kMaxCompressedSize = 33554432;
    static constexpr qint64 kMaxInflatedTotal = 33554432;
    // What reads may decompress or check in all, whether or not they succeed:
    // entries that fail their CRC or their length are not counted in
    // `inflatedTotal`, and 10,000 records naming one 16 MiB stream would
    // otherwise keep a decode thread busy for minutes.
    static constexpr qint64 kMaxDecodeWork = 4 * kMaxInflatedTotal;

    // Shares `bytes`; nothing is copied.
    explicit SafeOfficeArchive(const QByteArray& bytes);

    // Loads the central directory. On failure sets `*error` to a translated
    // message and returns false; the archive must not be used then.
    bool initialize(QString* error);

    // The whole uncompressed data of the first entry named exactly `name`. On
    // failure returns nothing and sets `*error`, except that an `optional`
    // entry that is missing returns nothing silently. A zero-length entry also
    // returns nothing, without error: judge by the error text alone.
    QByteArray read(const QString& name, QString* error, bool optional = false);

    // The names that `pattern` matches anywhere, in ascending order of the
    // number in front of their final ".xml" (0 without one).
    QStringList matching(const QRegularExpression& pattern) const;

    const QList<Entry>& entries() const { return entries_; }
    qint64 inflatedTotal() const { return inflatedTotal_; }

private:
    bool seekTo(qint64 position);

    QBuffer buffer_;
    QList<Entry> entries_;
    // The first record of each name: a document may hold 10,000 records,
    // and a slide show reads them all by name.
    QHash<QString, qsizetype> firstByName_;
    qint64 inflatedTotal_ = 0;
    qint64 decodeWork_ = 0;
};

} // namespace recovery
