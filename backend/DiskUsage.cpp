/*
 * Reports how full each mounted volume is and writes that usage, or an unknown-usage placeholder,
 * into the rows of the source list. snapshot() asks the platform storage provider for volumes and
 * their disk space. annotate() then matches each row's "source" text against the drive root and
 * device name of every volume. Both sides go through identity(), so differently spelled names of
 * the same volume meet on one key.
 */
#include "DiskUsage.h"

#include "RecoveredFile.h"
#include "platform/StorageProvider.h"

#include <QCoreApplication>
#include <QHash>
#include <QVariantMap>

#include <limits>

namespace recovery {

namespace {

// The one key under which a source text, a drive's root path and a volume's
// device name meet: "\\.\D:", "D:/" and "d:" all give "d:".
QString identity(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1String("//./")) || text.startsWith(QLatin1String("//?/")))
        text.remove(0, 4);
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // Drops the "r" at index 5, so "/dev/rdisk2s1" and "/dev/disk2s1" give the same key.
    if (text.startsWith(QLatin1String("/dev/rdisk")))
        text.remove(5, 1);
    if ((text.size() > 1 && text.at(1) == QLatin1Char(':')) ||
        text.startsWith(QLatin1String("Volume{"), Qt::CaseInsensitive))
        return text.toCaseFolded();
    return text;
}

// The provider reports unsigned sizes, which are stored as qint64. Anything above qint64's maximum
// becomes that maximum instead of wrapping negative, which would make annotate() discard the
// volume.
qint64 clampedBytes(uint64_t bytes)
{
    const uint64_t largest = uint64_t(std::numeric_limits<qint64>::max());
    return qint64(bytes > largest ? largest : bytes);
}

} // namespace

QList<VolumeUsage> DiskUsage::snapshot()
{
    const std::shared_ptr<platform::StorageProvider> storage = platform::storage();
    QList<VolumeUsage> volumes;
    for (const platform::VolumeInfo& info : storage->Volumes()) {
        // Only a mounted volume has a file system that can say how full it is.
        platform::DiskSpace space;
        // A failed disk-space query skips the volume as well, so snapshot() lists only volumes
        // with known sizes.
        if (info.mountPoint.empty() || !storage->GetDiskSpace(platform::VolumeDeviceName(info.letter), space))
            continue;
        VolumeUsage usage;
        // The root is rebuilt from the volume letter, e.g. 'D' gives "D:/", whatever the mount
        // point string holds.
        usage.rootPath = QString(QChar(info.letter)) + QStringLiteral(":/");
        usage.device = QString::fromStdString(info.device);
        usage.bytesTotal = clampedBytes(space.totalBytes);
        usage.bytesFree = clampedBytes(space.freeBytes);
        usage.systemVolume = info.systemVolume;
        volumes.append(usage);
    }
    return volumes;
}

void DiskUsage::annotate(QVariantList& rows, const QList<VolumeUsage>& usage)
{
    QHash<QString, VolumeUsage> byKey;
    for (const VolumeUsage& volume : usage) {
        // Sizes that contradict each other describe nothing worth showing.
        if (volume.bytesTotal <= 0 || volume.bytesFree < 0 || volume.bytesTotal < volume.bytesFree)
            continue;
        // Each volume is keyed under both its root path and its device name, so a row's source can
        // name it either way. When two volumes yield the same key, the later insert replaces the
        // earlier one.
        for (const QString& text : {volume.rootPath, volume.device}) {
            if (!text.isEmpty())
                byKey.insert(identity(text), volume);
        }
    }

    for (QVariant& row : rows) {
        // toMap() returns a copy. The edited map is written back into the row at the end of the
        // loop.
        QVariantMap map = row.toMap();
        const auto found = byKey.constFind(identity(map.value(QStringLiteral("source")).toString()));
        if (found != byKey.constEnd()) {
            const VolumeUsage& volume = found.value();
            // For example, 100 total bytes and 25 free give 75 used, a usageRatio of 0.75, and the
            // used, free and total values in the hint.
            const qint64 used = volume.bytesTotal - volume.bytesFree;
            map.insert(QStringLiteral("windowsSystemVolume"), volume.systemVolume);
            map.insert(QStringLiteral("usageKnown"), true);
            map.insert(QStringLiteral("usageRatio"), double(used) / double(volume.bytesTotal));
            map.insert(QStringLiteral("usedBytes"), used);
            map.insert(QStringLiteral("freeBytes"), volume.bytesFree);
            map.insert(QStringLiteral("usageTotalBytes"), volume.bytesTotal);
            map.insert(QStringLiteral("usageText"),
                       QCoreApplication::translate("Recovery", "已使用 %1").arg(formatBytes(quint64(used))));
            map.insert(QStringLiteral("usageHint"),
                       QCoreApplication::translate("Recovery", "已使用 %1 · 空闲 %2\n文件系统总容量 %3（系统报告值）")
                           .arg(formatBytes(quint64(used)), formatBytes(quint64(volume.bytesFree)),
                                formatBytes(quint64(volume.bytesTotal))));
        } else {
            // Unmatched rows still get all eight keys, with -1 sizes and a zero ratio, so readers
            // of a row never find a key missing.
            map.insert(QStringLiteral("windowsSystemVolume"), false);
            map.insert(QStringLiteral("usageKnown"), false);
            map.insert(QStringLiteral("usageRatio"), 0.0);
            map.insert(QStringLiteral("usedBytes"), qint64(-1));
            map.insert(QStringLiteral("freeBytes"), qint64(-1));
            map.insert(QStringLiteral("usageTotalBytes"), qint64(-1));
            map.insert(QStringLiteral("usageText"), QCoreApplication::translate("Recovery", "用量不可用"));
            map.insert(QStringLiteral("usageHint"),
                       QCoreApplication::translate(
                           "Recovery",
                           "未获得已挂载文件系统的用量信息。物理磁盘、未挂载或丢失分区不显示估算用量。"));
        }
        row = map;
    }
}

} // namespace recovery
