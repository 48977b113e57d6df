/*
 * Builds PartitionSource records from each physical disk's partition table through the platform
 * storage provider, then attaches the letters of mounted volumes. enumerate is the source every
 * other operation compares against: isCurrent re-reads one partition and enumerates again, while
 * missingRows and matchingSnapshotSources match enumerate's results against device rows or
 * recorded snapshot fields. A key embeds disk, number, offset, length and identity, so a change in
 * any of them gives a different key; sourceDisk reads the disk back out of a key or a
 * PhysicalDrive name.
 */
#include "PartitionCatalog.h"

#include "RecoveredFile.h"
#include "platform/StorageProvider.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdint>

namespace recovery {

namespace {

// Offsets and lengths above this are refused in Describe and isCurrent, so each accepted one fits
// a signed 64-bit value.
constexpr quint64 kLargestSigned = quint64(INT64_MAX);

// GPT partition types that are system partitions, never offered as sources.
bool IsReservedGptType(const std::string& type)
{
    return type == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"     // EFI system
           || type == "e3c9e316-0b5c-4db8-817d-f92df00215ae"  // Microsoft reserved
           || type == "de94bba4-06d1-4d40-a16a-bfd50179d6ac"; // Windows recovery
}

const char* const kLinuxDataType = "0fc63daf-8483-4772-8e79-3d69d8477de4";

// Fills what the table entry says; false for entries that are not usable
// partitions (empty slots, extended containers, other table styles).
bool Describe(const platform::DriveLayout& layout, const platform::PartitionEntry& entry, PartitionSource& source)
{
    // Entries with number 0, zero length, or an offset or length beyond the signed range are never
    // usable.
    if (entry.number == 0 || entry.offset > kLargestSigned || entry.length == 0 || entry.length > kLargestSigned)
        return false;
    if (layout.style == platform::PartitionStyle::Mbr) {
        if (entry.mbrType == 0 || platform::IsExtendedMbrType(entry.mbrType))
            return false;
        // Every partition on an MBR disk shares this identity, so only number, offset and length
        // tell them apart in a key.
        source.identity = QString::number(layout.mbrSignature, 16);
        // Two MBR type bytes mark a partition as reserved, besides the GPT types listed above.
        source.reserved = entry.mbrType == 0xEF || entry.mbrType == 0x27;
        source.kind = QCoreApplication::translate("Recovery", "MBR 分区");
    } else if (layout.style == platform::PartitionStyle::Gpt) {
        const std::string type = entry.typeGuid.ToString();
        source.identity = QString::fromStdString(entry.uniqueGuid.ToString());
        source.reserved = IsReservedGptType(type);
        source.name = QString::fromStdU16String(entry.name);
        source.kind = type == kLinuxDataType ? QCoreApplication::translate("Recovery", "Linux 数据分区")
                                             : QCoreApplication::translate("Recovery", "GPT 分区");
    } else {
        return false;
    }
    source.number = int(entry.number);
    source.offset = entry.offset;
    source.length = entry.length;
    return true;
}

} // namespace

QString PartitionSource::key() const
{
    // One multi-argument arg() call, so "%" markers inside the identity text are not substituted
    // again.
    return QStringLiteral("partition:%1:%2:%3:%4:%5")
        .arg(QString::number(disk), QString::number(number), QString::number(offset), QString::number(length),
             identity);
}

QString PartitionSource::devicePath() const
{
    return QString::fromStdU16String(platform::PartitionDeviceName(disk, number));
}

QList<PartitionSource> PartitionCatalog::enumerate()
{
    const auto storage = platform::storage();
    std::vector<int> disks;
    for (const platform::DiskInfo& disk : storage->PhysicalDrives())
        if (disk.number >= 0)
            disks.push_back(disk.number);
    // Sorted and deduplicated with negatives dropped, so each disk's layout is read once, in
    // ascending order; disks whose layout cannot be read are skipped without a message.
    std::sort(disks.begin(), disks.end());
    disks.erase(std::unique(disks.begin(), disks.end()), disks.end());

    QList<PartitionSource> partitions;
    for (int disk : disks) {
        platform::DriveLayout layout;
        if (!storage->GetDriveLayout(disk, layout))
            continue;
        for (const platform::PartitionEntry& entry : layout.partitions) {
            PartitionSource source;
            source.disk = disk;
            if (Describe(layout, entry, source))
                partitions.append(source);
        }
    }

    for (const platform::VolumeInfo& volume : storage->Volumes()) {
        platform::DeviceNumber number;
        if (!storage->GetDeviceNumber(platform::VolumeDeviceName(volume.letter), number))
            continue;
        // A volume is attached by matching its disk and partition numbers; one whose device number
        // cannot be read is skipped.
        for (PartitionSource& partition : partitions)
            if (partition.disk == number.disk && partition.number == number.partition)
                partition.volumePaths.append(QString(QChar(volume.letter)) + QLatin1Char(':'));
    }
    return partitions;
}

bool PartitionCatalog::isCurrent(const PartitionSource& partition)
{
    platform::PartitionEntry entry;
    if (!platform::storage()->GetPartitionInfo(partition.devicePath().toStdU16String(), entry))
        return false;
    // A first check against the live partition at the device path; the number is widened so an
    // unsigned value cannot wrap into a match.
    if (entry.offset > kLargestSigned || entry.offset != partition.offset || entry.length == 0 ||
        entry.length != partition.length || int64_t(entry.number) != partition.number)
        return false;
    const QString key = partition.key();
    // Enumerates every disk again, so that the identity, which the check above cannot see, is
    // confirmed through the key.
    const QList<PartitionSource> current = enumerate();
    return std::any_of(current.begin(), current.end(), [&](const PartitionSource& p) { return p.key() == key; });
}

bool PartitionCatalog::containsFileSystem(const PartitionSource& partition, quint64 deviceSize)
{
    // A size equal to the partition length fits; zero never does.
    return deviceSize != 0 && deviceSize <= partition.length;
}

int PartitionCatalog::sourceDisk(const QString& source)
{
    // Partition number and length must be non-zero; the identity may hold only letters, digits and
    // dashes. Example: "partition:2:1:1048576:524288000:abcd" gives 2, and "\\.\PhysicalDrive0",
    // in any case, gives 0.
    static const QRegularExpression key(
        QStringLiteral("^partition:([0-9]+):[1-9][0-9]*:[0-9]+:[1-9][0-9]*:[a-zA-Z0-9-]+$"));
    static const QRegularExpression drive(QStringLiteral(R"(^(?:\\\\\.\\)?PhysicalDrive([0-9]+)$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = key.match(source);
    if (!match.hasMatch())
        match = drive.match(source);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int disk = match.captured(1).toInt(&ok);
    // Digits too long for an int make toInt fail, giving -1.
    return ok ? disk : -1;
}

QVariantList PartitionCatalog::missingRows(const QList<PartitionSource>& partitions, const QVariantList& rows)
{
    QSet<QString> known;
    for (const QVariant& row : rows)
        known.insert(row.toMap().value(QStringLiteral("source")).toString().toCaseFolded());

    QVariantList missing;
    for (const PartitionSource& partition : partitions) {
        if (partition.reserved || partition.disk < 0 || partition.number <= 0 || partition.length == 0 ||
            partition.identity.isEmpty())
            continue;
        const QString key = partition.key().toCaseFolded();
        bool covered = known.contains(key);
        for (const QString& volume : partition.volumePaths) {
            // A partition is covered by its key, or by any of its volumes written as "D:" or
            // "\\.\D:".
            covered = covered || known.contains(volume.toCaseFolded()) ||
                      known.contains((QStringLiteral("\\\\.\\") + volume).toCaseFolded());
        }
        if (covered)
            continue;
        // Recording the key stops a second partition with the same key from producing another row.
        known.insert(key);
        const QString name = partition.name.trimmed();
        QVariantMap row;
        row.insert(QStringLiteral("name"),
                   QCoreApplication::translate("Recovery", "%1 · 磁盘 %2 / 分区 %3")
                       .arg(name.isEmpty() ? QCoreApplication::translate("Recovery", "未挂载分区") : name,
                            QString::number(partition.disk), QString::number(partition.number)));
        // The row's source keeps the key's original case; only the comparisons are case-folded.
        row.insert(QStringLiteral("source"), partition.key());
        row.insert(QStringLiteral("size"), formatBytes(partition.length));
        row.insert(QStringLiteral("filesystem"), partition.kind);
        row.insert(QStringLiteral("image"), false);
        row.insert(QStringLiteral("partition"), true);
        missing.append(row);
    }
    return missing;
}

QStringList PartitionCatalog::matchingSnapshotSources(const QList<PartitionSource>& partitions,
                                                      const QVariantMap& recorded)
{
    const QString identity = recorded.value(QStringLiteral("identity")).toString();
    QStringList keys;
    if (identity.isEmpty())
        return keys;
    const QString offset = recorded.value(QStringLiteral("offset")).toString();
    const QString length = recorded.value(QStringLiteral("length")).toString();
    // Disk and partition numbers are not compared, so a partition whose disk was renumbered still
    // matches. Identity is compared exactly, and offset and length as decimal text; duplicate keys
    // are skipped.
    for (const PartitionSource& partition : partitions) {
        if (partition.identity == identity && QString::number(partition.offset) == offset &&
            QString::number(partition.length) == length && !keys.contains(partition.key()))
            keys.append(partition.key());
    }
    return keys;
}

} // namespace recovery
