/*
 * Runs the recovery engine on the worker thread. It lists devices, opens one source and scans it,
 * and hands found files to the interface in batches. Between engine callbacks it serves previews
 * and thumbnails, and it also copies chosen files out and saves and loads scan-state files. Calls
 * made from other threads (pause, cancel, preview and thumbnail requests, batch acknowledgements,
 * shutdown) only set atomics or flags under a mutex and wake waiters; the slots do the work on the
 * worker. Every engine callback passes through checkpoint(), which serves pending reads and holds
 * a paused scan there. A found file's id is its index in handles, and preview, thumbnail,
 * readBytes and recover all look files up by it, so reset() invalidates every id handed out
 * before.
 */
#include "RecoveryEngine.h"

#include "DiskUsage.h"
#include "FileAccess.h"
#include "PreviewKind.h"
#include "ScanStateFile.h"

#include "engine/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "engine/BCScanState.h"
#include "engine/BFileInfor.h"
#include "engine/scanners/bc_beep.h"
#include "platform/Privilege.h"
#include "platform/StorageProvider.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace recovery {

namespace {

// A pending batch of found files goes out once it holds this many files, or once more than
// kBatchMs have passed since the last one, checked as each further record is reported.
constexpr int kBatchFiles = 256;
constexpr qint64 kBatchMs = 150;
// Progress signals are throttled to at most one per 100 ms; each one that goes out also flushes
// the pending batch.
constexpr qint64 kProgressMs = 100;
// With flow control on, publish() blocks once this many batches are out and not yet acknowledged
// by acknowledgeBatch().
constexpr int kBatchesInFlight = 4;
// A paused worker rechecks its flags at least this often even when no notify reaches it.
constexpr auto kPauseSlice = std::chrono::milliseconds(100);
// The deep scan reads 64 MiB buffers; a raw resume point is always the start of one.
constexpr quint64 kCheckpointBytes = quint64(64) << 20;
constexpr quint64 kMiB = 1024 * 1024;
// Previews and thumbnails read a chunk at a time so that a newer ticket, a stop
// or a scan waiting for the worker is noticed soon.
constexpr quint64 kReadChunk = kMiB;
// Recovery copies read 4 MiB per call, checking for a stop between reads.
constexpr quint64 kRecoveryChunk = 4 * kMiB;
// readBytes() refuses any request longer than this; the 1 MiB and 4 MiB chunks used by callers
// stay far below it.
constexpr quint64 kMaxReadBytes = 32 * kMiB;
// A cluster unit above this is refused, so a widened read is at most about 32 MiB of request plus
// one 16 MiB unit and fits the 32-bit length passed to ReadFile.
constexpr quint64 kMaxReadUnit = 16 * kMiB;
// Caps only the per-file read or write failure lines of one recovery: once the error list reaches
// this many entries, further failures are counted but not described.
constexpr int kMaxReadWriteLines = 200;

// All user-facing texts go through the "Recovery" translation context, with the given text as the
// source string.
QString text(const char* source)
{
    return QCoreApplication::translate("Recovery", source);
}

// The line added when a file or folder written for the user who asked for
// root cannot be given to them; what was written stays.
QString ownershipLine(const QString& name)
{
    // The file or folder name followed by a translated note; recover() and saveScanState() append
    // it to their messages when handing ownership over failed.
    return name + text("：无法将所有权交还给启动程序的用户");
}

// The path in the platform's local file-name encoding, for the platform calls that take a
// std::string.
std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Rows for the disks and volumes that the engine could not open because this
// process may not read them (it runs without root): listed and marked, so that
// the source page says why they cannot be chosen instead of leaving them out.
QVariantList unreadableDeviceRows(const QVariantList& rows)
{
    // Sources already listed by the engine, case-folded so that a letter listed as "d:" still
    // matches "D:".
    QSet<QString> listed;
    for (const QVariant& row : rows)
        listed.insert(row.toMap().value(QStringLiteral("source")).toString().toCaseFolded());
    QVariantList marked;
    // Sources named as the engine names them: "PhysicalDriveN", "D:".
    const auto mark = [&](const QString& source, const std::string& node, const QString& name) {
        // A disk or volume is marked only when the engine did not list it and the platform reports
        // that reading its node needs administrator rights; anything else is left out.
        if (listed.contains(source.toCaseFolded()) || !platform::needsAdministrator(node))
            return;
        QVariantMap row;
        row.insert(QStringLiteral("name"), name);
        row.insert(QStringLiteral("source"), source);
        // Size and file system stay empty: nothing of the device could be read.
        row.insert(QStringLiteral("size"), QString());
        row.insert(QStringLiteral("filesystem"), QString());
        row.insert(QStringLiteral("image"), false);
        row.insert(QStringLiteral("administratorRequired"), true);
        row.insert(QStringLiteral("notice"), text("需要管理员权限才能读取此设备"));
        marked.append(row);
    };
    const std::shared_ptr<platform::StorageProvider> storage = platform::storage();
    // Disk number 2, for example, gives the source "PhysicalDrive2" and the shown name "Disk 2".
    for (const platform::DiskInfo& disk : storage->PhysicalDrives())
        mark(QStringLiteral("PhysicalDrive%1").arg(disk.number), disk.device, QStringLiteral("Disk %1").arg(disk.number));
    for (const platform::VolumeInfo& volume : storage->Volumes()) {
        // Volume letter E gives the source "E:"; the shown name adds the mount point in brackets
        // when the platform reports one.
        const QString letter = QString(QChar(volume.letter)) + QLatin1Char(':');
        mark(letter, volume.device,
             volume.mountPoint.empty() ? letter
                                       : letter + QStringLiteral(" (") + QString::fromStdString(volume.mountPoint) +
                                             QLatin1Char(')'));
    }
    return marked;
}

QString toQString(const BString& value)
{
    // Treats the engine string's buffer as Length() UTF-16 code units and copies them into a
    // QString.
    return QString(reinterpret_cast<const QChar*>(value.Buffer()), qsizetype(value.Length()));
}

BString toBString(const QString& value)
{
    // The reverse of toQString: the QString's UTF-16 units, size() of them, copied into a BString.
    return BString(reinterpret_cast<const char16_t*>(value.utf16()), int(value.size()));
}

BScanType scanTypeOf(int mode)
{
    // Mode 1 scans for deleted files, 2 rebuilds structures deeply and 3 only carves; 0 and any
    // other value run the full deep scan.
    switch (mode) {
    case 1:
        return BST_Deleted;
    case 2:
        return BST_DeepStructure;
    case 3:
        return BST_Carve;
    default:
        return BST_DeepAll;
    }
}

qint64 pack(int id, uint ticket)
{
    // The ticket goes in the high 32 bits and the id in the low 32, e.g. id 5 and ticket 3 give (3
    // << 32) | 5. The id is cast through quint32 so a negative id does not spread its sign into
    // the ticket. The pending slots hold -1 for none and are served only when the packed value is
    // non-negative.
    return qint64((quint64(ticket) << 32) | quint64(quint32(id)));
}

// A deep scan whose only parser carves: the one scan that can restart from an offset.
BCDeep* carvingOnlyScan(IBScan* scan)
{
    // Only a deep scan whose first parser type is carving and whose second slot is empty
    // qualifies.
    BCDeep* deep = dynamic_cast<BCDeep*>(scan);
    if (deep && deep->m_ParserTypes[0] == BCPT_Carve && deep->m_ParserTypes[1] == 0)
        return deep;
    return nullptr;
}

// The largest scanner file id in the files of `top` and every device below
// it. The manager's own folders (root -1, orphans -2) are left out.
uint64_t largestFileIndex(IBDevice* top)
{
    // Ids above this cap are skipped, which leaves out the manager's folders with ids -1 and -2,
    // since as uint64 they lie near the top of the range.
    constexpr uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max()) - 1;
    uint64_t found = 0;
    // Devices are appended while the list is walked by index, so every descendant of `top` is
    // visited once, breadth first.
    std::vector<IBDevice*> devices{top};
    for (size_t i = 0; i < devices.size(); ++i) {
        for (IBDevice* child = devices[i]->GetChild(); child; child = child->GetBrother())
            devices.push_back(child);
        auto* device = dynamic_cast<BCDevice*>(devices[i]);
        BFileManager* manager = device ? device->GetFileManager() : nullptr;
        void* root = nullptr;
        // A device without an engine file manager or without a root has no files to count.
        if (!manager || !manager->GetRoot(root) || !root)
            continue;
        // Iterative: a hostile volume can nest folders deeper than the stack.
        std::vector<void*> pending{root};
        while (!pending.empty()) {
            void* id = pending.back();
            pending.pop_back();
            const uint64_t index = static_cast<BFileInfor*>(id)->id;
            if (index <= largest && index > found)
                found = index;
            void* next = nullptr;
            if (manager->GetChildID(id, next) && next)
                pending.push_back(next);
            // The root's brothers are not followed, so the walk stays inside this manager's own
            // tree; every other record's brother is.
            if (id != root && manager->GetBrotherID(id, next) && next)
                pending.push_back(next);
        }
    }
    // Zero when no device holds a counted record.
    return found;
}

// A listed partition opened read-only as a volume device of its own; null,
// with the reason in `failure`, when it does not open or its file system
// does not fit inside it.
BCDevice* openPartition(const PartitionSource& entry, QString& failure)
{
    BFile file(toBString(entry.devicePath()), false);
    BCDevice* partition = BCDevice::GetInstance(BDT_Volume);
    // Every failure path releases the device that GetInstance handed out before returning null.
    if (!partition->Open(&file)) {
        partition->Release();
        failure = text("无法以只读方式打开分区，请确认已允许管理员权限且设备可访问。");
        return nullptr;
    }
    // The file system recorded for the partition must lie within the size the opened device
    // reports.
    if (!PartitionCatalog::containsFileSystem(entry, partition->GetSize())) {
        partition->Release();
        failure = text("文件系统范围无效或超出当前分区范围。");
        return nullptr;
    }
    return partition;
}

// A resume point read from a scan-state file is used only when the scan it
// names can restart there: a known version and mode, a checkpoint offset
// inside the restored source, and a raw restart only for a carving scan.
bool resumable(const QVariantMap& state, int mode, quint64 deviceSize)
{
    // Only version 1 states and the four scan modes 0 to 3 are taken.
    if (state.value(QStringLiteral("version")).toInt() != 1 || mode < 0 || mode > 3)
        return false;
    const QVariant offsetValue = state.value(QStringLiteral("offset"));
    // The offset must have been stored as a string, as captureResumeState() writes it; a JSON
    // number could not hold every 64-bit offset exactly.
    if (offsetValue.typeId() != QMetaType::QString)
        return false;
    // The pattern admits nothing but ASCII digits, and toULongLong adds the range check on top.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString offsetText = offsetValue.toString();
    bool numeric = false;
    const quint64 offset = offsetText.toULongLong(&numeric, 10);
    // The offset must be a whole 64 MiB checkpoint inside the device: 128 MiB on a 1 GiB device
    // passes, 100 MiB fails the multiple test, and 1 GiB fails as not being inside.
    if (!digits.match(offsetText).hasMatch() || !numeric || offset >= deviceSize || offset % kCheckpointBytes != 0)
        return false;
    const QString kind = state.value(QStringLiteral("kind")).toString();
    // A rebuild state fits any mode; a raw state only the carving mode 3.
    return kind == QLatin1String("rebuild") || (kind == QLatin1String("raw") && mode == 3);
}

// The records of a restored tree, depth first: a restored tree can nest
// folders deeper than the stack, so the walk keeps its own.
std::vector<void*> recordNumberOrder(BFileManager* manager, void* root)
{
    // Each record's children are pushed before it is recorded; the push order does not matter,
    // since the sort below fixes the final order.
    std::vector<void*> records;
    std::vector<void*> pending{root};
    while (!pending.empty()) {
        void* id = pending.back();
        pending.pop_back();
        for (void* next = static_cast<BFileInfor*>(id)->child; next; next = static_cast<BFileInfor*>(next)->brother)
            pending.push_back(next);
        records.push_back(id);
    }
    // The NTFS scan numbers its records as it meets them (MFT record
    // numbers), and so does the carving parser (its running file index); the
    // tree keeps folders first and newest first instead.
    std::stable_sort(records.begin(), records.end(), [](void* a, void* b) {
        // Stable, so records with equal ids keep the order the walk met them in.
        return static_cast<const BFileInfor*>(a)->id < static_cast<const BFileInfor*>(b)->id;
    });
    return records;
}

// Whether the device's records come from the FAT32 or exFAT deleted-file scan,
// whose ids are first clusters and say nothing of the order it met them in.
bool walkedByFolder(IBDevice* device)
{
    // FAT32 and exFAT devices count, except one whose show name is "Deep", compared
    // case-insensitively.
    const BFileSystemType type = device->GetFileSystemType();
    return (type == BFS_FAT32 || type == BFS_ExFAT) && device->GetShowName().ICmp(BString(u"Deep")) != 0;
}

// The FAT32 and exFAT deleted-file scans walk the folders breadth first and
// report each folder's files in the order of its entries; the files whose
// folder was lost come at the end. The tree keeps every folder's files in the
// order they were added and its subfolders newest first, so a breadth-first
// walk that takes each folder's subfolders the other way round, with
// "NoParentFolder" left for last, meets the files as the scan reported them.
std::vector<void*> folderWalkOrder(BFileManager* manager, void* root)
{
    std::vector<void*> records;
    std::vector<BFileInfor*> subfolders;
    // Breadth first over folders: each folder is recorded, then its files in tree order, and its
    // subfolders are queued.
    const auto walk = [&](BFileInfor* top) {
        std::deque<BFileInfor*> folders{top};
        while (!folders.empty()) {
            BFileInfor* folder = folders.front();
            folders.pop_front();
            records.push_back(folder);
            subfolders.clear();
            for (BFileInfor* c = folder->child; c; c = c->brother) {
                // The folder of lost files is skipped here and walked on its own after the whole
                // tree.
                if (c == manager->GetNoParentFolder())
                    continue;
                if (BFileInfor::IsDirectory(c))
                    subfolders.push_back(c);
                else
                    records.push_back(c);
            }
            // Reversed: the tree lists subfolders newest first, so folders added as A then B sit
            // as B, A and are queued as A, B.
            folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
        }
    };
    walk(static_cast<BFileInfor*>(root));
    // Walked last unless the lost folder is the root itself, which the first walk already covered.
    if (BFileInfor* lost = manager->GetNoParentFolder(); lost && lost != root)
        walk(lost);
    return records;
}

} // namespace

// A SHA-256 over a fixed tag and, for each of the three feature tables, its path followed by
// "missing" or by "present" and its content. A table that exists but cannot be opened or read
// yields an empty string, which resumeScan() treats as never matching for a raw resume.
QString scanConfigurationFingerprint()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("scan-checkpoint-v1"));
    for (const char* path : {"Data/DeepConfig.txt", "Data/Feature.txt", "Data/UserFeature.txt"}) {
        hash.addData(QByteArrayView(path));
        QFile file(QString::fromLatin1(path));
        if (!file.exists()) {
            hash.addData(QByteArrayView("missing"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        hash.addData(QByteArrayView("present"));
        if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
            return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The timers start here so that the first elapsed() checks in Callback measure from construction.
RecoveryEngine::RecoveryEngine(QObject* parent) : ScanBackend(parent)
{
    // Registers the types that the queued signals carry across to the controller's thread.
    registerRecoveryMetaTypes();
    qRegisterMetaType<QList<int>>("QList<int>");
    batchTimer.start();
    progressTimer.start();
}

RecoveryEngine::~RecoveryEngine()
{
    // Releases the scan object and the device as reset() does for a new scan.
    reset();
}

// ------------------------------------------------------------ direct calls

void RecoveryEngine::wakePaused()
{
    // Without the mutex: a wake that falls between the waiter's check and its
    // wait costs at most one slice.
    pauseCondition.notify_all();
}

// Clears stop, pause and any pending preview before new work; ticket 0 is the one value preview()
// never treats as superseded.
void RecoveryEngine::prepare()
{
    stopRequested.exchange(false);
    pauseRequested.exchange(false);
    pendingPreview.exchange(-1);
    previewTicket.exchange(0);
}

void RecoveryEngine::pause(bool paused)
{
    // Sets the flag and wakes a waiter in checkpoint() so a resume is seen without waiting out the
    // slice.
    pauseRequested.exchange(paused);
    wakePaused();
}

void RecoveryEngine::cancel()
{
    // Stopping also clears pause, so a worker held in checkpoint() leaves its wait and sees the
    // stop.
    stopRequested.exchange(true);
    pauseRequested.exchange(false);
    wakePaused();
}

// The ticket is stored before the request, so a preview already reading under an older ticket
// abandons at its next chunk.
void RecoveryEngine::requestPreview(int id, uint ticket)
{
    previewTicket.exchange(ticket);
    pendingPreview.exchange(pack(id, ticket));
    wakePaused();
}

// Besides waking a waiting scan, queues processThumbnail() on the engine's thread so that an idle
// worker starts the read; during a scan, checkpoint() serves it.
void RecoveryEngine::requestThumbnail(int id, uint ticket)
{
    thumbnailTicket.exchange(ticket);
    pendingThumbnail.exchange(pack(id, ticket));
    wakePaused();
    QMetaObject::invokeMethod(this, "processThumbnail", Qt::QueuedConnection);
}

void RecoveryEngine::cancelThumbnail()
{
    // Bumping the ticket makes the next processThumbnail() drop any read still in progress without
    // a signal.
    thumbnailTicket.fetch_add(1);
    pendingThumbnail.exchange(-1);
    QMetaObject::invokeMethod(this, "processThumbnail", Qt::QueuedConnection);
}

// Until this is called publish() never blocks; after it, each batch counts against
// kBatchesInFlight until acknowledged.
void RecoveryEngine::enableBatchFlowControl()
{
    std::lock_guard<std::mutex> lock(batchMutex);
    batchFlowControl = true;
}

void RecoveryEngine::acknowledgeBatch()
{
    {
        std::lock_guard<std::mutex> lock(batchMutex);
        // An acknowledgement with nothing in flight is ignored, so the count never goes below
        // zero.
        if (batchesInFlight > 0)
            --batchesInFlight;
    }
    batchCondition.notify_all();
}

// The ticket bump makes a running preview return silently at its next chunk; the cleared slot
// drops one still waiting.
void RecoveryEngine::clearPreviewRequest()
{
    previewTicket.fetch_add(1);
    pendingPreview.exchange(-1);
}

// Sets aborting, stops the scan and releases publish() from its wait; a batch published after this
// is dropped.
void RecoveryEngine::shutdown()
{
    aborting.exchange(true);
    cancel();
    {
        std::lock_guard<std::mutex> lock(batchMutex);
        batchShutdown = true;
    }
    batchCondition.notify_all();
}

// ------------------------------------------------------------ worker side

void RecoveryEngine::checkpoint()
{
    // Runs at every engine callback: serves one pending preview and one thumbnail step, then
    // returns unless paused; while paused it loops, serving reads between waits.
    for (;;) {
        const qint64 request = pendingPreview.exchange(-1);
        // Unpacks what pack() stored: the low 32 bits as the id, the high 32 as the ticket.
        if (request >= 0)
            preview(int(quint32(quint64(request))), uint(quint64(request) >> 32));
        processThumbnail();
        if (!pauseRequested.load() || stopRequested.load())
            return;
        {
            std::unique_lock<std::mutex> lock(pauseMutex);
            // Wakes early on resume, stop, a new preview or thumbnail request, or while a
            // thumbnail read is unfinished (thumbnailId >= 0), so a paused scan keeps reading
            // thumbnail chunks without waiting out a slice.
            pauseCondition.wait_for(lock, kPauseSlice, [this] {
                return !pauseRequested.load() || stopRequested.load() || pendingPreview.load() >= 0 ||
                       pendingThumbnail.load() >= 0 || thumbnailId >= 0;
            });
        }
        if (stopRequested.load())
            return;
    }
}

void RecoveryEngine::publish(const FileBatch& batch, bool refreshed)
{
    {
        std::unique_lock<std::mutex> lock(batchMutex);
        // Blocks the worker until flow control is off, fewer than four batches are unacknowledged,
        // or shutdown begins.
        batchCondition.wait(lock, [this] {
            return batchShutdown || !batchFlowControl || batchesInFlight < kBatchesInFlight;
        });
        // After shutdown the batch is not emitted.
        if (batchShutdown)
            return;
        if (batchFlowControl)
            ++batchesInFlight;
    }
    if (refreshed)
        emit filesRefreshed(batch);
    else
        emit filesFound(batch);
}

// Sends whatever found files are pending and restarts the batch clock, so the next batch gets its
// full interval.
void RecoveryEngine::flush()
{
    if (!pendingBatch.isEmpty()) {
        publish(pendingBatch, false);
        pendingBatch.clear();
    }
    batchTimer.restart();
}

RecoveredFile RecoveryEngine::describe(int id)
{
    // handles.at() requires a valid id; each caller checks the range or walks only existing
    // indexes.
    const Handle& handle = handles.at(id);
    IBFileManager* manager = handle.manager;
    RecoveredFile file;
    file.id = id;
    file.name = toQString(manager->GetShortFileName(handle.fileId));
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    // The text after the last dot, lower-cased: "IMG.JPG" gives "jpg", a name without a dot gives
    // an empty extension.
    file.extension = dot < 0 ? QString() : file.name.mid(dot + 1).toLower();
    file.category = categoryFor(file.extension);
    BString created;
    BString modified;
    // Only the modified time is kept, and only when the manager reports times; the created time is
    // discarded.
    if (manager->GetFileTime(handle.fileId, created, modified))
        file.modified = toQString(modified);
    file.bytes = manager->GetFileSize(handle.fileId);
    uint32_t attributes = 0;
    file.deleted = manager->syGetFileAttributes(handle.fileId, attributes) && (attributes & BFA_Deleted);

    // The files of one folder share its path: it is worked out once per folder.
    void* folder = nullptr;
    // Files are cached by parent record; a file without a parent gets its path worked out each
    // time and never cached.
    manager->GetParentID(handle.fileId, folder);
    auto cached = folderPaths.find(folder);
    if (!folder || cached == folderPaths.end()) {
        FolderPath entry;
        entry.shown = toQString(manager->GetShowPath(handle.fileId, true));
        // Backslashes become slashes and empty segments drop out, so a show path of
        // "\\DCIM\\\\100\\" becomes "DCIM/100".
        entry.shown.replace(QLatin1Char('\\'), QLatin1Char('/'));
        entry.path = entry.shown.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
        // A show path with no segments at all gets the translated text for a lost path.
        if (entry.path.isEmpty())
            entry.path = text("丢失路径");
        if (!folder)
            return withPath(std::move(file), entry);
        cached = folderPaths.insert(folder, entry);
    }
    return withPath(std::move(file), cached.value());
}

RecoveredFile RecoveryEngine::withPath(RecoveredFile file, const FolderPath& folder)
{
    // A show path that ends with the file's own name names the file, not its folder.
    const QString& shown = folder.shown;
    // With name "a.jpg", a show path "DCIM/a.jpg" gives the path "DCIM" and "/a.jpg" gives the
    // lost-path text; "a.jpg" alone or "DCIMa.jpg" has no slash before the name and keeps the
    // folder's path.
    const qsizetype tail = file.name.size() + 1;
    if (shown.size() >= tail && shown.endsWith(file.name) && shown.at(shown.size() - tail) == QLatin1Char('/')) {
        const QString path = shown.left(shown.size() - tail).split(QLatin1Char('/'), Qt::SkipEmptyParts).join(
            QLatin1Char('/'));
        file.path = path.isEmpty() ? text("丢失路径") : path;
    } else {
        file.path = folder.path;
    }
    return file;
}

void RecoveryEngine::configureFileTypes()
{
    // Every type name of the tables, read once. A read that gives nothing (the
    // tables missing or unreadable) is not kept, so a later scan reads again
    // instead of carving only with the built-in carvers for good.
    static QStringList catalog;
    // The catalog is static, shared by every scan in the process, and read again whenever it is
    // still empty.
    if (catalog.isEmpty()) {
        // An empty selection makes the engine read its whole table again.
        BList<BString> none;
        // The empty selection goes in first so that the name list read next is the whole table.
        BCRecovery::SetScanFileType(&none);
        BList<BString> names;
        BCRecovery::GetFeatureExName(&names);
        for (auto* node = names.Head(); node; node = node->next)
            catalog.append(toQString(node->value));
        if (!catalog.isEmpty()) {
            // The built-in JPEG and bitmap carvers are enabled under these names.
            catalog << QStringLiteral("JPG") << QStringLiteral("BMP");
            catalog.removeDuplicates();
        }
    }
    QStringList types = catalog;
    // Without a table only the two built-in carvers are offered.
    if (types.isEmpty())
        types << QStringLiteral("JPG") << QStringLiteral("BMP");
    BList<BString> chosen;
    for (const QString& name : std::as_const(types)) {
        // Each type name is mapped to its category, and only the types of the chosen categories go
        // to the engine.
        if (categories.contains(categoryFor(name)))
            chosen.Add(toBString(name));
    }
    BCRecovery::SetScanFileType(&chosen);
}

IBScan* RecoveryEngine::createScanObject(IBDevice* target, BScanType type)
{
    // The file system is left for the engine to find; this object gets the engine's callbacks.
    return BCRecovery::CreateScanObject(target, this, type, BFS_Unknown);
}

void RecoveryEngine::captureResumeState(bool incomplete)
{
    resumeState.clear();
    // State is kept only for an incomplete scan that still has a device and a scanner; otherwise
    // it stays empty and the signal says no resume is available.
    if (incomplete && device && scanObject) {
        bool raw = false;
        quint64 offset = 0;
        if (BCDeep* deep = carvingOnlyScan(scanObject)) {
            raw = true;
            // Only a carving-only scan has a raw offset to restart from; every other scan resumes
            // by rebuilding from the start.
            offset = deep->m_RestartOffset;
        }
        resumeState.insert(QStringLiteral("version"), 1);
        resumeState.insert(QStringLiteral("kind"), raw ? QStringLiteral("raw") : QStringLiteral("rebuild"));
        // The offset goes out as a decimal string, which resumable() requires; a rebuild state
        // always stores 0.
        resumeState.insert(QStringLiteral("offset"), QString::number(raw ? offset : 0));
        resumeState.insert(QStringLiteral("description"),
                           raw ? text("从安全检查点继续；重读未完成文件所在扫描块，已有结果去重合并。")
                               : text("此扫描器需要从头重建目录/解析阶段，已有结果保留并去重合并；不是扇区级断点续扫。"));
    }
    emit resumeStateChanged(!resumeState.isEmpty(), resumeState.value(QStringLiteral("description")).toString());
}

void RecoveryEngine::finishScan(bool ok)
{
    // The last batch of found files goes out before the refresh pass, so that it comes first.
    flush();
    // Folders found late may have moved whole branches: every path is worked out again.
    folderPaths.clear();
    // Every kept file again, with what the end of the scan knows of it (a
    // folder placed late, a merged record).
    FileBatch batch;
    // Every kept file is described again in id order and sent as refreshed batches of kBatchFiles;
    // an abort ends the pass early.
    for (int id = 0; id < handles.size() && !aborting.load(); ++id) {
        batch.append(describe(id));
        if (batch.size() == kBatchFiles) {
            publish(batch, true);
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        publish(batch, true);
    const bool stopped = stopRequested.load();
    // Without its signature table a carving scan finds nothing: that is said
    // as such, not passed off as a scan that was merely incomplete.
    auto* deep = dynamic_cast<BCDeep*>(scanObject);
    // Missing tables are reported only for a deep scan that was not stopped.
    const bool noTables = !stopped && deep && deep->IsTablesMissing();
    // A resume point is kept for a stopped or failed scan, but not when missing tables were the
    // reason.
    captureResumeState(!noTables && (stopped || !ok));
    // Stop takes precedence over missing tables, which take precedence over success; anything else
    // is an incomplete scan.
    const QString message = stopped    ? text("扫描已停止，可恢复已发现的文件")
                            : noTables ? text("无法读取文件特征表（Data/Feature.txt），无法按文件特征扫描。")
                            : ok       ? text("扫描完成")
                                       : text("扫描未能完整完成；已发现的文件仍可尝试恢复");
    emit scanFinished(ok, stopped, message);
}

// ------------------------------------------------------------ the engine's callback

void RecoveryEngine::Callback(IBDevice*, BCallbackType type, void* data)
{
    // Every callback first passes through checkpoint(), which is where pausing, previews and
    // thumbnails are handled while the engine scans.
    checkpoint();
    if (!data)
        return;
    if (type == BCT_FileAdded) {
        // A record already taken keeps its first id; reporting it again adds nothing.
        if (seenFiles.contains(data))
            return;
        void* owner = nullptr;
        if (BCDeviceEnum::GetFileManagerFromFileID(data, &owner) && owner) {
            IBFileManager* manager = static_cast<BFileManager*>(owner);
            uint32_t attributes = 0;
            manager->syGetFileAttributes(data, attributes);
            // Folders never become handles; only files are offered.
            if (!(attributes & BFA_Directory)) {
                const QString name = toQString(manager->GetShortFileName(data));
                const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
                const QString category = categoryFor(dot < 0 ? QString() : name.mid(dot + 1));
                // A file is kept only when its category is one this build handles and one the user
                // chose.
                if (fileCategories().contains(category) && categories.contains(category)) {
                    seenFiles.insert(data);
                    // Appended before describe() runs, so its id is the handle's index,
                    // handles.size() - 1.
                    handles.append(Handle{data, manager});
                    pendingBatch.append(describe(int(handles.size() - 1)));
                }
            }
        }
        // Also for a record that was not kept: a waiting batch goes out on time.
        if (pendingBatch.size() >= kBatchFiles || batchTimer.elapsed() > kBatchMs) {
            if (!pendingBatch.isEmpty()) {
                publish(pendingBatch, false);
                pendingBatch.clear();
            }
            batchTimer.restart();
        }
    } else if (type == BCT_Progress) {
        // At most one progress signal per kProgressMs; the others are dropped.
        if (progressTimer.elapsed() <= kProgressMs)
            return;
        const auto* record = static_cast<const BCProgress*>(data);
        // The phase texts are only marked for translation here and translated by text() when the
        // signal is built.
        const char* phase = record->phase == BCPH_OrganisingFolders ? QT_TRANSLATE_NOOP("Recovery", "正在整理目录")
                            : record->phase == BCPH_CountingFiles   ? QT_TRANSLATE_NOOP("Recovery", "正在统计文件")
                                                                    : QT_TRANSLATE_NOOP("Recovery", "正在扫描");
        // A record with a total of zero reports zero progress rather than dividing by it.
        const double fraction = record->total == 0 ? 0.0 : double(record->done) / double(record->total);
        // The byte count is passed only in the scanning phase; other phases report zero.
        emit progress(fraction, text(phase), record->phase == BCPH_Scanning ? record->done : 0);
        progressTimer.restart();
        // Each progress signal also sends the pending files, so results appear while records
        // arrive slowly.
        flush();
    }
}

bool RecoveryEngine::IsStop()
{
    // The engine's stop poll is another chance to serve reads and to hold a paused scan.
    checkpoint();
    return stopRequested.load();
}

bool RecoveryEngine::IsPause()
{
    // Pausing happens inside checkpoint(), where previews are still served.
    return false;
}

bool RecoveryEngine::Filter(void*)
{
    return false;
}

// ------------------------------------------------------------ slots

void RecoveryEngine::enumerate()
{
    // Refreshes the engine's list of local devices before reading it.
    IBDeviceEnum* enumerator = BCDeviceEnum::GetInstance();
    BList<IBDevice*>* list = nullptr;
    enumerator->EnumLocalDevice();
    enumerator->GetDeivceList(&list);
    QVariantList rows;
    for (auto* node = list ? list->Head() : nullptr; node; node = node->next) {
        IBDevice* entry = node->value;
        // Image devices added for earlier scans are not sources to offer again.
        if (!entry || BIsImageType(entry->GetType()))
            continue;
        QVariantMap row;
        row.insert(QStringLiteral("name"), toQString(entry->GetShowName()));
        row.insert(QStringLiteral("source"), toQString(entry->GetName()));
        row.insert(QStringLiteral("size"), formatBytes(entry->GetSize()));
        row.insert(QStringLiteral("filesystem"), toQString(entry->GetFileSystemName(BFS_Unknown)));
        row.insert(QStringLiteral("image"), false);
        rows.append(row);
    }
    // Adds rows for disks and volumes the engine could not open for lack of rights.
    rows.append(unreadableDeviceRows(rows));
    // The partition list is kept for openSource() and openCandidate(), which look partitions up by
    // key; partitions the engine did not list get rows of their own.
    partitions = PartitionCatalog::enumerate();
    rows.append(PartitionCatalog::missingRows(partitions, rows));
    // Adds disk usage to the rows before they go to the interface.
    DiskUsage::annotate(rows, DiskUsage::snapshot());
    emit devicesReady(rows);
}

bool RecoveryEngine::openSource(const QString& text, bool image)
{
    IBDeviceEnum* enumerator = BCDeviceEnum::GetInstance();
    // An image is added to the engine's device list; reset() later removes and releases it, since
    // deviceFromImage is set.
    if (image) {
        BFile file(toBString(text), false);
        device = enumerator->AddDevice(&file, BDT_VolumeImage, true);
        return device != nullptr;
    }
    // Partition keys name entries of the list kept by the last enumerate(), and nothing else.
    if (text.startsWith(QLatin1String("partition:"))) {
        for (const PartitionSource& entry : std::as_const(partitions)) {
            if (entry.key() != text)
                continue;
            // Only the first entry with the key counts: a later one is no
            // fallback for a partition that has changed since it was listed.
            if (!PartitionCatalog::isCurrent(entry))
                return false;
            QString failure;
            BCDevice* partition = openPartition(entry, failure);
            if (!partition)
                return false;
            partition->SetShowName(toBString(entry.name));
            device = partition;
            // A partition opened here is this engine's own, and reset() releases it.
            ownsDevice = true;
            return true;
        }
        return false;
    }
    BList<IBDevice*>* list = nullptr;
    enumerator->GetDeivceList(&list);
    const BString name = toBString(text);
    // Engine devices are matched by exact name and stay the engine's; reset() only clears their
    // found files.
    for (auto* node = list ? list->Head() : nullptr; node; node = node->next) {
        if (node->value && node->value->GetName().Cmp(name) == 0) {
            device = node->value;
            return true;
        }
    }
    return false;
}

void RecoveryEngine::scan(const QString& sourceText, bool image, int scanMode, const QStringList& chosen)
{
    // busy goes back to its earlier value on every return, including the early refusals.
    const bool wasBusy = busy;
    busy = true;
    const auto restoreBusy = qScopeGuard([this, wasBusy] { busy = wasBusy; });

    // Everything from the previous source goes first; ids handed out before no longer name files.
    reset();
    deviceFromImage = image;
    source = sourceText;
    sourceIsImage = image;
    // The layout of a disk source is recorded now, and recover() refuses to copy if it differs
    // later.
    sourceFingerprint = image ? QString() : FileAccess::sourceStorageFingerprint(sourceText);

    categories.clear();
    // Unsupported and repeated categories are dropped; an empty result ends the scan before any
    // device is opened.
    for (const QString& category : chosen) {
        if (fileCategories().contains(category) && !categories.contains(category))
            categories.append(category);
    }
    if (categories.isEmpty()) {
        emit scanFinished(false, false, text("请选择照片、音频或视频类型。"));
        return;
    }
    mode = scanMode;
    // Stored with the scan so that a raw resume can check that the feature tables are still the
    // same.
    configurationFingerprint = scanConfigurationFingerprint();

    if (!openSource(sourceText, image)) {
        emit scanFinished(false, false,
                          text("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"));
        return;
    }
    // The file types are set before the scanner is created, so that it carves only the chosen
    // categories.
    configureFileTypes();
    scanObject = createScanObject(device, scanTypeOf(mode));
    if (!scanObject) {
        emit scanFinished(false, false, text("当前文件系统不支持此扫描方式，请选择智能诊断。"));
        return;
    }
    emit progress(0.0, text("正在扫描"), 0);
    // The scan runs on this thread until the engine returns; its result decides the finishing
    // message.
    finishScan(scanObject->Scan());
}

void RecoveryEngine::resumeScan()
{
    // Refused while another scan runs, without a device or without a resume point; the results
    // found so far are kept.
    if (busy || !device || resumeState.isEmpty()) {
        emit scanFinished(false, true, text("当前状态不能继续扫描，已有结果保留。"));
        return;
    }
    busy = true;
    // busy is cleared on every return.
    const auto clearBusy = qScopeGuard([this] { busy = false; });

    bool numeric = false;
    // A missing or non-numeric offset counts as 0.
    quint64 offset = resumeState.value(QStringLiteral("offset")).toString().toULongLong(&numeric, 10);
    if (!numeric)
        offset = 0;
    const bool raw = resumeState.value(QStringLiteral("kind")).toString() == QLatin1String("raw");
    // Skipping the region already scanned is only sound with the same feature tables, so a raw
    // resume needs a recorded fingerprint equal to the current one.
    if (raw && (configurationFingerprint.isEmpty() || configurationFingerprint != scanConfigurationFingerprint())) {
        emit scanFinished(false, true,
                          text("扫描特征配置已变化，无法安全跳过之前的扫描区域。已有结果保留，请恢复原配置后续扫，"
                               "或重新完整扫描。"));
        return;
    }

    // The old scanner goes before the device is switched to merging and the carve numbering is
    // moved above the largest existing id.
    if (scanObject) {
        scanObject->Release();
        scanObject = nullptr;
    }
    // Records found again merge into the ones already there instead of
    // appearing twice.
    if (auto* engineDevice = dynamic_cast<BCDevice*>(device))
        engineDevice->EnableResumeMerge();
    // Newly carved files go on with the numbering of the ones already found.
    BCDeep::m_FileIndex = largestFileIndex(device);

    // The types are set again for the new scanner, since the shared catalog may have been read
    // again meanwhile.
    configureFileTypes();
    scanObject = createScanObject(device, scanTypeOf(mode));
    if (!scanObject) {
        emit scanFinished(false, true, text("无法创建续扫解析器，已有结果保留。"));
        return;
    }
    if (raw) {
        // The new scanner must be carving-only as well, or a raw offset would be applied to a scan
        // that cannot restart there.
        BCDeep* deep = carvingOnlyScan(scanObject);
        if (!deep) {
            emit scanFinished(false, true, text("续扫解析器与状态不一致，已有结果保留。"));
            return;
        }
        // A device that reports no sector size is taken as having 512-byte sectors.
        const uint32_t sectorSize = device->GetSectorSize() ? device->GetSectorSize() : 512;
        deep->m_RestartOffset = offset;
        // The offset in sectors: 128 MiB with 512-byte sectors gives 262144.
        deep->m_Part = offset / sectorSize;
        const quint64 size = device->GetSize();
        // Progress starts at the checkpoint's share of the device, e.g. 0.125 for 128 MiB of 1
        // GiB.
        emit progress(size ? double(offset) / double(size) : 0.0, text("正在从检查点继续扫描"), offset);
    } else {
        emit progress(0.0, text("正在重建解析阶段并合并结果"), offset);
    }
    finishScan(scanObject->Scan());
}

// Clears the resume state and tells the controller, drops the thumbnail read and the scanner,
// empties every file list and cache, and lets go of the device.
void RecoveryEngine::reset()
{
    resumeState.clear();
    emit resumeStateChanged(false, QString());
    thumbnailId = -1;
    thumbnailData.clear();
    pendingThumbnail.exchange(-1);
    if (scanObject) {
        scanObject->Release();
        scanObject = nullptr;
    }
    handles.clear();
    seenFiles.clear();
    pendingBatch.clear();
    folderPaths.clear();
    if (device) {
        // An image device is taken out of the engine's list and released, an owned device only
        // released, and an engine device kept with its found files cleared.
        if (deviceFromImage) {
            BCDeviceEnum::GetInstance()->MoveDevice(device);
            device->Release();
        } else if (ownsDevice) {
            device->Release();
        } else {
            // The device stays in the engine's list; only its found files go.
            device->ClearFile();
        }
        device = nullptr;
    }
    ownsDevice = false;
}

// ------------------------------------------------------------ reads, recovery, scan states

quint64 previewByteLimit(const QString& kind)
{
    // Audio and video up to 256 MiB, PDF and images 64 MiB, office files 32 MiB, text and RTF 2
    // MiB, and any other kind 64 KiB.
    if (kind == QLatin1String("audio") || kind == QLatin1String("video"))
        return 256 * kMiB;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("image"))
        return 64 * kMiB;
    if (kind == QLatin1String("office"))
        return 32 * kMiB;
    if (kind == QLatin1String("text") || kind == QLatin1String("rtf"))
        return 2 * kMiB;
    return 64 * 1024;
}

// Reads `length` bytes of a kept file at `offset` into `out`; false for an invalid id, an unchosen
// category, a range outside the file or a failed engine read, with `out` left as it was.
bool RecoveryEngine::readBytes(int id, quint64 offset, quint64 length, QByteArray& out)
{
    if (id < 0 || id >= handles.size() || length > kMaxReadBytes)
        return false;
    const Handle& handle = handles.at(id);
    IBFileManager* manager = handle.manager;
    const QString name = toQString(manager->GetShortFileName(handle.fileId));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString category = categoryFor(dot < 0 ? QString() : name.mid(dot + 1));
    // Reads serve only the supported categories the user chose.
    if (!fileCategories().contains(category) || !categories.contains(category))
        return false;
    IBDevice* fileDevice = manager->GetDevice();
    if (!fileDevice)
        return false;
    const quint64 size = manager->GetFileSize(handle.fileId);
    // Written with subtractions so that nothing overflows: the offset must lie within the file,
    // `length` must fit in what remains, and the file must not be larger than its device.
    if (size < offset || fileDevice->GetSize() < size || size - offset < length)
        return false;
    // Cluster size first, then sector size, then 512.
    quint64 unit = fileDevice->GetClusterSize();
    if (unit == 0)
        unit = fileDevice->GetSectorSize();
    if (unit == 0)
        unit = 512;
    if (unit > kMaxReadUnit)
        return false;
    // The engine reads whole clusters: the request is widened to them and cut back after.
    const quint64 head = offset % unit;
    const quint64 start = offset - head;
    const quint64 span = (head + length + unit - 1) / unit * unit;
    QByteArray buffer(qsizetype(span), Qt::Uninitialized);
    if (span > 0) {
        // Bytes the run list does not reach are left as they are: zeros, never old heap contents.
        std::memset(buffer.data(), 0, size_t(span));
        // The span is at most about 48 MiB, so the 32-bit length is exact.
        if (!manager->ReadFile(handle.fileId, start, reinterpret_cast<uint8_t*>(buffer.data()), uint32_t(span)))
            return false;
    }
    if (head > 0)
        buffer.remove(0, qsizetype(head));
    // Since the span covers head plus length, the result is always exactly `length` bytes.
    buffer.truncate(qsizetype(length));
    out = std::move(buffer);
    return true;
}

// Reads a whole file for preview and answers with previewReady; a read superseded by a newer
// ticket or ended by shutdown returns without a signal.
void RecoveryEngine::preview(int id, uint ticket)
{
    // A refusal is an empty answer that carries the message.
    const auto refuse = [&](const QString& message) {
        emit previewReady(id, ticket, QByteArray(), QString(), message);
    };
    if (id < 0 || id >= handles.size()) {
        refuse(text("扫描文件句柄已失效，请重新扫描。"));
        return;
    }
    const RecoveredFile file = describe(id);
    if (!fileCategories().contains(file.category) || !categories.contains(file.category)) {
        refuse(text("仅支持照片、音频和视频文件的预览。"));
        return;
    }
    const QString kind = previewKind(file.extension);
    const quint64 limit = previewByteLimit(kind);
    if (file.bytes == 0) {
        refuse(text("文件为空，无法预览。"));
        return;
    }
    // Text and binary files are cut at the limit; every other kind over its limit is refused.
    const bool cut = kind == QLatin1String("text") || kind == QLatin1String("binary");
    if (file.bytes > limit && !cut) {
        refuse(text("此文件超过 ") + formatBytes(limit) +
               text(" 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。"));
        return;
    }
    const quint64 total = std::min(file.bytes, limit);
    QByteArray data;
    data.reserve(qsizetype(total));
    // A preview that began while the scan ran ends with a stop; one begun after it runs on.
    const bool stoppedBefore = stopRequested.load();
    for (quint64 offset = 0; offset < total;) {
        // Checked before each chunk: shutdown or a newer ticket ends the read silently, and ticket
        // 0 is never superseded.
        if (aborting.load() || (ticket != 0 && ticket != previewTicket.load()))
            return;
        if (!stoppedBefore && stopRequested.load()) {
            refuse(text("扫描已停止，本次预览读取已取消，可再次点击文件预览。"));
            return;
        }
        QByteArray chunk;
        // One chunk of at most 1 MiB per read, so the checks above run often.
        if (!readBytes(id, offset, std::min(total - offset, kReadChunk), chunk)) {
            refuse(text("读取预览失败，扫描源不可读或文件数据不完整。"));
            return;
        }
        // readBytes() returns the full chunk on success, so the offset advances by exactly what
        // was asked.
        offset += quint64(chunk.size());
        data.append(chunk);
    }
    emit previewReady(id, ticket, data, file.extension, QString());
}

// The idle-worker route for a preview: a pending request is taken and served here when no scan
// callback will pick it up.
void RecoveryEngine::processPreview()
{
    const qint64 request = pendingPreview.exchange(-1);
    if (request >= 0)
        preview(int(quint32(quint64(request))), uint(quint64(request) >> 32));
}

// Reads a thumbnail one chunk per call, keeping the partial data between calls, and answers with
// thumbnailReady when done or refused.
void RecoveryEngine::processThumbnail()
{
    // A read whose ticket was superseded, or any read during shutdown, is thrown away.
    if (thumbnailReadTicket != thumbnailTicket.load() || aborting.load()) {
        thumbnailId = -1;
        thumbnailData.clear();
    }
    if (aborting.load())
        return;
    // A new request replaces any read still in progress.
    const qint64 request = pendingThumbnail.exchange(-1);
    if (request >= 0) {
        const int id = int(quint32(quint64(request)));
        const uint ticket = uint(quint64(request) >> 32);
        thumbnailId = id;
        thumbnailReadTicket = ticket;
        thumbnailData.clear();
        // A request already superseded when taken is dropped without a signal.
        if (ticket != thumbnailTicket.load()) {
            thumbnailId = -1;
            return;
        }
        if (id < 0 || id >= handles.size()) {
            thumbnailId = -1;
            emit thumbnailReady(id, ticket, QByteArray(), QString(), text("文件句柄已失效"));
            return;
        }
        const RecoveredFile file = describe(id);
        const QString kind = previewKind(file.extension);
        const quint64 limit = previewByteLimit(kind);
        thumbnailExtension = file.extension;
        // Empty files, audio and binary files, and files over the kind's limit are refused, except
        // text and RTF, which are cut at the limit.
        const bool cut = kind == QLatin1String("text") || kind == QLatin1String("rtf");
        if (file.bytes == 0 || kind == QLatin1String("audio") || kind == QLatin1String("binary") ||
            (file.bytes > limit && !cut)) {
            thumbnailId = -1;
            emit thumbnailReady(id, ticket, QByteArray(), QString(), text("文件超出缩略图范围或大小限制"));
            return;
        }
        // How many bytes the thumbnail needs: the whole file, or the limit for a cut text.
        thumbnailTarget = std::min(file.bytes, limit);
    }
    if (thumbnailId < 0)
        return;

    const quint64 collected = quint64(thumbnailData.size());
    const int id = thumbnailId;
    QByteArray chunk;
    // Continues from what was collected, one chunk per call.
    if (!readBytes(id, collected, std::min(thumbnailTarget - collected, kReadChunk), chunk)) {
        thumbnailId = -1;
        thumbnailData.clear();
        emit thumbnailReady(id, thumbnailReadTicket, QByteArray(), QString(), text("无法读取缩略图数据"));
        return;
    }
    thumbnailData.append(chunk);
    if (quint64(thumbnailData.size()) >= thumbnailTarget) {
        QByteArray data;
        // Swapping hands the data out and leaves the buffer empty for the next read.
        data.swap(thumbnailData);
        thumbnailId = -1;
        emit thumbnailReady(id, thumbnailReadTicket, data, thumbnailExtension, QString());
    } else if (!busy) {
        QMetaObject::invokeMethod(this, "processThumbnail", Qt::QueuedConnection);
    }
}

// Copies one file below `root` and says whether it was written, skipped or failed; `handedOver`
// ends false when the folders or the file could not be given to the user.
RecoveryEngine::CopyOutcome RecoveryEngine::recoverOne(int id, const RecoveredFile& file, const QString& root,
                                                       bool preserve, bool skipExisting, bool& handedOver)
{
    QString folder = root;
    // With `preserve`, the file's scanned folder path, made safe, is recreated below the job
    // folder.
    const QString relative = preserve ? FileAccess::safeRelativePath(file.path) : QString();
    if (!relative.isEmpty())
        folder += QLatin1Char('/') + relative;
    const platform::MadeFolders made = platform::makeUserFolders(localPath(folder));
    handedOver = made.handedOver;
    if (!made.made)
        return CopyOutcome::Failed;
    // The folder is resolved through links and must still lie inside the job folder; one that
    // leads outside it fails the copy.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!FileAccess::isWithin(root, canonicalFolder))
        return CopyOutcome::Failed;

    const QString safe = FileAccess::safeName(file.name);
    QString target = canonicalFolder + QLatin1Char('/') + safe;
    const QFileInfo existing(target);
    // A dangling symbolic link also counts as an existing name.
    if (existing.exists() || existing.isSymLink()) {
        if (skipExisting)
            return CopyOutcome::Skipped;
        // Without `skipExisting` the copy takes a numbered free name, and fails when none is
        // found.
        const QString numbered = FileAccess::numberedName(canonicalFolder, safe);
        if (numbered.isEmpty())
            return CopyOutcome::Failed;
        target = canonicalFolder + QLatin1Char('/') + numbered;
    }

    // Nothing appears under the target's name before the last byte is in and
    // the copy is committed: a stop, a short read or a full disk leaves no
    // partial file behind.
    QSaveFile out(target);
    // No direct-write fallback: the target name appears only at commit, or opening fails.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return CopyOutcome::Failed;
    for (quint64 offset = 0; offset < file.bytes;) {
        if (stopRequested.load()) {
            out.cancelWriting();
            return CopyOutcome::Failed;
        }
        const quint64 chunk = std::min(file.bytes - offset, kRecoveryChunk);
        QByteArray data;
        // A short or failed read or a short write discards the copy.
        if (!readBytes(id, offset, chunk, data) || quint64(data.size()) != chunk ||
            out.write(data) != qint64(data.size())) {
            out.cancelWriting();
            return CopyOutcome::Failed;
        }
        offset += chunk;
    }
    if (stopRequested.load()) {
        out.cancelWriting();
        return CopyOutcome::Failed;
    }
    // The user's before it appears under its name.
    handedOver = platform::handOverDescriptor(out.handle()) && handedOver;
    // The handover is attempted before commit so the file is the user's once it appears;
    // `handedOver` stays true only if both the folders and the file were handed over.
    return out.commit() ? CopyOutcome::Written : CopyOutcome::Failed;
}

// Copies the chosen files into a new job folder under `destination` and reports recoveryProgress
// and recoveryFinished.
void RecoveryEngine::recover(const QList<int>& requested, const QString& destination, bool preserve, bool skipExisting,
                             const QString& destinationToken)
{
    // Ascending and each id once, whatever order the selection came in: the
    // copy order and the " (N)" numbers of equal names are the same every time.
    QList<int> ids = requested;
    // Sorted and de-duplicated, so {7, 3, 7} becomes {3, 7} and total counts 2.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const int total = int(ids.size());

    // Checked again here: the disks may have changed since the user agreed.
    const RecoveryDestinationCheck check = FileAccess::recoveryDestinationCheck(source, sourceIsImage, destination, 0);
    // The destination check runs again here, against the current disks.
    QString error = check.error;
    // For a disk source the layout must still match the one recorded when the scan began; an empty
    // record refuses as well.
    if (!sourceIsImage &&
        (sourceFingerprint.isEmpty() || sourceFingerprint != FileAccess::sourceStorageFingerprint(source)))
        error = text("扫描源的磁盘布局已变化，请重新扫描后再恢复。");
    if (error.isEmpty()) {
        // A check without a message needs no token, or the same token; a check with a message
        // needs the non-empty token of that same check, so the user must have confirmed it.
        const bool tokenHolds = check.message.isEmpty()
                                    ? destinationToken.isEmpty() || destinationToken == check.token
                                    : !destinationToken.isEmpty() && destinationToken == check.token;
        if (!tokenHolds)
            error = text("保存位置的磁盘信息已变化或尚未确认，请重新选择并确认保存位置。");
    }
    if (!error.isEmpty()) {
        // A refused job counts every requested file as failed.
        emit recoveryFinished(0, total, 0, QStringList{error});
        return;
    }

    // A fixed prefix, the time to the second and eight characters of a random UUID, so that jobs
    // started in the same second still get different folders.
    const QString jobName = QStringLiteral("Tarkel Orlenvue ") +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                            QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir destinationFolder(destination);
    // mkdir fails for an existing name, and then the job stops before copying.
    const QString root = destinationFolder.mkdir(jobName)
                             ? QFileInfo(destinationFolder.filePath(jobName)).canonicalFilePath()
                             : QString();
    if (root.isEmpty()) {
        emit recoveryFinished(0, total, 0, QStringList{text("无法创建恢复目录")});
        return;
    }

    int success = 0;
    int failed = 0;
    quint64 bytes = 0;
    QStringList errors;
    // The job folder is handed to the user first; a failure is noted but does not stop the copy.
    if (!platform::handOver(localPath(root)))
        errors.append(ownershipLine(jobName));
    for (const int id : std::as_const(ids)) {
        // On stop every file not written counts as failed, including those that failed before: 10
        // files with 3 written and 2 failed end as 3 and 7.
        if (stopRequested.load()) {
            failed = total - success;
            errors.append(text("任务已取消；未完成的临时文件已丢弃"));
            break;
        }
        // An invalid id counts as failed without an error line.
        if (id < 0 || id >= handles.size()) {
            ++failed;
            continue;
        }
        const RecoveredFile file = describe(id);
        if (!fileCategories().contains(file.category) || !categories.contains(file.category)) {
            ++failed;
            errors.append(file.name + text("：不在照片、音频和视频恢复范围内"));
            continue;
        }
        bool handedOver = true;
        switch (recoverOne(id, file, root, preserve, skipExisting, handedOver)) {
        case CopyOutcome::Skipped:
            // A skipped name counts as failed and always gets its own line.
            ++failed;
            errors.append(file.name + text("：已跳过同名文件"));
            continue;
        case CopyOutcome::Written:
            ++success;
            bytes += file.bytes;
            if (!handedOver)
                errors.append(ownershipLine(file.name));
            break;
        case CopyOutcome::Failed:
            ++failed;
            // Read and write failures get lines only while the error list is below the cap.
            if (errors.size() < kMaxReadWriteLines)
                errors.append(file.name + text("：读取或写入失败（可能数据损坏 / 空间不足）"));
            break;
        }
        // Progress is reported only after a written or failed copy; invalid ids, unchosen
        // categories and skipped names go on without it.
        emit recoveryProgress(success + failed, total);
    }
    emit recoveryFinished(success, failed, bytes, errors);
}

// ------------------------------------------------------------ scan-state files

void RecoveryEngine::saveScanState(const QString& path, const QString&, bool, const QVariantMap& callerMetadata,
                                   bool riskConfirmed)
{
    // Saves the scan as a metadata header plus the engine's serialized state, committing the file
    // only when all of it is written; the result comes back as scanStateFinished.
    const auto fail = [this](const QString& message) { emit scanStateFinished(false, message); };
    // The backend's own source, not the arguments: a save repeated after the
    // user's confirmation may pass an empty source.
    const bool image = sourceIsImage;
    // The caller's metadata is kept and these fields overwrite its values.
    QVariantMap metadata = callerMetadata;
    metadata.insert(QStringLiteral("image"), image);
    metadata.insert(QStringLiteral("categories"), categories);
    metadata.insert(QStringLiteral("resume"), resumeState);
    metadata.insert(QStringLiteral("mode"), mode);
    metadata.insert(QStringLiteral("configuration"), configurationFingerprint);
    // An image is recorded by absolute path so that an automatic load can find it again.
    metadata.insert(QStringLiteral("source"), image ? QFileInfo(source).absoluteFilePath() : source);
    // The shown name is the device's show name, or else the image's file name or the source text.
    QString shownName = device ? toQString(device->GetShowName()).trimmed() : QString();
    if (shownName.isEmpty())
        shownName = image ? QFileInfo(source).fileName() : source;
    metadata.insert(QStringLiteral("sourceName"), shownName);
    // The kind lets an automatic load pick which listed devices to try.
    const QString kind = image                                          ? QStringLiteral("image")
                         : source.startsWith(QLatin1String("partition:")) ? QStringLiteral("partition")
                         : PartitionCatalog::sourceDisk(source) >= 0       ? QStringLiteral("physical")
                                                                          : QStringLiteral("volume");
    metadata.insert(QStringLiteral("sourceKind"), kind);
    // Empty unless a listed partition matches the source below.
    metadata.insert(QStringLiteral("sourcePartition"), QVariantMap());

    // The metadata is built before this check, but nothing is written while a scan runs or without
    // a device.
    if (busy || !device) {
        fail(text("当前没有可保存的稳定扫描状态，请先完成或停止扫描。"));
        return;
    }
    if (!image) {
        // What finds the partition again when its letter or number has changed.
        const QList<PartitionSource> listed = PartitionCatalog::enumerate();
        // A partition matches by key, by one of its volume paths, or by a volume path with the
        // device prefix added, compared case-insensitively.
        for (const PartitionSource& entry : listed) {
            bool matches = entry.key() == source;
            for (const QString& volume : entry.volumePaths) {
                matches = matches || source.compare(volume, Qt::CaseInsensitive) == 0 ||
                          source.compare(QLatin1String("\\\\.\\") + volume, Qt::CaseInsensitive) == 0;
            }
            if (!matches)
                continue;
            QVariantMap identity;
            identity.insert(QStringLiteral("identity"), entry.identity);
            // Offset and length are stored as strings, like the resume offset, so that large
            // values survive JSON.
            identity.insert(QStringLiteral("offset"), QString::number(entry.offset));
            identity.insert(QStringLiteral("length"), QString::number(entry.length));
            metadata.insert(QStringLiteral("sourcePartition"), identity);
            break;
        }
    }

    // A refusal ends the save; a risk only asks for confirmation.
    const auto [refusal, risk] = FileAccess::scanStateDestinationCheck(source, image, path);
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    if (!risk.isEmpty() && !riskConfirmed) {
        // Nothing is written; the path goes back with the signal so the save can be repeated with
        // the risk confirmed.
        emit scanStateConfirmationRequired(path, risk);
        return;
    }

    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(text("无法创建扫描状态文件：") + file.errorString());
        return;
    }
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(metadata)).toJson(QJsonDocument::Compact);
    // The encoded metadata must fit the file format's limit.
    if (json.size() > qsizetype(scanstate::kMaxMetadata)) {
        file.cancelWriting();
        fail(text("扫描状态描述超出限制。"));
        return;
    }
    ScanStateWriter writer(file);
    if (!writer.writeHeader(json)) {
        file.cancelWriting();
        fail(text("写入扫描状态头失败。"));
        return;
    }
    StateBlockFile& body = writer.body();
    // A live scanner saves its own state; without one the device saves its files.
    bool written = scanObject ? scanObject->Save(&body) : device->Save(&body);
    written = written && writer.finishBody();
    if (!written) {
        // The stream's own error comes first, then the engine's last error.
        QString reason = body.error();
        if (reason.isEmpty())
            reason = QString::fromUtf8(BCScanState::LastError());
        file.cancelWriting();
        fail(text("保存扫描状态失败：") + reason + text("\n已序列化元数据：") + formatBytes(body.Size()) +
             text("。原有文件未被覆盖。"));
        return;
    }
    // Shutdown during the save discards the file before it is committed.
    if (aborting.load()) {
        file.cancelWriting();
        fail(text("保存扫描状态已取消；原有文件未被覆盖。"));
        return;
    }
    // The body must leave room for the trailer within the format's total size.
    if (quint64(file.size()) > scanstate::kMaxFile - quint64(scanstate::kTrailerBytes)) {
        file.cancelWriting();
        fail(text("压缩状态文件实际超过 8 GB 上限；原有文件未被覆盖。"));
        return;
    }
    // The body length is written before the digest, and commit comes last, after the handover.
    if (!writer.writeBodyLength()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(text("写入状态长度失败：") + reason);
        return;
    }
    const bool handedOver = platform::handOverDescriptor(file.handle());
    if (!writer.writeDigest() || !file.commit()) {
        fail(text("保存扫描状态失败：") + file.errorString());
        return;
    }
    QString message = text("扫描状态已保存：\n") + path + text("\n状态文件：") +
                      formatBytes(quint64(QFileInfo(path).size())) + text("；压缩前元数据：") + formatBytes(body.Size()) +
                      text("。\n重新打开此文件将自动识别原始磁盘或镜像并进入扫描结果；请保持原扫描源连接。"
                           "此文件不是原始数据的备份。");
    if (!handedOver)
        message += QLatin1Char('\n') + ownershipLine(path);
    emit scanStateFinished(true, message);
}

// Opens a candidate source for a load as a device of its own, which the caller must release.
// Images are opened directly, partitions as in openSource(), and listed devices are cloned so that
// the engine's own device is left untouched. Null when nothing opens.
BCDevice* RecoveryEngine::openCandidate(const QString& name, bool image, QString& failure)
{
    if (image) {
        BFile file(toBString(name), false);
        BCDevice* opened = BCDevice::GetInstance(BDT_VolumeImage);
        if (!opened->Open(&file)) {
            opened->Release();
            return nullptr;
        }
        return opened;
    }
    if (name.startsWith(QLatin1String("partition:"))) {
        for (const PartitionSource& entry : std::as_const(partitions)) {
            if (entry.key() != name)
                continue;
            return PartitionCatalog::isCurrent(entry) ? openPartition(entry, failure) : nullptr;
        }
        return nullptr;
    }
    BList<IBDevice*>* list = nullptr;
    BCDeviceEnum::GetInstance()->GetDeivceList(&list);
    const BString wanted = toBString(name);
    for (auto* node = list ? list->Head() : nullptr; node; node = node->next) {
        if (!node->value || node->value->GetName().Cmp(wanted) != 0)
            continue;
        IBDevice* copy = node->value->Clone();
        auto* opened = dynamic_cast<BCDevice*>(copy);
        // A clone that is not an engine device is released and counts as not opened.
        if (!opened && copy)
            copy->Release();
        return opened;
    }
    return nullptr;
}

QStringList RecoveryEngine::automaticCandidates(const QVariantMap& metadata)
{
    // Devices and partitions are listed afresh, since a load may come long after the last
    // enumeration.
    IBDeviceEnum* enumerator = BCDeviceEnum::GetInstance();
    enumerator->EnumLocalDevice();
    partitions = PartitionCatalog::enumerate();

    QStringList candidates;
    const QVariantMap recorded = metadata.value(QStringLiteral("sourcePartition")).toMap();
    if (!recorded.isEmpty()) {
        // A recorded partition identity is matched against the current partitions, which finds it
        // even when its letter or number has changed.
        candidates = PartitionCatalog::matchingSnapshotSources(partitions, recorded);
    } else {
        const QString kind = metadata.value(QStringLiteral("sourceKind")).toString();
        BList<IBDevice*>* list = nullptr;
        enumerator->GetDeivceList(&list);
        for (auto* node = list ? list->Head() : nullptr; node; node = node->next) {
            if (!node->value || BIsImageType(node->value->GetType()))
                continue;
            const QString name = toQString(node->value->GetName());
            const bool disk = PartitionCatalog::sourceDisk(name) >= 0;
            // Without a recorded kind every listed disk and volume is tried; otherwise only those
            // of the recorded kind.
            if (kind.isEmpty() || (kind == QLatin1String("physical") && disk) ||
                (kind == QLatin1String("volume") && !disk))
                candidates.append(name);
        }
        if (kind.isEmpty() || kind == QLatin1String("partition")) {
            for (const PartitionSource& entry : std::as_const(partitions))
                candidates.append(entry.key());
        }
    }
    // A volume is not tried beside the partition that holds it.
    for (const PartitionSource& entry : std::as_const(partitions)) {
        if (!candidates.contains(entry.key()))
            continue;
        for (const QString& volume : entry.volumePaths) {
            candidates.removeAll(volume);
            candidates.removeAll(QLatin1String("\\\\.\\") + volume);
        }
    }
    return candidates;
}

// Feeds the files of a loaded state through Callback() as a scan would, so that filtering, ids and
// batches work the same way.
void RecoveryEngine::replayRestoredFiles()
{
    // The restored device and every device below it, breadth first.
    std::vector<IBDevice*> devices{device};
    for (size_t i = 0; i < devices.size(); ++i) {
        for (IBDevice* child = devices[i]->GetChild(); child; child = child->GetBrother())
            devices.push_back(child);
    }
    for (IBDevice* each : devices) {
        auto* engineDevice = dynamic_cast<BCDevice*>(each);
        BFileManager* manager = engineDevice ? engineDevice->GetFileManager() : nullptr;
        void* root = nullptr;
        if (!manager || !manager->GetRoot(root) || !root)
            continue;
        // Records in the order the scan reported them, so that the files get
        // the ids they had when the state was saved, and a focused file
        // recorded in the state names the same file again.
        const std::vector<void*> records =
            walkedByFolder(each) ? folderWalkOrder(manager, root) : recordNumberOrder(manager, root);
        if (aborting.load())
            return;
        for (void* id : records) {
            if (aborting.load())
                return;
            // Callback() also runs checkpoint(), so previews and stops are served during the
            // replay.
            Callback(each, BCT_FileAdded, id);
        }
    }
}

// Loads a scan-state file onto a matching source and replaces the current results only after the
// state has loaded. Every failure before that leaves the current results as they are.
void RecoveryEngine::loadScanState(const QString& path, const QString& sourceText, bool image, bool automatic)
{
    const auto fail = [this](const QString& message) { emit scanStateFinished(false, message); };
    // Refused while a scan runs.
    if (busy) {
        fail(text("请先完成或停止当前扫描。"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(text("扫描状态文件无法读取或大小无效。"));
        return;
    }
    ScanStateReader reader(file);
    QString error = reader.readHeader();
    // The whole file is checked before anything of it is believed: a damaged
    // description is reported as damage, and no device is opened for it.
    if (error.isEmpty())
        error = reader.verify(&aborting);
    // A verify interrupted by shutdown returns without a signal.
    if (reader.aborted())
        return;
    if (!error.isEmpty()) {
        fail(error);
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reader.metadata(), &parseError);
    QVariantMap metadata = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    // An automatic load takes the source type from the file itself.
    if (automatic)
        image = metadata.value(QStringLiteral("image")).toBool();
    const QStringList listed = metadata.value(QStringLiteral("categories")).toStringList();
    // The JSON must parse to an object, list categories and agree with the source type.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || listed.isEmpty() ||
        metadata.value(QStringLiteral("image")).toBool() != image) {
        fail(text("扫描状态描述无效，或与所选扫描源类型不一致。"));
        return;
    }
    // Any category outside this fixed list rejects the whole file.
    static const QStringList known{QStringLiteral("图片"), QStringLiteral("视频"), QStringLiteral("文档"),
                                   QStringLiteral("音频"), QStringLiteral("压缩包"), QStringLiteral("其他")};
    for (const QString& category : listed) {
        if (!known.contains(category)) {
            fail(text("扫描状态文件类型设置无效。"));
            return;
        }
    }
    // Only the supported categories of the file are kept, and the metadata is updated to them.
    QStringList chosen;
    for (const QString& category : listed) {
        if (fileCategories().contains(category) && !chosen.contains(category))
            chosen.append(category);
    }
    if (chosen.isEmpty()) {
        fail(text("此扫描状态不包含照片、音频或视频类型。当前结果已保留。"));
        return;
    }
    metadata.insert(QStringLiteral("categories"), chosen);

    QStringList candidates;
    if (!automatic) {
        // A manual load tries only the chosen source and does not check it against the state.
        candidates.append(sourceText);
    } else if (image) {
        QString imagePath = metadata.value(QStringLiteral("source")).toString();
        if (imagePath.isEmpty())
            imagePath = sourceText;
        // Without a recorded path and without a chosen image, there is nothing to open.
        if (imagePath.isEmpty()) {
            fail(text("此旧版状态文件未记录原始镜像位置。请选择一次原始镜像后加载，再另存新版；新版无需预先选择。"));
            return;
        }
        const QFileInfo info(imagePath);
        // The image must be an absolute local path, not one beginning with "//", and an existing
        // file.
        if (!QDir::isAbsolutePath(imagePath) ||
            QDir::fromNativeSeparators(imagePath).startsWith(QLatin1String("//")) || !info.isFile()) {
            fail(text("找不到状态文件记录的本地原始镜像，或路径不是普通本地文件：\n") + imagePath +
                 text("\n请连接原存储设备或将镜像放回原位置后重试。当前结果已保留。"));
            return;
        }
        candidates.append(imagePath);
    } else {
        candidates = automaticCandidates(metadata);
    }

    BCDevice* chosenDevice = nullptr;
    QString chosenName;
    QString mismatch;
    QString openFailure;
    // Releases the device chosen so far; used on every exit that abandons it.
    const auto releaseChosen = [&chosenDevice] {
        if (chosenDevice)
            chosenDevice->Release();
        chosenDevice = nullptr;
    };
    for (const QString& candidate : std::as_const(candidates)) {
        if (aborting.load()) {
            releaseChosen();
            return;
        }
        BCDevice* opened = openCandidate(candidate, image, openFailure);
        if (!opened)
            continue;
        if (!automatic) {
            // The manual candidate is taken as soon as it opens.
            chosenDevice = opened;
            chosenName = candidate;
            break;
        }
        // A fresh body stream for each candidate, since matching reads the stream.
        const std::unique_ptr<ScanStateBody> body = reader.openBody();
        if (!body) {
            opened->Release();
            releaseChosen();
            fail(text("无法读取扫描状态内容。"));
            return;
        }
        if (!BCScanState::MatchesSource(body->stream(), opened)) {
            mismatch = QString::fromUtf8(BCScanState::LastError());
            opened->Release();
            continue;
        }
        // A second matching source means a clone cannot be told apart, so the load fails rather
        // than guessing.
        if (chosenDevice) {
            opened->Release();
            releaseChosen();
            fail(text("有多个磁盘与状态文件的源校验相同，无法安全地唯一匹配。请断开重复克隆的设备后重试。当前结果已保留。"));
            return;
        }
        // Later candidates are still tried: a second match means the source
        // cannot be told apart from a clone.
        chosenDevice = opened;
        chosenName = candidate;
    }

    // The recorded shown name, else the recorded source, else a translated placeholder.
    QString shownName = metadata.value(QStringLiteral("sourceName")).toString().trimmed();
    if (shownName.isEmpty())
        shownName = metadata.value(QStringLiteral("source")).toString().trimmed();
    if (shownName.isEmpty())
        shownName = text("旧版状态未记录名称");
    if (!chosenDevice) {
        // A source mismatch is reported in preference to an open failure.
        fail(text("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：") + shownName +
             text("\n请确认原设备连接及管理员权限，不要重新扫描或格式化。\n") +
             (mismatch.isEmpty() ? openFailure : mismatch) + text("\n当前结果已保留。"));
        return;
    }
    // The chosen device is released at every exit; Load gives back a separate restored device.
    const auto releaseAtEnd = qScopeGuard(releaseChosen);

    BCDevice* restored = nullptr;
    QString streamError;
    if (const std::unique_ptr<ScanStateBody> body = reader.openBody()) {
        restored = BCScanState::Load(body->stream(), chosenDevice);
        // A restore whose stream does not finish cleanly is discarded.
        if (restored && !body->finish()) {
            restored->Release();
            restored = nullptr;
        }
        streamError = body->error();
    }
    if (!restored) {
        fail(text("无法加载扫描状态：") + QString::fromUtf8(BCScanState::LastError()) + streamError +
             text("。当前结果已保留。"));
        return;
    }

    // Only now are the old results dropped.
    reset();
    device = restored;
    deviceFromImage = false;
    // The restored device is this engine's own and is released by reset().
    ownsDevice = true;
    source = automatic ? chosenName : sourceText;
    sourceIsImage = image;
    // The disk layout is recorded for recover() as for a new scan.
    sourceFingerprint = image ? QString() : FileAccess::sourceStorageFingerprint(source);

    metadata.insert(QStringLiteral("source"), source);
    metadata.insert(QStringLiteral("image"), image);
    metadata.insert(QStringLiteral("sourceName"), shownName);
    categories = chosen;
    stopRequested.exchange(false);
    pauseRequested.exchange(false);
    mode = metadata.value(QStringLiteral("mode")).toInt();
    configurationFingerprint = metadata.value(QStringLiteral("configuration")).toString();

    resumeState = metadata.value(QStringLiteral("resume")).toMap();
    // A resume point is kept only when it fits the restored device's size and the recorded mode.
    if (!resumable(resumeState, mode, device->GetSize()))
        resumeState.clear();
    // The resume state and the metadata go out before the files, and the finishing message after
    // them, which the controller queues behind the batches before it.
    emit resumeStateChanged(!resumeState.isEmpty(), resumeState.value(QStringLiteral("description")).toString());
    emit scanStateLoaded(metadata);

    // The replay leaves a partial batch pending, which the flush sends before the finishing
    // message.
    replayRestoredFiles();
    flush();

    QString message = text("已加载扫描状态，可继续预览并选择文件恢复。未自动重新扫描磁盘。");
    if (!resumeState.isEmpty())
        message += text("\n可点击“继续扫描”：") + resumeState.value(QStringLiteral("description")).toString();
    emit scanStateFinished(true, message);
}

} // namespace recovery
