#pragma once

// One found file as the application sees it, the batch in which the scan
// backend hands found files to the main thread, and the category helpers
// shared by the backend, the controller and the models.

#include <QList>
#include <QLocale>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace recovery {

struct RecoveredFile {
    int id = -1;          // the backend's index of the file in the current scan
    QString name;
    QString path;         // containing folder, '/'-separated, no leading or trailing '/'
    QString extension;    // lower case, without the dot
    QString category;     // a text of categoryFor()
    QString modified;     // month-day-year, empty when unknown
    QString thumbnail;    // set only by the file model
    quint64 bytes = 0;
    bool deleted = false;
};

using FileBatch = QList<RecoveredFile>;

// "图片", "视频", "文档", "音频", "压缩包" or "其他" for an extension without its dot.
QString categoryFor(const QString& extension);
// The categories a scan can look for: "图片", "音频", "视频".
const QStringList& fileCategories();
// A 1024-based size text with one decimal, in the calling thread's format
// locale when one was set, else in the default locale.
QString formatBytes(quint64 bytes);
// The locale formatBytes uses on the calling thread. A worker thread sets its
// own, since the default locale may be switched on the main thread meanwhile.
void setFormatLocale(const QLocale& locale);
// The folder levels of a '/'-separated path, top down: "DCIM/Camera" gives
// "DCIM" and "DCIM/Camera". Empty segments are dropped, so "/a//b/" gives "a"
// and "a/b".
QStringList folderLevels(const QString& path);

// Registers RecoveredFile and FileBatch under their own names, so that queued
// signals can carry them across threads. Safe to call more than once.
void registerRecoveryMetaTypes();

} // namespace recovery

// Its members are all relocatable, so large row lists grow by moving memory
// instead of copying every record.
Q_DECLARE_TYPEINFO(recovery::RecoveredFile, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(recovery::RecoveredFile)
Q_DECLARE_METATYPE(recovery::FileBatch)
