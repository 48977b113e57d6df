/*
 * Keeps a flat list model of folders, each carrying the count of found files below it. addPaths
 * turns per-path deltas into pending changes for every ancestor folder, and flush applies them
 * together at most 150 ms after the first unapplied change. Folders that gain files are appended
 * at the end of m_rows, and folders left without files are removed. FolderList sorts the rows by
 * path for display. m_counts holds entries only for folders that have rows.
 */
#include "backend/DirectoryModel.h"

#include "backend/RecoveredFile.h"

#include <algorithm>

namespace recovery {

DirectoryModel::DirectoryModel(QObject* parent) : QAbstractListModel(parent), m_flushTimer(this)
{
    m_flushTimer.setSingleShot(true);
    // The timer is single-shot and not restarted while active, so 150 ms is the longest delay
    // after the first unapplied change.
    m_flushTimer.setInterval(150);
    connect(&m_flushTimer, &QTimer::timeout, this, &DirectoryModel::flush);
}

void DirectoryModel::addPaths(const QHash<QString, int>& deltas)
{
    for (auto it = deltas.cbegin(); it != deltas.cend(); ++it) {
        const int delta = it.value();
        // A zero delta is skipped, so that it starts no flush.
        if (delta == 0)
            continue;
        // Every ancestor counts the files below it.
        for (const QString& folder : folderLevels(it.key()))
            m_pending[folder] += delta;
    }
    // A fixed deadline from the first unapplied change: a steady stream of
    // batches must not keep the tree from updating.
    if (!m_pending.isEmpty() && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void DirectoryModel::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;

    QStringList added;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        // Only folders with a positive pending change and no existing row become new rows.
        if (it.value() > 0 && !m_counts.contains(it.key()))
            added.append(it.key());
    }
    const int existing = int(m_rows.size());
    if (!added.isEmpty())
        beginInsertRows(QModelIndex(), existing, existing + int(added.size()) - 1);
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it.value() == 0)
            continue;
        const auto count = m_counts.find(it.key());
        // A folder without a row only gets an entry together with its row; a
        // stray decrease must not leave an entry that would keep the folder
        // from ever getting one.
        if (count != m_counts.end())
            *count += it.value();
        else if (it.value() > 0)
            m_counts.insert(it.key(), it.value());
    }
    if (!added.isEmpty()) {
        m_rows.append(added);
        endInsertRows();
    }

    // Bottom up over the rows that were there before, in runs of adjacent
    // rows, so that removals do not renumber the rows still to be walked.
    for (int row = existing - 1; row >= 0;) {
        int first = row;
        if (!hasFiles(m_rows.at(row))) {
            while (first > 0 && !hasFiles(m_rows.at(first - 1)))
                --first;
            beginRemoveRows(QModelIndex(), first, row);
            for (int gone = first; gone <= row; ++gone)
                m_counts.remove(m_rows.at(gone));
            m_rows.remove(first, row - first + 1);
            endRemoveRows();
        } else if (m_pending.value(m_rows.at(row)) != 0) {
            while (first > 0 && hasFiles(m_rows.at(first - 1)) && m_pending.value(m_rows.at(first - 1)) != 0)
                --first;
            emit dataChanged(index(first), index(row), {CountRole});
        }
        row = first - 1;
    }
    // Cleared only after all changes are applied, so that the walk above can still read the
    // pending values.
    m_pending.clear();
}

void DirectoryModel::clear()
{
    // Stopping the timer keeps a flush from running on pending changes the reset has discarded.
    m_flushTimer.stop();
    beginResetModel();
    m_rows.clear();
    m_counts.clear();
    m_pending.clear();
    endResetModel();
}

int DirectoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DirectoryModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= m_rows.size())
        return {};
    const QString& path = m_rows.at(index.row());
    switch (role) {
    case LabelRole:
        // With no slash, lastIndexOf gives -1 and the label is the whole path.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    case PathRole:
        return path;
    case DepthRole:
        // The depth is the number of slashes: "a/b/c" gives 2.
        return qint64(path.count(QLatin1Char('/')));
    case CountRole:
        // A path without an entry reads as 0.
        return m_counts.value(path, 0);
    default:
        return {};
    }
}

QHash<int, QByteArray> DirectoryModel::roleNames() const
{
    return {{LabelRole, "label"}, {PathRole, "path"}, {DepthRole, "depth"}, {CountRole, "count"}};
}

FolderList::FolderList(DirectoryModel* folders, QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(DirectoryModel::PathRole);
    if (folders)
        setSourceModel(folders);
    // A single sort call; the proxy's dynamic sorting then places rows added later.
    sort(0, Qt::AscendingOrder);
}

// Ranks '/' below every other character so that each subtree stays together. A plain comparison
// orders "a", "a-b", "a/b" because '-' is below '/'; this one orders "a", "a/b", "a-b".
bool FolderList::pathLess(const QString& left, const QString& right)
{
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a = left.at(i).unicode();
        const char16_t b = right.at(i).unicode();
        if (a == b)
            continue;
        if (a == u'/')
            return true;
        if (b == u'/')
            return false;
        return a < b;
    }
    // A prefix comes first: "a" sorts before "a/b".
    return left.size() < right.size();
}

bool FolderList::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return pathLess(left.data(DirectoryModel::PathRole).toString(), right.data(DirectoryModel::PathRole).toString());
}

} // namespace recovery
