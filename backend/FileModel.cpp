/*
 * Keeps the recovered files of a scan as a flat list model, with a map from file id to stored row,
 * a selection with its total size in bytes, and groups keyed by kind and value (category,
 * lower-cased extension, deleted state, each folder level) that count their members and selected
 * members. Batches come in through refresh, which removes files whose category left the scope,
 * appends new files, then applies changes to listed ones, each step sending the row signals a view
 * needs before the summary signals. Texts and key lists are shared between files with equal
 * values, which saves memory and lets sharedGroupKeys and selectGroup compare lists by address.
 * While removeOutOfScope announces removals, erased rows stay stored and m_erased separates
 * logical rows from stored ones, so reads go through storedRow and rowOf rather than indexing
 * m_rows directly.
 */
#include "backend/FileModel.h"

#include "backend/GrowAhead.h"

#include <algorithm>
#include <map>
#include <vector>

namespace recovery {

// ---------------------------------------------------------------------------
// FileModel

FileModel::FileModel(QObject* parent) : QAbstractListModel(parent), m_categoryScope(fileCategories()) {}

// A flat list: a valid parent has no children. Rows erased but not yet compacted by
// removeOutOfScope are not counted.
int FileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size() - erasedCount());
}

QVariant FileModel::data(const QModelIndex& index, int role) const
{
    // An index from before a removal can point past the end; it gets an empty QVariant instead of
    // reaching fileAt.
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= rowCount())
        return {};
    const RecoveredFile& file = fileAt(index.row());
    switch (role) {
    case FileIdRole:
        return file.id;
    case FileNameRole:
    // FilterMetadataRole carries the same text as FileNameRole; changedRoles announces it whenever
    // name, path, extension, category or deleted changes.
    case FilterMetadataRole:
        return file.name;
    case FilePathRole:
        return file.path;
    case ExtensionRole:
        return file.extension;
    case CategoryRole:
        return file.category;
    case BytesRole:
        return QVariant::fromValue(file.bytes);
    case SizeTextRole:
        return formatBytes(file.bytes);
    case ModifiedRole:
        return file.modified;
    case ThumbnailRole:
        return file.thumbnail;
    case ChosenRole:
        // Read from the selection set rather than the record, so selecting never writes to m_rows.
        return m_selection.contains(file.id);
    case DeletedRole:
        return file.deleted;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileModel::roleNames() const
{
    // Built on the first call and shared by every instance; get() walks it to fill its map.
    static const QHash<int, QByteArray> names{
        {FileIdRole, "fileId"},       {FileNameRole, "fileName"}, {FilePathRole, "filePath"},
        {ExtensionRole, "extension"}, {CategoryRole, "category"}, {BytesRole, "bytes"},
        {SizeTextRole, "sizeText"},   {ModifiedRole, "modified"}, {ThumbnailRole, "thumbnail"},
        {ChosenRole, "chosen"},       {DeletedRole, "deleted"},   {FilterMetadataRole, "filterMetadata"},
    };
    return names;
}

QString FileModel::selectedSize() const
{
    return formatBytes(m_selectedBytes);
}

const RecoveredFile& FileModel::fileAt(int row) const
{
    // Logical rows are turned into stored rows first, so reads stay right while erased rows are
    // still stored.
    return m_rows.at(storedRow(row));
}

int FileModel::storedRow(int row) const
{
    // With no announced erased rows, logical and stored rows are the same.
    if (m_erasedFrom == qsizetype(m_erased.size()))
        return row;
    // The k-th erased row (0-based) hides every logical row from erased[k] - k
    // up, so the stored row is the logical one plus the number of erased rows
    // whose erased[k] - k is not above it.
    const int* erased = m_erased.data() + m_erasedFrom;
    // Example: announced erased stored rows {3, 7}; 3 - 0 = 3 and 7 - 1 = 6 are both not above
    // logical row 6, so it maps to stored row 8, while logical row 5 passes only the first and
    // maps to 6.
    qsizetype low = 0;
    qsizetype high = erasedCount();
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (erased[mid] - mid <= row)
            low = mid + 1;
        else
            high = mid;
    }
    return row + int(low);
}

int FileModel::rowOf(int id) const
{
    // Ids whose rows were removed are already out of m_rowIndex, so they give -1 even before
    // compaction.
    const auto it = m_rowIndex.constFind(id);
    if (it == m_rowIndex.cend())
        return -1;
    const int stored = *it;
    if (m_erasedFrom == qsizetype(m_erased.size()))
        return stored;
    const auto first = m_erased.begin() + m_erasedFrom;
    // Subtracts the announced erased rows below the stored one: stored row 8 with erased {3, 7} is
    // logical row 6.
    return stored - int(std::lower_bound(first, m_erased.end(), stored) - first);
}

QList<int> FileModel::selectedIds() const
{
    QList<int> ids(m_selection.cbegin(), m_selection.cend());
    // Sorted, so the result does not depend on the hash's order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString FileModel::groupKey(const QString& kind, QString value)
{
    // Lowering makes "JPG" and "jpg" one extension group. The separator keeps kind and value apart
    // in one key text.
    if (kind == kExtension)
        value = value.toLower();
    return kind + QChar(0x1F) + value;
}

QStringList FileModel::groupKeys(const RecoveredFile& file)
{
    // One key each for category, extension and deleted state, then one per folder level of the
    // path.
    const QStringList folders = folderLevels(file.path);
    QStringList keys;
    keys.reserve(3 + folders.size());
    keys.append(groupKey(kCategory, file.category));
    keys.append(groupKey(kExtension, file.extension));
    keys.append(groupKey(kDeleted, file.deleted ? QStringLiteral("1") : QStringLiteral("0")));
    for (const QString& folder : folders)
        keys.append(groupKey(kPath, folder));
    return keys;
}

QStringList FileModel::sharedGroupKeys(RecoveredFile& file)
{
    // Most files share their values and folders with many others: each text
    // and each key text is held once, and files with the same category,
    // extension, deleted state and folder share one list of keys.
    const auto cached = [](QHash<QString, QString>& cache, const QString& kind, QString& value) {
        // On a miss the key text is made once; then the caller's value is pointed at the hash's
        // stored copy, so every file with this value shares one string, and the returned key has
        // the same data address for all of them.
        auto it = cache.constFind(value);
        if (it == cache.cend())
            it = cache.insert(value, groupKey(kind, value));
        value = it.key();
        return *it;
    };
    const QString category = cached(m_valueKeys[0], kCategory, file.category);
    const QString extension = cached(m_valueKeys[1], kExtension, file.extension);
    QString deletedValue = file.deleted ? QStringLiteral("1") : QStringLiteral("0");
    const QString deleted = cached(m_valueKeys[2], kDeleted, deletedValue);
    // A Folder is made once per path and holds that path's level keys and every key list built on
    // them.
    auto folder = m_folders.find(file.path);
    if (folder == m_folders.end()) {
        Folder levels;
        for (const QString& level : folderLevels(file.path))
            levels.keys.append(groupKey(kPath, level));
        folder = m_folders.insert(file.path, levels);
    }
    // The record's path and date are replaced by the shared copies held in m_folders and m_dates.
    file.path = folder.key();
    const auto date = m_dates.constFind(file.modified);
    file.modified = date == m_dates.cend() ? *m_dates.insert(file.modified) : *date;

    // The cached key texts are told apart by their addresses.
    for (const QStringList& keys : std::as_const(folder->shared)) {
        // The folder's keys follow the first three and are the same in every list of this folder,
        // so the first three decide.
        if (keys[0].constData() == category.constData() && keys[1].constData() == extension.constData() &&
            keys[2].constData() == deleted.constData())
            return keys;
    }
    QStringList keys;
    keys.reserve(3 + folder->keys.size());
    keys << category << extension << deleted << folder->keys;
    // Kept, so the next file with the same category, extension and deleted state in this folder
    // gets this very list.
    folder->shared.append(keys);
    return keys;
}

void FileModel::indexGroups(RecoveredFile& file)
{
    // The key list comes from the record after sharedGroupKeys has rewritten its texts to the
    // shared copies.
    const QStringList keys = sharedGroupKeys(file);
    const bool selected = m_selection.contains(file.id);
    for (const QString& key : keys) {
        auto it = m_groups.find(key);
        if (it == m_groups.end())
            it = m_groups.insert(key, Group());
        it->members.insert(file.id);
        // A file already selected when indexed (as after a regroup) adds to each group's selected
        // count.
        if (selected)
            ++it->selected;
    }
    // Kept by id so unindexGroups and setSelected find the file's groups without the record.
    m_keyLists.insert(file.id, keys);
}

void FileModel::unindexGroups(int id)
{
    // Must run while the id is still in m_selection, or the groups' selected counts stay too high;
    // removeOutOfScope calls it before removing the id.
    const QStringList keys = m_keyLists.take(id);
    const bool selected = m_selection.contains(id);
    for (const QString& key : keys) {
        const auto it = m_groups.find(key);
        if (it == m_groups.end())
            continue;
        it->members.remove(id);
        if (selected)
            --it->selected;
        // Empty groups are dropped, so groupCount and groupCheckState then report 0 for them.
        if (it->members.isEmpty())
            m_groups.erase(it);
    }
}

bool FileModel::setSelected(int id, bool selected)
{
    const int row = rowOf(id);
    // Returns false for an unlisted id or when the state would not change. It emits nothing;
    // callers such as toggle do.
    if (row < 0 || m_selection.contains(id) == selected)
        return false;
    const quint64 bytes = fileAt(row).bytes;
    if (selected) {
        m_selection.insert(id);
        m_selectedBytes += bytes;
    } else {
        m_selection.remove(id);
        m_selectedBytes -= bytes;
    }
    const auto keys = m_keyLists.constFind(id);
    // Without a key list only the set and the byte total change.
    if (keys == m_keyLists.cend())
        return true;
    for (const QString& key : *keys) {
        const auto it = m_groups.find(key);
        if (it != m_groups.end())
            it->selected += selected ? 1 : -1;
    }
    return true;
}

void FileModel::append(const FileBatch& batch)
{
    if (batch.isEmpty())
        return;
    QList<const RecoveredFile*> taken;
    QSet<int> seen;
    seen.reserve(batch.size());
    // Only the first entry of a repeated id counts; ids already listed or outside the category
    // scope are skipped.
    for (const RecoveredFile& file : batch) {
        const bool repeated = seen.contains(file.id);
        seen.insert(file.id);
        if (!repeated && inScope(file.category) && !m_rowIndex.contains(file.id))
            taken.append(&file);
    }
    if (taken.isEmpty())
        return;

    // New rows go after the stored ones: with 10 rows and 3 taken files, rows 10 to 12 are
    // announced.
    const int first = int(m_rows.size());
    QHash<QString, int> deltas;
    beginInsertRows(QModelIndex(), first, first + int(taken.size()) - 1);
    for (const RecoveredFile* file : std::as_const(taken)) {
        // The stored row is the list's size just before the append.
        m_rowIndex.insert(file->id, int(m_rows.size()));
        m_rows.append(*file);
        // The stored copy is indexed, not the batch entry, because sharedGroupKeys rewrites the
        // texts of the record it is given.
        indexGroups(m_rows.last());
        // pathsChanged carries each path's change in file count, +1 per added file here.
        deltas[file->path] += 1;
    }
    endInsertRows();
    emit pathsChanged(deltas);
    emit countChanged();
    emit groupsChanged();
    emit summaryChanged();
}

bool FileModel::reserveStep(qsizetype incoming)
{
    // Stops at the first growAhead that returns true; the row index and key lists take the whole
    // batch, since each new file adds one entry to each.
    if (growAhead(m_rowIndex, incoming) || growAhead(m_keyLists, incoming))
        return true;
    // The dates and most groups take only some of the incoming files: each is
    // grown for at most twice its size, so that a thousand folders do not
    // each reserve room for a whole batch. The largest groups (a category,
    // the deleted state, a top folder) fill together with the model.
    const auto share = [incoming](qsizetype size) { return std::min(incoming, size); };
    if (growAhead(m_dates, share(m_dates.size())))
        return true;
    for (Group& group : m_groups) {
        if (growAhead(group.members, share(group.members.size())))
            return true;
    }
    return false;
}

void FileModel::refresh(const FileBatch& batch)
{
    // Out-of-scope files go first; append then skips them and ids already listed, and
    // updateRecords finds newly appended rows equal to their batch entries and leaves them.
    removeOutOfScope(batch);
    append(batch);
    updateRecords(batch);
}

void FileModel::removeOutOfScope(const FileBatch& batch)
{
    std::vector<int> rows;
    for (const RecoveredFile& file : batch) {
        if (inScope(file.category))
            continue;
        const int row = rowOf(file.id);
        if (row >= 0)
            rows.push_back(row);
    }
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    // Repeated ids in the batch give repeated rows, removed here so no row is announced twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Announce runs of consecutive rows from the highest down, so that the
    // rows below a run keep their numbers.
    QHash<QString, int> deltas;
    // m_erasedFrom at the end means nothing is hidden yet; each announced run moves it down, so
    // storedRow and rowCount hide exactly the announced runs while the records stay in place for
    // data() calls made during the signals.
    m_erased = std::move(rows);
    m_erasedFrom = qsizetype(m_erased.size());
    while (m_erasedFrom > 0) {
        // Example: rows {2, 3, 7} give the run 7..7 first, then 2..3.
        qsizetype begin = m_erasedFrom - 1;
        while (begin > 0 && m_erased[begin - 1] == m_erased[begin] - 1)
            --begin;
        const int first = m_erased[begin];
        const int last = m_erased[m_erasedFrom - 1];
        beginRemoveRows(QModelIndex(), first, last);
        for (int row = last; row >= first; --row) {
            const RecoveredFile& file = m_rows.at(row);
            deltas[file.path] -= 1;
            // Ungrouped before the id leaves the selection, so the groups' selected counts drop
            // with it.
            unindexGroups(file.id);
            if (m_selection.remove(file.id))
                m_selectedBytes -= file.bytes;
            m_rowIndex.remove(file.id);
        }
        m_erasedFrom = begin;
        endRemoveRows();
    }

    // Now erase every announced row and renumber the rows above the lowest
    // of them, once.
    auto erased = m_erased.cbegin();
    // Example: 10 stored rows with erased {2, 3, 7}: rows 4, 5, 6 move to 2, 3, 4, rows 8, 9 to 5,
    // 6, and the list is cut to 7.
    qsizetype kept = *erased;
    for (qsizetype row = kept; row < m_rows.size(); ++row) {
        if (erased != m_erased.cend() && *erased == row) {
            ++erased;
            continue;
        }
        if (kept != row)
            m_rows[kept] = std::move(m_rows[row]);
        // Every row at or above the lowest erased one gets its index rewritten, moved or not; rows
        // below it keep theirs.
        m_rowIndex[m_rows.at(kept).id] = int(kept);
        ++kept;
    }
    m_rows.truncate(kept);
    m_erased.clear();
    // With m_erased empty, storedRow and rowOf are identities again.
    m_erasedFrom = 0;

    emit pathsChanged(deltas);
    emit countChanged();
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

QList<int> FileModel::changedRoles(const RecoveredFile& from, const RecoveredFile& to)
{
    // An empty incoming thumbnail is not a change, since updateRecords then keeps the stored one.
    QList<int> roles;
    if (from.name != to.name)
        roles.append(FileNameRole);
    if (from.path != to.path)
        roles.append(FilePathRole);
    if (from.extension != to.extension)
        roles.append(ExtensionRole);
    if (from.category != to.category)
        roles.append(CategoryRole);
    if (from.deleted != to.deleted)
        roles.append(DeletedRole);
    // Every change of a field the filter reads is a change of its role.
    if (!roles.isEmpty())
        roles.append(FilterMetadataRole);
    if (from.bytes != to.bytes) {
        roles.append(BytesRole);
        roles.append(SizeTextRole);
    }
    if (from.modified != to.modified)
        roles.append(ModifiedRole);
    if (!to.thumbnail.isEmpty() && from.thumbnail != to.thumbnail)
        roles.append(ThumbnailRole);
    return roles;
}

void FileModel::updateRecords(const FileBatch& batch)
{
    struct Change {
        RecoveredFile next;
        QList<int> roles;
    };
    // Keyed by row so the changes are applied in row order, which the run grouping below needs. An
    // id repeated in the batch is compared with its pending record, not the stored one, and its
    // roles are merged.
    std::map<int, Change> changes;
    QHash<QString, int> deltas;
    for (const RecoveredFile& file : batch) {
        const int row = rowOf(file.id);
        if (row < 0)
            continue;
        auto change = changes.find(row);
        const RecoveredFile& current = change == changes.end() ? m_rows.at(row) : change->second.next;
        const QList<int> roles = changedRoles(current, file);
        if (roles.isEmpty())
            continue;
        // A moved file counts -1 for its old path and +1 for its new one.
        if (roles.contains(FilePathRole)) {
            deltas[current.path] -= 1;
            deltas[file.path] += 1;
        }
        if (change == changes.end())
            change = changes.emplace(row, Change{m_rows.at(row), {}}).first;
        RecoveredFile& next = change->second.next;
        // A batch entry without a thumbnail keeps the one already held.
        const QString thumbnail = file.thumbnail.isEmpty() ? next.thumbnail : file.thumbnail;
        next = file;
        next.thumbnail = thumbnail;
        for (int role : roles) {
            if (!change->second.roles.contains(role))
                change->second.roles.append(role);
        }
    }

    // Each run of rows is changed just before it is announced: a sorted view
    // re-places only the announced rows, and finds the others where the order
    // of the moment puts them only if they have not changed yet.
    bool selectionMoved = false;
    bool groupsMoved = false;
    // A run is consecutive rows with equal role lists: rows 4, 5, 6 with the same roles give one
    // dataChanged for 4..6, while a row 7 with other roles starts a new run.
    for (auto first = changes.cbegin(); first != changes.cend();) {
        auto end = std::next(first);
        while (end != changes.cend() && end->first == std::prev(end)->first + 1 &&
               end->second.roles == first->second.roles)
            ++end;
        for (auto it = first; it != end; ++it) {
            RecoveredFile& stored = m_rows[it->first];
            const RecoveredFile& next = it->second.next;
            // Group keys hold the lower-cased extension, so only a change
            // beyond letter case moves the file to another extension group.
            const bool extensionMoved =
                stored.extension != next.extension && stored.extension.toLower() != next.extension.toLower();
            // Any change of a field that feeds the group keys moves the file between groups.
            const bool regroup = stored.path != next.path || stored.category != next.category || extensionMoved ||
                                 stored.deleted != next.deleted;
            // A selected file's size change adjusts the total by the difference.
            if (stored.bytes != next.bytes && m_selection.contains(next.id)) {
                m_selectedBytes = m_selectedBytes - stored.bytes + next.bytes;
                selectionMoved = true;
            }
            // unindexGroups works from the stored key list, so it can run before the record is
            // replaced.
            if (regroup)
                unindexGroups(next.id);
            stored = next;
            if (regroup) {
                indexGroups(stored);
                groupsMoved = true;
            } else {
                // The groups stay as they are; the call only swaps the new record's texts for
                // shared copies, and its key list is dropped.
                sharedGroupKeys(stored);
            }
        }
        // All rows of the run share the first row's roles by construction.
        emit dataChanged(index(first->first), index(std::prev(end)->first), first->second.roles);
        first = end;
    }
    if (!deltas.isEmpty())
        emit pathsChanged(deltas);
    if (selectionMoved)
        emit selectionChanged();
    if (groupsMoved)
        emit groupsChanged();
    if (!changes.empty())
        emit summaryChanged();
}

void FileModel::clear()
{
    // The category scope is kept; resetForCategories sets it separately.
    beginResetModel();
    // Assign empty containers rather than clearing them, so that the memory of
    // a large result list goes back at once.
    m_rows.clear();
    m_rowIndex = QHash<int, int>();
    m_selection = QSet<int>();
    m_selectedBytes = 0;
    m_groups = QHash<QString, Group>();
    m_keyLists = QHash<int, QStringList>();
    m_folders = QHash<QString, Folder>();
    m_dates = QSet<QString>();
    for (auto& cache : m_valueKeys)
        cache = QHash<QString, QString>();
    endResetModel();
    emit countChanged();
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::resetForCategories(const QStringList& categories)
{
    // Every file is dropped, including those of categories that stay in scope.
    clear();
    m_categoryScope.clear();
    // The scope keeps the order of fileCategories(); requested names that are not in it are
    // ignored.
    for (const QString& category : fileCategories()) {
        if (categories.contains(category))
            m_categoryScope.append(category);
    }
    emit categoryScopeChanged();
}

void FileModel::setThumbnail(int id, const QString& url)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    // The logical row is mapped to its stored record before writing.
    RecoveredFile& file = m_rows[storedRow(row)];
    if (file.thumbnail == url)
        return;
    file.thumbnail = url;
    emit dataChanged(index(row), index(row), {ThumbnailRole});
}

void FileModel::toggle(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    // The row exists, so flipping the state always succeeds and the signals below always follow a
    // change.
    setSelected(id, !m_selection.contains(id));
    emit dataChanged(index(row), index(row), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::selectAll(bool selected)
{
    const int rows = rowCount();
    if (selected) {
        if (m_selection.size() == rows)
            return;
        m_selection.reserve(rows);
        m_selectedBytes = 0;
        // Selecting rebuilds the set and the byte total from every stored record instead of adding
        // just the missing ids.
        m_rows.forEach([this](const RecoveredFile& file) {
            m_selection.insert(file.id);
            m_selectedBytes += file.bytes;
        });
    } else {
        if (m_selection.isEmpty())
            return;
        m_selection = QSet<int>();
        m_selectedBytes = 0;
    }
    // Every member is now in or out of the selection, so each group's count is set directly.
    for (Group& group : m_groups)
        group.selected = selected ? int(group.members.size()) : 0;
    // An empty list sends no dataChanged, since index(-1) is no row.
    if (rows > 0)
        emit dataChanged(index(0), index(rows - 1), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

bool FileModel::isSelected(int id) const
{
    return m_selection.contains(id);
}

int FileModel::groupCount(const QString& kind, const QString& value) const
{
    // An empty kind means the whole list.
    if (kind.isEmpty())
        return rowCount();
    const auto it = m_groups.constFind(groupKey(kind, value));
    return it == m_groups.cend() ? 0 : int(it->members.size());
}

int FileModel::groupCheckState(const QString& kind, const QString& value) const
{
    int members = 0;
    int selected = 0;
    if (kind.isEmpty()) {
        members = rowCount();
        selected = int(m_selection.size());
    } else {
        const auto it = m_groups.constFind(groupKey(kind, value));
        if (it == m_groups.cend())
            return 0;
        members = int(it->members.size());
        selected = it->selected;
    }
    // 0 for none, 1 for some, 2 for all, the same numbers as Qt::Unchecked, Qt::PartiallyChecked
    // and Qt::Checked; an empty group counts as none.
    if (members == 0 || selected == 0)
        return 0;
    return selected == members ? 2 : 1;
}

void FileModel::selectGroup(const QString& kind, const QString& value, bool selected)
{
    if (kind.isEmpty()) {
        selectAll(selected);
        return;
    }
    const auto it = m_groups.constFind(groupKey(kind, value));
    if (it == m_groups.cend())
        return;
    const qsizetype members = it->members.size();
    if ((selected && it->selected == members) || (!selected && it->selected == 0))
        return;
    // A group holding every row takes the selectAll path, which skips the per-member bookkeeping.
    if (members == rowCount()) {
        selectAll(selected);
        return;
    }
    // The lowest and highest changed rows bound one dataChanged, which may cover unchanged rows in
    // between.
    int lowest = -1;
    int highest = -1;
    // The members' groups change their selected counts by the number of
    // members that changed; members that share a key list are counted
    // together, by the list's address, and each list's groups changed once.
    QHash<const QString*, std::pair<QStringList, int>> counts;
    it->members.forEach([&](int id) {
        const int row = rowOf(id);
        if (row < 0)
            return;
        const qsizetype before = m_selection.size();
        if (selected)
            m_selection.insert(id);
        else
            m_selection.remove(id);
        // An unchanged set size means this member was already in the wanted state.
        if (m_selection.size() == before)
            return;
        const quint64 bytes = fileAt(row).bytes;
        m_selectedBytes = selected ? m_selectedBytes + bytes : m_selectedBytes - bytes;
        lowest = lowest < 0 ? row : std::min(lowest, row);
        highest = std::max(highest, row);
        const QStringList keys = m_keyLists.value(id);
        // Example: 500 changed members sharing two key lists give two entries, and each list's
        // groups are adjusted once by that list's count.
        auto& count = counts[keys.constData()];
        if (count.first.isEmpty())
            count.first = keys;
        count.second += selected ? 1 : -1;
    });
    for (const auto& [keys, change] : std::as_const(counts)) {
        for (const QString& key : keys) {
            const auto group = m_groups.find(key);
            if (group != m_groups.end())
                group->selected += change;
        }
    }
    // Nothing changed, so no signals.
    if (highest < 0)
        return;
    emit dataChanged(index(lowest), index(highest), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

QVariantMap FileModel::get(int id) const
{
    // Maps each role name to its value; an unknown id gives an empty map.
    QVariantMap map;
    const int row = rowOf(id);
    if (row < 0)
        return map;
    const QModelIndex at = index(row);
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(at, it.key()));
    return map;
}

} // namespace recovery
