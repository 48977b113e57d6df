#pragma once

// Every partition of every physical disk, read from the disks' own partition
// tables, so that partitions no mounted volume covers (deleted, hidden,
// unformatted or without a letter) can be chosen as scan sources too.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace recovery {

struct PartitionSource {
    int disk = -1;      // N of "PhysicalDriveN"
    int number = 0;     // partition number on that disk, from 1
    quint64 offset = 0; // bytes from the start of the disk
    quint64 length = 0; // bytes
    // GPT: the partition's unique GUID, lower case without braces;
    // MBR: the disk signature in lower-case hexadecimal without leading zeros.
    QString identity;
    QString name;            // GPT partition name; empty for MBR
    QString kind;            // translated: "MBR 分区", "GPT 分区" or "Linux 数据分区"
    bool reserved = false;   // a system partition that is not offered as a source
    QStringList volumePaths; // "D:" and so on, of the volumes mounted on it, in letter order

    // "partition:disk:number:offset:length:identity"
    QString key() const;
    // "\\?\GLOBALROOT\Device\HarddiskN\PartitionM"
    QString devicePath() const;
};

// Static operations only; refusals are false, -1 or empty, never a message.
class PartitionCatalog {
public:
    // Usable partitions, disks in ascending number, partitions in table order.
    static QList<PartitionSource> enumerate();
    // The partition is still there with the same number, offset, length and identity.
    static bool isCurrent(const PartitionSource& partition);
    // A volume of `deviceSize` bytes opened on the partition fits inside it.
    static bool containsFileSystem(const PartitionSource& partition, quint64 deviceSize);
    // The disk a source text names (a partition key or "PhysicalDriveN",
    // with or without "\\.\"), or -1.
    static int sourceDisk(const QString& source);
    // Device rows for the partitions that none of `rows` covers.
    static QVariantList missingRows(const QList<PartitionSource>& partitions, const QVariantList& rows);
    // Keys of the partitions matching a recorded {"identity", "offset", "length"}.
    static QStringList matchingSnapshotSources(const QList<PartitionSource>& partitions, const QVariantMap& recorded);
};

} // namespace recovery
