#pragma once

// How full each mounted volume is, as its file system reports it, and the
// usage keys of the source list's rows. Rows that no mounted volume matches
// (whole disks, unmounted or lost partitions) get the keys with the values of
// an unknown usage: nothing is estimated.

#include <QList>
#include <QString>
#include <QVariantList>

namespace recovery {

struct VolumeUsage {
    QString rootPath; // mount point in the drive form "D:/"
    QString device;   // the system's name for the volume
    qint64 bytesTotal = 0;
    qint64 bytesFree = 0; // all free space, not only what a user may take
    bool systemVolume = false;
};

// Static operations only, without state.
class DiskUsage {
public:
    // Every mounted volume whose sizes the system gives, in letter order.
    static QList<VolumeUsage> snapshot();
    // Writes the eight usage keys into every row (a QVariantMap with a
    // "source"), keeping its other keys.
    static void annotate(QVariantList& rows, const QList<VolumeUsage>& usage);
};

} // namespace recovery
