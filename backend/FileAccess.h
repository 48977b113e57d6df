#pragma once

// Names and folder paths found on a damaged medium made safe to create on the
// destination, and the decisions on where recovered files and scan states may
// be written while the scanned source must stay untouched. Static operations
// without state: they run on the main thread (the controller's first check)
// and on the scan backend's worker thread (recovery, scan start, scan states).
//
// The disk and volume questions go to the platform's storage provider
// (platform::storage()), which answers from the real disks or, in tests, from
// a device map.

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace recovery {

// One stretch of a physical disk.
struct StorageExtent {
    qint32 disk = -1;
    qint64 offset = 0;
    qint64 length = 0; // 0 in a whole-disk layout
};

// The disk stretches under a source or a path. Empty (no extents, no
// identity, not whole-disk): the layout cannot be determined.
struct StorageLayout {
    QList<StorageExtent> extents; // by disk, then by offset
    // The case-folded volume name of a path, or the case-folded source text of a disk source.
    QString identity;
    // A physical-disk source or a partition-key source (a lost partition).
    bool wholeDisk = false;
};

struct RecoveryDestinationCheck {
    QString error;   // non-empty: refused, with this text
    QString message; // non-empty: allowed only after the user confirms this text
    // Lower-case hex SHA-256 binding a confirmation to the source, the
    // destination and both layouts; empty for image sources and with an error.
    QString token;
};

class FileAccess {
public:
    FileAccess() = delete;

    // Modal file dialogs without a parent; an empty URL when cancelled. They
    // live apart, in orlenvue_backend_dialogs (FileDialogs.cpp), which links
    // Qt Widgets: the backend itself needs no GUI.
    static QUrl chooseImage();
    static QUrl chooseDirectory();
    static QUrl chooseSaveScanState();
    static QUrl chooseScanState();

    // Nothing needs granting on this platform: the brackets around the use of
    // a URL the user chose are kept for the callers' symmetry.
    static bool startAccess(const QUrl& url);
    static void stopAccess(const QUrl& url);

    // A found file name as a name that can be created inside a folder and
    // nowhere else: no separators, reserved characters, control characters,
    // reserved device names, trailing dots or spaces, and short enough for the
    // destination to hold it with a " (N)" suffix and an atomic save's
    // temporary name.
    static QString safeName(const QString& name);
    // A found folder path as at most 16 safe names joined by "/"; never
    // absolute, never with "." or ".." parts; possibly empty.
    static QString safeRelativePath(const QString& path);
    // The first of "base (1).ext", "base (2).ext", ... up to maxDuplicateNumber
    // that nothing in `folder` is named (a dangling link counts as a name);
    // empty when all are taken. `name` is a safe name.
    static QString numberedName(const QString& folder, const QString& name);
    // `path` is `root` or lies below it; both canonical, "/"-separated. Letter
    // case counts as the destination's file systems count it.
    static bool isWithin(const QString& root, const QString& path);

    // The storage layout under a source, hashed; empty when it cannot be determined.
    static QString sourceStorageFingerprint(const QString& source);

    // Whether recovered files may be written into `destination` for a scan of
    // `source`; `bytes` is what is about to be written (0: not checked).
    static RecoveryDestinationCheck recoveryDestinationCheck(const QString& source, bool isImage,
                                                             const QString& destination, quint64 bytes);
    // The check's error when there is one, else its confirmation message.
    static QString destinationError(const QString& source, bool isImage, const QString& destination, quint64 bytes);
    // Whether a scan state may be written to `target`: (error, confirmation message).
    static QPair<QString, QString> scanStateDestinationCheck(const QString& source, bool isImage,
                                                             const QString& target);

    // The longest safe name in UTF-8 bytes: the destination's 255 less room
    // for " (9999)" and the atomic save's ".XXXXXX".
    static constexpr int maxNameBytes = 255 - 7 - 7;
    // The largest N of a numbered name "base (N).ext".
    static constexpr int maxDuplicateNumber = 9999;
};

} // namespace recovery
