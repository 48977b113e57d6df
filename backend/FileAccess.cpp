/*
 * Turns names and folder paths found on a scanned medium into names that can be created on the
 * destination, and decides whether recovered files or a scan state may be written to a chosen
 * place. recoveryDestinationCheck first checks that the folder is writable. Image sources are then
 * compared by path, file identity and backing disk. Other sources get a storage layout of disk
 * extents from the platform storage provider, and the source and destination layouts are tested
 * for shared disks and overlapping ranges. A layout fingerprint and a SHA-256 token tie a user's
 * confirmation to exactly the source, the destination and both layouts. scanStateDestinationCheck
 * compares only the sets of physical disks, and when they are unknown or shared it asks for
 * confirmation instead of refusing.
 */
#include "FileAccess.h"

#include "PartitionCatalog.h"

#include "platform/StorageProvider.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

namespace recovery {

namespace {

// Linux file systems tell names apart by letter case; a comparison that
// ignored it could take a folder beside the job folder for one inside it.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
#endif

// A safe name's limit in UTF-16 code units, applied together with the UTF-8 byte limit
// maxNameBytes.
constexpr int kMaxNameUnits = 180;
// Extensions up to this length (with the dot) survive the cut of a long name.
constexpr int kMaxKeptSuffixUnits = 16;
// safeRelativePath stops after this many folder names; deeper parts are dropped.
constexpr int kMaxPathParts = 16;
// A volume reporting more extents than this gets an undetermined layout, and the check refuses it.
constexpr qsizetype kMaxExtents = 1024;
// disksFor reads only this many extents of a volume when collecting its disks.
constexpr int kMaxDiskSetExtents = 32;

QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

QString unverifiableText()
{
    return text("无法确认扫描源与保存位置的分区范围，请选择另一块磁盘或使用磁盘镜像恢复。");
}

// Only a letter followed by a colon, with nothing else: "D:" is true, while "D:/" (three units)
// and a non-ASCII letter such as "é:" are false.
bool isBareDrive(const QString& value)
{
    return value.size() == 2 && value[1] == QLatin1Char(':') && value[0].isLetter() && value[0].unicode() < 0x80;
}

// Removes any mix at the end, e.g. "a. . " becomes "a".
void trimTrailingDotsAndSpaces(QString& name)
{
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
}

// The name must start with the device word and continue with end or a dot: "con.txt" and
// "LPT1.tar.gz" match, while "CONSOLE" and "COM10" do not.
bool isReservedDeviceName(const QString& name)
{
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])($|\\.)"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(name).hasMatch();
}

// The longest prefix of `name` within both limits that ends on a code point.
QString cutAtCodePoint(const QString& name, qsizetype maxUnits, qsizetype maxUtf8Bytes)
{
    // Walks the string while counting the UTF-8 size of each step: 1, 2 or 3 bytes for one unit,
    // and 4 for a surrogate pair, which is taken whole or not at all. For example, "ééé" with
    // limits of 3 units and 4 bytes yields "éé".
    qsizetype units = 0;
    qsizetype bytes = 0;
    while (units < name.size()) {
        const char32_t c = name[units].unicode();
        const bool pair = QChar::isHighSurrogate(c) && units + 1 < name.size() && name[units + 1].isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype utf8 = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (units + width > maxUnits || bytes + utf8 > maxUtf8Bytes)
            break;
        units += width;
        bytes += utf8;
    }
    return name.left(units);
}

// A file's identity, for the case where two paths name the same file.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first = {};
    struct stat second = {};
    // Both paths must be non-empty and stat must succeed on both. They match when device and inode
    // agree, which catches hard links and other paths that compare as different strings.
    return !a.isEmpty() && !b.isEmpty() && ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

QString directoryError(const QString& folder, quint64 bytes)
{
    const QFileInfo info(folder);
    // Checks run from the folder itself to its volume to free space; the first failure's text is
    // returned, and an empty string means all passed.
    if (folder.isEmpty() || !info.isDir() || !info.isWritable())
        return text("请选择可写的保存目录");
    const QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady() || storage.isReadOnly())
        return text("目标磁盘不可写");
    // A negative available size, i.e. unknown, skips the space check, and bytes of 0 can never
    // fail it.
    const qint64 available = storage.bytesAvailable();
    if (available >= 0 && quint64(available) < bytes)
        return text("目标磁盘可用空间不足");
    return QString();
}

// The volume that holds `text`: a lettered volume ("D:", "D:\", "\\.\D:") or
// an absolute path, existing or not. Empty when nothing lettered holds it.
QString volumeOf(const QString& text, bool canonical)
{
    const platform::DeviceName name = platform::ParseDeviceName(text.toStdU16String());
    QString query;
    // A volume device name is queried as given. Disk and partition device names, and any path not
    // starting with "/", yield an empty result.
    if (name.kind == platform::DeviceName::Volume) {
        query = text;
    } else if (name.kind != platform::DeviceName::None || !text.startsWith(QLatin1Char('/'))) {
        // Disk and partition device names hold no volume; relative paths are no place.
        return QString();
    } else {
        query = text;
        // A path that does not exist has an empty canonical path, so the raw text is queried
        // instead.
        if (canonical) {
            const QString resolved = QFileInfo(text).canonicalFilePath();
            if (!resolved.isEmpty())
                query = resolved;
        }
    }
    platform::PathVolume volume;
    if (!platform::storage()->GetVolumeOfPath(query.toStdString(), volume) || volume.volumeName.empty())
        return QString();
    QString volumeName = QString::fromStdU16String(volume.volumeName);
    // The trailing backslash is dropped so that the identity and fingerprint built from this name
    // do not depend on it.
    if (volumeName.endsWith(QLatin1Char('\\')))
        volumeName.chop(1);
    return volumeName;
}

// True when `folder` lies on a volume of a disk that is a view of `image`
// (its loop device, or a mapped disk of it): writing there writes into the
// image being recovered from.
bool onDiskBackedBy(const QString& image, const QString& folder)
{
    struct stat info = {};
    if (image.isEmpty() || ::stat(QFile::encodeName(image).constData(), &info) != 0)
        return false;
    const QString volume = volumeOf(folder, true);
    std::vector<platform::DiskExtent> extents;
    if (volume.isEmpty() || !platform::storage()->GetVolumeDiskExtents(volume.toStdU16String(), extents))
        return false;
    // The image counts as backing the folder's volume when any disk under that volume is backed by
    // a file with the image's device and inode numbers.
    for (const platform::DiskExtent& extent : extents) {
        platform::FileIdentity backing;
        if (platform::storage()->GetDiskBackingFile(extent.disk, backing) && backing.device == uint64_t(info.st_dev) &&
            backing.inode == uint64_t(info.st_ino))
            return true;
    }
    return false;
}

StorageLayout storageLayout(const QString& text)
{
    StorageLayout layout;
    // When the text resolves to a partition-key disk, one extent of offset 0 and length 0 stands
    // for the whole disk. Overlap tests are then replaced by a plain disk comparison.
    const int disk = PartitionCatalog::sourceDisk(text);
    if (disk >= 0) {
        // A partition key stands for its whole disk.
        layout.extents.append(StorageExtent{disk, 0, 0});
        layout.identity = text.toCaseFolded();
        layout.wholeDisk = true;
        return layout;
    }
    const QString volumeName = volumeOf(text, true);
    if (volumeName.isEmpty())
        return layout;
    std::vector<platform::DiskExtent> extents;
    if (!platform::storage()->GetVolumeDiskExtents(volumeName.toStdU16String(), extents) || extents.empty() ||
        extents.size() > size_t(kMaxExtents))
        return layout;
    // Offsets and lengths above qint64's maximum are rejected so that the casts below keep their
    // values.
    constexpr uint64_t largest = uint64_t(std::numeric_limits<qint64>::max());
    QList<StorageExtent> checked;
    for (const platform::DiskExtent& extent : extents) {
        // One extent that cannot be trusted makes the whole layout unknown.
        if (extent.disk < 0 || extent.length == 0 || extent.offset > largest || extent.length > largest)
            return layout;
        checked.append(StorageExtent{extent.disk, qint64(extent.offset), qint64(extent.length)});
    }
    // Extents are sorted by disk, then offset, so the same volume always yields the same list and
    // therefore the same fingerprint.
    std::sort(checked.begin(), checked.end(), [](const StorageExtent& a, const StorageExtent& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.offset < b.offset;
    });
    layout.extents = checked;
    layout.identity = volumeName.toCaseFolded();
    return layout;
}

QSet<uint> disksFor(const QString& value)
{
    QSet<uint> disks;
    const int disk = PartitionCatalog::sourceDisk(value);
    if (disk >= 0) {
        disks.insert(uint(disk));
        return disks;
    }
    // A bare "D:" becomes "\\.\D:" so that it parses as a volume device name; volumeOf would
    // otherwise reject it as a relative path.
    const QString text = isBareDrive(value) ? QStringLiteral("\\\\.\\") + value : value;
    const platform::DeviceName name = platform::ParseDeviceName(text.toStdU16String());
    if (name.kind == platform::DeviceName::Partition) {
        platform::DeviceNumber number;
        if (platform::storage()->GetDeviceNumber(text.toStdU16String(), number) && number.disk >= 0)
            disks.insert(uint(number.disk));
        return disks;
    }
    // Unlike storageLayout, the path is used as given, without canonical resolution.
    const QString volumeName = volumeOf(text, false);
    std::vector<platform::DiskExtent> extents;
    if (volumeName.isEmpty() || !platform::storage()->GetVolumeDiskExtents(volumeName.toStdU16String(), extents))
        return disks;
    for (size_t i = 0; i < extents.size() && i < size_t(kMaxDiskSetExtents); ++i) {
        if (extents[i].disk >= 0)
            disks.insert(uint(extents[i].disk));
    }
    return disks;
}

QByteArray hashHex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// An empty layout gives an empty fingerprint. Otherwise identity, the whole-disk flag and each
// extent are serialised with fixed widths and hashed, so a change to any one of them, such as a
// single offset, gives a different value.
QString layoutFingerprint(const StorageLayout& layout)
{
    if (layout.extents.isEmpty())
        return QString();
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << layout.identity << quint8(layout.wholeDisk ? 1 : 0);
    for (const StorageExtent& extent : layout.extents)
        stream << qint32(extent.disk) << qint64(extent.offset) << qint64(extent.length);
    return QString::fromLatin1(hashHex(bytes));
}

// An extent that no overlap test can be trusted with.
bool unusableExtent(const StorageExtent& extent)
{
    qint64 end = 0;
    // An extent whose end (offset plus length) overflows qint64 is rejected here, because the
    // overlap test in recoveryDestinationCheck computes exactly these sums.
    return extent.disk < 0 || extent.length == 0 || __builtin_add_overflow(extent.offset, extent.length, &end);
}

bool unusableLayout(const StorageLayout& layout)
{
    if (layout.extents.isEmpty() || layout.identity.isEmpty())
        return true;
    return std::any_of(layout.extents.begin(), layout.extents.end(), [&](const StorageExtent& extent) {
        // Whole-disk extents have length 0 by construction, so only their disk number is checked.
        return layout.wholeDisk ? extent.disk < 0 : unusableExtent(extent);
    });
}

} // namespace

bool FileAccess::startAccess(const QUrl&)
{
    return true;
}

void FileAccess::stopAccess(const QUrl&) {}

QString FileAccess::safeName(const QString& name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString safe = name;
    for (qsizetype i = 0; i < safe.size(); ++i) {
        const QChar c = safe[i];
        // Control characters and the reserved characters become "_". A valid surrogate pair is
        // stepped over whole by the extra increment.
        if (c.unicode() < 0x20 || forbidden.contains(c)) {
            safe[i] = QLatin1Char('_');
        } else if (c.isHighSurrogate() && i + 1 < safe.size() && safe[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            // Half a pair names no character: it cannot be written as UTF-8.
            safe[i] = QLatin1Char('_');
        }
    }
    trimTrailingDotsAndSpaces(safe);
    if (safe.isEmpty())
        return QStringLiteral("unnamed");
    // For example, "NUL.txt" becomes "_NUL.txt".
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    // The cut keeps whole characters and, where the name has a short
    // extension, the extension too, so that the file still opens as what it
    // is. It may uncover trailing dots or spaces, or leave a bare reserved
    // name: those rules apply again to what is left.
    if (safe.size() > kMaxNameUnits || safe.toUtf8().size() > maxNameBytes) {
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        // For example, a 200-unit ASCII name ending in ".jpg" keeps the suffix, and its 196-unit
        // base is cut to 176 units (the byte limit of 237 is higher), giving 180 units. A leading
        // dot (dot at 0) or a suffix over 16 units keeps no suffix, and the whole name is cut.
        const QString suffix = dot > 0 && safe.size() - dot <= kMaxKeptSuffixUnits ? safe.mid(dot) : QString();
        safe = cutAtCodePoint(safe.left(safe.size() - suffix.size()), kMaxNameUnits - suffix.size(),
                              maxNameBytes - suffix.toUtf8().size()) +
               suffix;
    }
    trimTrailingDotsAndSpaces(safe);
    if (safe.isEmpty())
        return QStringLiteral("unnamed");
    if (isReservedDeviceName(safe))
        safe.prepend(QLatin1Char('_'));
    return safe;
}

QString FileAccess::safeRelativePath(const QString& path)
{
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    // "." and ".." parts are dropped rather than resolved, so "a/../b" becomes "a/b". Because
    // every part passes through safeName, the result never starts with a separator.
    for (const QString& part : normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        parts.append(safeName(part));
        if (parts.size() == kMaxPathParts)
            break;
    }
    return parts.join(QLatin1Char('/'));
}

QString FileAccess::numberedName(const QString& folder, const QString& name)
{
    // The split is at the last dot: "photo.tar.gz" gives "photo.tar (1).gz", "notes" gives "notes
    // (1)", and ".bashrc" gives " (1).bashrc".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString suffix = dot < 0 ? QString() : name.mid(dot);
    // Bounded: a folder holding thousands of one name fails the file instead of searching on.
    for (int n = 1; n <= maxDuplicateNumber; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n) + suffix;
        const QFileInfo info(folder + QLatin1Char('/') + candidate);
        // exists() follows links, so a dangling link would look free; isSymLink() keeps its name
        // taken.
        if (!info.exists() && !info.isSymLink())
            return candidate;
    }
    return QString();
}

bool FileAccess::isWithin(const QString& root, const QString& path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    if (path.compare(root, kPathCase) == 0)
        return true;
    // The slash stops "/data/out2" from counting as inside "/data/out"; a root of "/" is used as
    // is.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix, kPathCase);
}

QString FileAccess::sourceStorageFingerprint(const QString& source)
{
    return layoutFingerprint(storageLayout(source));
}

RecoveryDestinationCheck FileAccess::recoveryDestinationCheck(const QString& source, bool isImage,
                                                              const QString& destination, quint64 bytes)
{
    RecoveryDestinationCheck check;
    check.error = directoryError(destination, bytes);
    if (!check.error.isEmpty())
        return check;

    // The canonical destination goes into the token below, so a confirmation holds only for the
    // folder as resolved now.
    const QString canonicalDestination = QFileInfo(destination).canonicalFilePath();
    // An image source is refused when the destination is the image's path, the same file under
    // another path, or on a disk backed by the image. Image checks never produce a token or a
    // message.
    if (isImage) {
        const QString canonicalSource = QFileInfo(source).canonicalFilePath();
        if ((!canonicalSource.isEmpty() && canonicalSource == canonicalDestination) ||
            sameFile(canonicalSource, canonicalDestination) || onDiskBackedBy(canonicalSource, destination))
            check.error = text("保存位置不能是源镜像");
        return check;
    }

    const StorageLayout sourceLayout = storageLayout(source);
    const StorageLayout destinationLayout = storageLayout(destination);
    // The check refuses when either layout is unknown, and also when the destination is a
    // whole-disk layout, since no overlap can be judged there.
    if (unusableLayout(sourceLayout) || unusableLayout(destinationLayout) || destinationLayout.wholeDisk) {
        check.error = unverifiableText();
        return check;
    }

    bool confirm = false;
    // A whole-disk source has zero-length extents, so any shared disk is refused whatever the
    // offsets.
    if (sourceLayout.wholeDisk) {
        for (const StorageExtent& target : destinationLayout.extents) {
            for (const StorageExtent& scanned : sourceLayout.extents) {
                if (target.disk == scanned.disk) {
                    check.error = text("整盘或丢失分区扫描不能保存到同一物理磁盘，请选择另一块磁盘。");
                    return check;
                }
            }
        }
    } else {
        bool sharedDisk = false;
        for (const StorageExtent& scanned : sourceLayout.extents) {
            for (const StorageExtent& target : destinationLayout.extents) {
                if (scanned.disk != target.disk)
                    continue;
                sharedDisk = true;
                // Half-open ranges: scanned [0,100) and target [100,150) give 0 < 150 but not 100
                // < 100, so they do not overlap.
                if (scanned.offset < target.offset + target.length && target.offset < scanned.offset + scanned.length) {
                    check.error = text("保存位置与扫描源分区重叠，不能保存回源分区。请选择其他分区或磁盘。");
                    return check;
                }
            }
        }
        if (sharedDisk) {
            // Sharing a disk without overlap is accepted, subject to confirmation, only when each
            // side is a single extent and the two volumes differ. Everything else on a shared disk
            // counts as unverifiable.
            if (sourceLayout.extents.size() != 1 || destinationLayout.extents.size() != 1 ||
                sourceLayout.identity == destinationLayout.identity) {
                check.error = unverifiableText();
                return check;
            }
            confirm = true;
        }
    }

    QByteArray bytesToHash;
    QDataStream stream(&bytesToHash, QIODevice::WriteOnly);
    // The token hashes the source text, the canonical destination and both fingerprints; a change
    // in any of them gives a different token.
    stream << source << canonicalDestination << layoutFingerprint(sourceLayout) << layoutFingerprint(destinationLayout);
    check.token = QString::fromLatin1(hashHex(bytesToHash));
    if (confirm) {
        check.message = text("扫描源：%1\n保存位置：%2\n两者位于磁盘 %3 "
                             "的不同分区，当前范围不重叠。\n\n建议优先保存到另一块磁盘。如果此前发生过重新分区、分区"
                             "丢失或磁盘故障，请更换保存位置。\n\n是否确认并继续保存？此确认仅对本次操作有效。")
                            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
                                 QString::number(sourceLayout.extents.first().disk));
    }
    return check;
}

QString FileAccess::destinationError(const QString& source, bool isImage, const QString& destination, quint64 bytes)
{
    const RecoveryDestinationCheck check = recoveryDestinationCheck(source, isImage, destination, bytes);
    // An empty result means allowed without confirmation; otherwise the string alone does not say
    // whether it is a refusal or a question.
    return check.error.isEmpty() ? check.message : check.error;
}

QPair<QString, QString> FileAccess::scanStateDestinationCheck(const QString& source, bool isImage,
                                                              const QString& target)
{
    QPair<QString, QString> result;
    const QString native = QDir::toNativeSeparators(target);
    const QFileInfo info(target);
    // Device names, and on this system anything that exists but is no regular
    // file (block and character devices, sockets, pipes), are never written.
    if (native.startsWith(QLatin1String("\\\\.\\")) ||
        native.startsWith(QLatin1String("\\\\?\\GLOBALROOT"), Qt::CaseInsensitive) ||
        (info.exists() && !info.isDir() && !info.isFile())) {
        result.first = text("扫描状态只能保存为普通文件，不能写入设备路径");
        return result;
    }
    if (target.isEmpty() || !info.isAbsolute() || info.fileName().isEmpty() || info.isDir()) {
        result.first = text("请选择有效的扫描状态文件路径");
        return result;
    }
    // The containing folder is checked with 0 bytes, so free space is not tested for a scan state.
    result.first = directoryError(info.absolutePath(), 0);
    if (!result.first.isEmpty())
        return result;

    if (isImage) {
        const QString canonicalSource = QFileInfo(source).canonicalFilePath();
        const QString canonicalTarget = info.canonicalFilePath();
        // Refusing is the safe side, so case is ignored here whatever the file system does.
        if ((!canonicalSource.isEmpty() && canonicalSource.compare(canonicalTarget, Qt::CaseInsensitive) == 0) ||
            sameFile(canonicalSource, canonicalTarget))
            result.first = text("扫描状态不能覆盖原始磁盘镜像。");
        return result;
    }

    const QSet<uint> sourceDisks = disksFor(source);
    const QSet<uint> targetDisks = disksFor(info.absolutePath());
    const QString targetPath = QDir::toNativeSeparators(info.absoluteFilePath());
    // An unknown disk set on either side asks for confirmation rather than refusing.
    if (sourceDisks.isEmpty() || targetDisks.isEmpty()) {
        result.second = (text("扫描源：%1\n保存位置：%2\n无法确认源与目标是否位于不同物理磁盘。\n\n") +
                         text("写入扫描状态仍可能覆盖尚未恢复的数据，建议选择另一块物理磁盘或 U 盘。") +
                         text("是否了解此风险并仍保存到这里？此确认仅对本次保存有效。"))
                            .arg(source, targetPath);
        return result;
    }
    QList<uint> shared = (sourceDisks & targetDisks).values();
    if (shared.isEmpty())
        return result;
    // Shared disks are listed in ascending order: {3, 1} is shown as "1、3".
    std::sort(shared.begin(), shared.end());
    QStringList numbers;
    for (uint disk : shared)
        numbers.append(QString::number(disk));
    result.second =
        (text("扫描源：%1\n保存位置：%2\n两者位于同一物理磁盘（磁盘 %3）。不同盘符可能只是同一硬盘的不同分区。\n\n") +
         text("扫描状态只保存恢复所需的结构和定位信息，但写入状态文件仍可能覆盖该磁盘上尚未恢复的数据。建议选择另一块"
              "物理磁盘或 U 盘。\n\n") +
         text("是否了解此风险并仍保存到这里？此确认仅对本次保存有效。"))
            .arg(source, targetPath, numbers.join(QStringLiteral("、")));
    return result;
}

} // namespace recovery
