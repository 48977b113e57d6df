#include "backend/FileModel.h"

#include <algorithm>
#include <map>
#include <vector>

namespace recovery {

namespace {

const QString kCategory = QStringLiteral("category");
const QString kExtension = QStringLiteral("extension");
const QString kDeleted = QStringLiteral("deleted");
const QString kPath = QStringLiteral("path");

// A folder filter takes the folder itself and every folder below it, but not
// a sibling whose name merely starts with the same text (DCIM, not DCIM2).
bool inFolder(const QString& path, const QString& folder)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

// The sort keys of many texts in one buffer, unit by unit as
// QString::compare compares them: with Qt::CaseInsensitive every UTF-16 unit
// case-folded on its own, a low surrogate as part of its code point.
class TextKeys {
public:
    void reserve(qsizetype texts, qsizetype units)
    {
        m_starts.reserve(texts + 1);
        m_units.reserve(units);
    }

    void add(QStringView text, Qt::CaseSensitivity sensitivity)
    {
        m_starts.push_back(qsizetype(m_units.size()));
        char16_t last = 0;
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            m_units.push_back(sensitivity == Qt::CaseSensitive ? unit : folded(unit, last));
            last = unit;
        }
    }

    void finish() { m_starts.push_back(qsizetype(m_units.size())); }

    static char16_t folded(char16_t unit, char16_t previous)
    {
        if (unit < 0x80)
            return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(previous))
            return QChar::lowSurrogate(QChar::toCaseFolded(QChar::surrogateToUcs4(previous, unit)));
        return char16_t(QChar::toCaseFolded(char32_t(unit)));
    }

    // Units depth to depth + 2 of a text, each as unit + 1 in 17 bits and 0
    // past its end, so that keys order like the texts and a text that ends
    // comes before every text it begins.
    quint64 slice(int text, qsizetype depth) const
    {
        const qsizetype start = m_starts[text] + depth;
        const qsizetype end = m_starts[text + 1];
        quint64 key = 0;
        for (qsizetype i = start; i < start + 3; ++i)
            key = (key << 17) | (i < end ? quint64(m_units[i]) + 1 : 0);
        return key;
    }

private:
    std::vector<char16_t> m_units;
    std::vector<qsizetype> m_starts;
};

struct Ranked {
    quint64 key;
    int row;
};

// Gives each entry's row its position in the order of the keys, equal keys
// the same position.
void rankSorted(const std::vector<Ranked>& order, std::vector<int>& ranks)
{
    for (size_t i = 0; i < order.size(); ++i)
        ranks[order[i].row] = i > 0 && order[i].key == order[i - 1].key ? ranks[order[i - 1].row] : int(i);
}

// Multikey sort: three units at a time, each run of equal units again by the
// next three, until the texts of a run end or the run has one entry.
void rankTexts(const TextKeys& keys, std::vector<Ranked>& order, std::vector<int>& ranks)
{
    struct Task {
        size_t begin;
        size_t end;
        qsizetype depth;
    };
    std::vector<Task> tasks{{0, order.size(), 0}};
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        const auto first = order.begin() + qsizetype(task.begin);
        const auto last = order.begin() + qsizetype(task.end);
        for (auto it = first; it != last; ++it)
            it->key = keys.slice(it->row, task.depth);
        std::sort(first, last, [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
        for (auto run = first; run != last;) {
            auto next = run + 1;
            while (next != last && next->key == run->key)
                ++next;
            // A third unit means the texts may go on; otherwise they are equal.
            if (next - run > 1 && (run->key & 0x1FFFF) != 0) {
                tasks.push_back({size_t(run - order.begin()), size_t(next - order.begin()), task.depth + 3});
            } else {
                for (auto it = run; it != next; ++it)
                    ranks[it->row] = int(run - order.begin());
            }
            run = next;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// FileModel

FileModel::FileModel(QObject* parent) : QAbstractListModel(parent), m_categoryScope(fileCategories()) {}

int FileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size() - erasedCount());
}

QVariant FileModel::data(const QModelIndex& index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model() || index.row() >= rowCount())
        return {};
    const RecoveredFile& file = fileAt(index.row());
    switch (role) {
    case FileIdRole:
        return file.id;
    case FileNameRole:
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
        return m_selection.contains(file.id);
    case DeletedRole:
        return file.deleted;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileModel::roleNames() const
{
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
    return m_rows.at(storedRow(row));
}

int FileModel::storedRow(int row) const
{
    if (m_erasedFrom == qsizetype(m_erased.size()))
        return row;
    // The k-th erased row (0-based) hides every logical row from erased[k] - k
    // up, so the stored row is the logical one plus the number of erased rows
    // whose erased[k] - k is not above it.
    const int* erased = m_erased.data() + m_erasedFrom;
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
    const auto it = m_rowIndex.constFind(id);
    if (it == m_rowIndex.cend())
        return -1;
    const int stored = *it;
    if (m_erasedFrom == qsizetype(m_erased.size()))
        return stored;
    const auto first = m_erased.begin() + m_erasedFrom;
    return stored - int(std::lower_bound(first, m_erased.end(), stored) - first);
}

QList<int> FileModel::selectedIds() const
{
    QList<int> ids(m_selection.cbegin(), m_selection.cend());
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString FileModel::groupKey(const QString& kind, QString value)
{
    if (kind == kExtension)
        value = value.toLower();
    return kind + QChar(0x1F) + value;
}

QStringList FileModel::groupKeys(const RecoveredFile& file)
{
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

QStringList FileModel::cachedGroupKeys(const RecoveredFile& file)
{
    // Most files share their values and folders with many others: each key
    // text is made once and then only shared.
    const auto cached = [](QHash<QString, QString>& cache, const QString& kind, const QString& value) {
        auto it = cache.constFind(value);
        if (it == cache.cend())
            it = cache.insert(value, groupKey(kind, value));
        return *it;
    };
    auto folders = m_folderKeys.constFind(file.path);
    if (folders == m_folderKeys.cend()) {
        QStringList keys;
        for (const QString& folder : folderLevels(file.path))
            keys.append(groupKey(kPath, folder));
        folders = m_folderKeys.insert(file.path, keys);
    }
    QStringList keys;
    keys.reserve(3 + folders->size());
    keys.append(cached(m_valueKeys[0], kCategory, file.category));
    keys.append(cached(m_valueKeys[1], kExtension, file.extension));
    keys.append(cached(m_valueKeys[2], kDeleted, file.deleted ? QStringLiteral("1") : QStringLiteral("0")));
    keys.append(*folders);
    return keys;
}

void FileModel::indexGroups(const RecoveredFile& file)
{
    QStringList keys = cachedGroupKeys(file);
    const bool selected = m_selection.contains(file.id);
    for (QString& key : keys) {
        auto it = m_groups.find(key);
        if (it == m_groups.end())
            it = m_groups.insert(key, Group());
        it->members.insert(file.id);
        if (selected)
            ++it->selected;
        // Share the text with the group index: a file's key list then costs
        // only the list, not another copy of every key.
        key = it.key();
    }
    m_keyLists.insert(file.id, keys);
}

void FileModel::unindexGroups(int id)
{
    const QStringList keys = m_keyLists.take(id);
    const bool selected = m_selection.contains(id);
    for (const QString& key : keys) {
        const auto it = m_groups.find(key);
        if (it == m_groups.end())
            continue;
        it->members.remove(id);
        if (selected)
            --it->selected;
        if (it->members.isEmpty())
            m_groups.erase(it);
    }
}

bool FileModel::setSelected(int id, bool selected)
{
    const int row = rowOf(id);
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
    for (const RecoveredFile& file : batch) {
        const bool repeated = seen.contains(file.id);
        seen.insert(file.id);
        if (!repeated && inScope(file.category) && !m_rowIndex.contains(file.id))
            taken.append(&file);
    }
    if (taken.isEmpty())
        return;

    const int first = int(m_rows.size());
    QHash<QString, int> deltas;
    beginInsertRows(QModelIndex(), first, first + int(taken.size()) - 1);
    for (const RecoveredFile* file : std::as_const(taken)) {
        m_rowIndex.insert(file->id, int(m_rows.size()));
        m_rows.append(*file);
        indexGroups(*file);
        deltas[file->path] += 1;
    }
    endInsertRows();
    emit pathsChanged(deltas);
    emit countChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::refresh(const FileBatch& batch)
{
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
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Announce runs of consecutive rows from the highest down, so that the
    // rows below a run keep their numbers.
    QHash<QString, int> deltas;
    m_erased = std::move(rows);
    m_erasedFrom = qsizetype(m_erased.size());
    while (m_erasedFrom > 0) {
        qsizetype begin = m_erasedFrom - 1;
        while (begin > 0 && m_erased[begin - 1] == m_erased[begin] - 1)
            --begin;
        const int first = m_erased[begin];
        const int last = m_erased[m_erasedFrom - 1];
        beginRemoveRows(QModelIndex(), first, last);
        for (int row = last; row >= first; --row) {
            const RecoveredFile& file = m_rows.at(row);
            deltas[file.path] -= 1;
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
    qsizetype kept = *erased;
    for (qsizetype row = kept; row < m_rows.size(); ++row) {
        if (erased != m_erased.cend() && *erased == row) {
            ++erased;
            continue;
        }
        if (kept != row)
            m_rows[kept] = std::move(m_rows[row]);
        m_rowIndex[m_rows.at(kept).id] = int(kept);
        ++kept;
    }
    m_rows.resize(kept);
    m_erased.clear();
    m_erasedFrom = 0;

    emit pathsChanged(deltas);
    emit countChanged();
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

QList<int> FileModel::changedRoles(const RecoveredFile& from, const RecoveredFile& to)
{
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
        if (roles.contains(FilePathRole)) {
            deltas[current.path] -= 1;
            deltas[file.path] += 1;
        }
        if (change == changes.end())
            change = changes.emplace(row, Change{m_rows.at(row), {}}).first;
        RecoveredFile& next = change->second.next;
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
            const bool regroup = stored.path != next.path || stored.category != next.category || extensionMoved ||
                                 stored.deleted != next.deleted;
            if (stored.bytes != next.bytes && m_selection.contains(next.id)) {
                m_selectedBytes = m_selectedBytes - stored.bytes + next.bytes;
                selectionMoved = true;
            }
            if (regroup)
                unindexGroups(next.id);
            stored = next;
            if (regroup) {
                indexGroups(stored);
                groupsMoved = true;
            }
        }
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
    beginResetModel();
    // Assign empty containers rather than clearing them, so that the memory of
    // a large result list goes back at once.
    m_rows = FileBatch();
    m_rowIndex = QHash<int, int>();
    m_selection = QSet<int>();
    m_selectedBytes = 0;
    m_groups = QHash<QString, Group>();
    m_keyLists = QHash<int, QStringList>();
    m_folderKeys = QHash<QString, QStringList>();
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
    clear();
    m_categoryScope.clear();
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
        for (const RecoveredFile& file : std::as_const(m_rows)) {
            m_selection.insert(file.id);
            m_selectedBytes += file.bytes;
        }
    } else {
        if (m_selection.isEmpty())
            return;
        m_selection = QSet<int>();
        m_selectedBytes = 0;
    }
    for (Group& group : m_groups)
        group.selected = selected ? int(group.members.size()) : 0;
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
    if (members == rowCount()) {
        selectAll(selected);
        return;
    }
    // A copy shares the set: only the selected counts change below.
    const QSet<int> ids = it->members;
    int lowest = -1;
    int highest = -1;
    // The counts of the members' other groups are summed first and applied
    // once per group: the key texts are shared with the group index, so their
    // addresses tell the groups apart without hashing the texts per member.
    QHash<const QChar*, std::pair<QString, int>> counts;
    for (int id : ids) {
        const int row = rowOf(id);
        if (row < 0)
            continue;
        const qsizetype before = m_selection.size();
        if (selected)
            m_selection.insert(id);
        else
            m_selection.remove(id);
        if (m_selection.size() == before)
            continue;
        const quint64 bytes = fileAt(row).bytes;
        m_selectedBytes = selected ? m_selectedBytes + bytes : m_selectedBytes - bytes;
        lowest = lowest < 0 ? row : std::min(lowest, row);
        highest = std::max(highest, row);
        for (const QString& key : m_keyLists.value(id)) {
            auto& count = counts[key.constData()];
            if (count.first.isNull())
                count.first = key;
            count.second += selected ? 1 : -1;
        }
    }
    for (const auto& [key, change] : std::as_const(counts)) {
        const auto group = m_groups.find(key);
        if (group != m_groups.end())
            group->selected += change;
    }
    if (highest < 0)
        return;
    emit dataChanged(index(lowest), index(highest), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

QVariantMap FileModel::get(int id) const
{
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

// ---------------------------------------------------------------------------
// FileFilter

FileFilter::FileFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(FileModel::FileNameRole);
    setFilterRole(FileModel::FilterMetadataRole);
    connect(this, &QAbstractItemModel::rowsInserted, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &FileFilter::countChanged);
}

void FileFilter::setSourceModel(QAbstractItemModel* model)
{
    m_files = model && model->metaObject() == &FileModel::staticMetaObject ? static_cast<FileModel*>(model) : nullptr;
    // Connected before the base class connects, so that the ranks follow each
    // change of the source before the base class compares rows.
    followSource(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void FileFilter::followSource(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    m_ranks.clear();
    m_rankedRole = -1;
    if (!m_files)
        return;
    const auto forget = [this] {
        m_ranks.clear();
        m_rankedRole = -1;
    };
    m_sourceConnections = {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, forget),
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, forget),
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, forget),
        // Rows appended at the end are simply not ranked yet. Removals come in
        // many small runs at the end of a scan; shifting the ranks for each
        // would cost more than ranking again when the next sort needs it.
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget),
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, forget](const QModelIndex&, int first) {
                    if (first < qsizetype(m_ranks.size()))
                        forget();
                }),
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    const int field = m_rankedRole == FileModel::BytesRole || m_rankedRole == FileModel::ExtensionRole
                                          ? m_rankedRole
                                          : int(FileModel::FileNameRole);
                    if (roles.isEmpty() || roles.contains(field)) {
                        const int end = std::min(to.row() + 1, int(m_ranks.size()));
                        for (int row = std::max(from.row(), 0); row < end; ++row)
                            m_ranks[size_t(row)] = -1;
                    }
                    // The base class checks the order of every row in the
                    // range (even for a change of the selection alone).
                    if (sortColumn() >= 0 && to.row() - from.row() >= 4096)
                        rankRows(sortRole());
                }),
    };
}

void FileFilter::rankRows(int role)
{
    const FileModel* files = m_files.data();
    if (!files)
        return;
    const int rows = files->rowCount();
    const Qt::CaseSensitivity sensitivity = sortCaseSensitivity();
    if (m_rankedRole == role && m_rankedCase == sensitivity) {
        const qsizetype unranked = rows - qsizetype(m_ranks.size()) + std::count(m_ranks.cbegin(), m_ranks.cend(), -1);
        if (unranked <= rows / 16)
            return;
    }
    std::vector<Ranked> order(size_t(rows), Ranked{0, 0});
    std::vector<int> ranks(size_t(rows), -1);
    for (int row = 0; row < rows; ++row)
        order[size_t(row)].row = row;
    if (role == FileModel::BytesRole) {
        for (int row = 0; row < rows; ++row)
            order[size_t(row)].key = files->fileAt(row).bytes;
        std::sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
        rankSorted(order, ranks);
    } else {
        TextKeys keys;
        keys.reserve(rows, qsizetype(rows) * (role == FileModel::ExtensionRole ? 4 : 24));
        for (int row = 0; row < rows; ++row) {
            const RecoveredFile& file = files->fileAt(row);
            keys.add(role == FileModel::ExtensionRole ? file.extension : file.name, sensitivity);
        }
        keys.finish();
        rankTexts(keys, order, ranks);
    }
    m_ranks = std::move(ranks);
    m_rankedRole = role;
    m_rankedCase = sensitivity;
}

int FileFilter::rankOf(int sourceRow) const
{
    return sourceRow < qsizetype(m_ranks.size()) ? m_ranks[size_t(sourceRow)] : -1;
}

bool FileFilter::accepts(const RecoveredFile& file) const
{
    if (!m_query.isEmpty() && !file.name.contains(m_query, Qt::CaseInsensitive))
        return false;
    if (m_kind == kCategory)
        return file.category == m_value;
    if (m_kind == kExtension)
        return file.extension.compare(m_value, Qt::CaseInsensitive) == 0;
    if (m_kind == kDeleted)
        return file.deleted == (m_value == QLatin1String("1"));
    if (m_kind == kPath)
        return inFolder(file.path, m_value);
    return true;
}

bool FileFilter::acceptsSourceData(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex at = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!m_query.isEmpty() && !at.data(FileModel::FileNameRole).toString().contains(m_query, Qt::CaseInsensitive))
        return false;
    if (m_kind == kCategory)
        return at.data(FileModel::CategoryRole) == QVariant(m_value);
    if (m_kind == kExtension)
        return at.data(FileModel::ExtensionRole).toString().compare(m_value, Qt::CaseInsensitive) == 0;
    if (m_kind == kDeleted)
        return at.data(FileModel::DeletedRole).toBool() == (m_value == QLatin1String("1"));
    if (m_kind == kPath)
        return inFolder(at.data(FileModel::FilePathRole).toString(), m_value);
    return true;
}

bool FileFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const FileModel* files = m_files.data();
    if (files && sourceRow >= 0 && sourceRow < files->rowCount())
        return accepts(files->fileAt(sourceRow));
    if (!sourceModel())
        return true;
    return acceptsSourceData(sourceRow, sourceParent);
}

bool FileFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const FileModel* files = m_files.data();
    if (!files || left.row() < 0 || right.row() < 0 || left.row() >= files->rowCount() ||
        right.row() >= files->rowCount())
        return QSortFilterProxyModel::lessThan(left, right);
    // Equal keys order by found order, reversed when sorting descending (the
    // base class then asks for right < left), so that they keep the found
    // order in both directions, also where the base class places single rows
    // by a binary search (added rows, changed rows) rather than a stable sort.
    const auto tie = [&] {
        return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
    };
    const int role = sortRole();
    if (role == m_rankedRole && sortCaseSensitivity() == m_rankedCase) {
        const int a = rankOf(left.row());
        const int b = rankOf(right.row());
        if (a >= 0 && b >= 0)
            return a != b ? a < b : tie();
    }
    const RecoveredFile& a = files->fileAt(left.row());
    const RecoveredFile& b = files->fileAt(right.row());
    int order = 0;
    switch (role) {
    case FileModel::BytesRole:
        order = a.bytes < b.bytes ? -1 : a.bytes > b.bytes ? 1 : 0;
        break;
    case FileModel::ExtensionRole:
        order = a.extension.compare(b.extension, sortCaseSensitivity());
        break;
    default:
        order = a.name.compare(b.name, sortCaseSensitivity());
        break;
    }
    return order != 0 ? order < 0 : tie();
}

void FileFilter::filter(const QString& kind, const QString& value)
{
    if (kind == m_kind && value == m_value)
        return;
    if (sortColumn() >= 0)
        rankRows(sortRole());
    beginResetModel();
    m_kind = kind;
    m_value = value;
    endResetModel();
}

void FileFilter::setQuery(const QString& text)
{
    if (text == m_query)
        return;
    if (sortColumn() >= 0)
        rankRows(sortRole());
    beginResetModel();
    m_query = text;
    endResetModel();
    emit filterChanged();
}

void FileFilter::search(const QString& text)
{
    setQuery(text);
}

void FileFilter::sortBy(int field, bool descending)
{
    applySort(field == 1   ? FileModel::BytesRole
              : field == 2 ? FileModel::ExtensionRole
                           : FileModel::FileNameRole,
              descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void FileFilter::applySort(int role, Qt::SortOrder order)
{
    if (role == sortRole() && sortColumn() == 0 && sortOrder() == order)
        return;
    // The base class sorts the rows stably from their current order, so equal
    // keys keep the found order only when a sort starts from it. Going back to
    // it first also keeps a change of role from sorting the whole view once
    // more by the old order; returning to the found order costs no comparison.
    if (sortColumn() >= 0)
        sort(-1, Qt::AscendingOrder);
    setSortRole(role);
    rankRows(role);
    sort(0, order);
}

int FileFilter::idAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    return index(row, 0).data(FileModel::FileIdRole).toInt();
}

QVariantMap FileFilter::snapshot() const
{
    const int role = sortRole();
    return {
        {QStringLiteral("kind"), m_kind},
        {QStringLiteral("value"), m_value},
        {QStringLiteral("query"), m_query},
        {QStringLiteral("sorted"), sortColumn() >= 0},
        {QStringLiteral("field"), role == FileModel::BytesRole       ? 1
                                  : role == FileModel::ExtensionRole ? 2
                                                                     : 0},
        {QStringLiteral("descending"), sortOrder() == Qt::DescendingOrder},
    };
}

void FileFilter::restore(const QVariantMap& snapshot)
{
    QString kind = snapshot.value(QStringLiteral("kind")).toString();
    if (kind != kPath && kind != kCategory && kind != kExtension && kind != kDeleted)
        kind.clear();
    filter(kind, snapshot.value(QStringLiteral("value")).toString());
    setQuery(snapshot.value(QStringLiteral("query")).toString());
    if (snapshot.value(QStringLiteral("sorted")).toBool()) {
        const bool descending = snapshot.value(QStringLiteral("descending")).toBool();
        const int field = snapshot.value(QStringLiteral("field")).toInt();
        applySort(field <= 0   ? FileModel::FileNameRole
                  : field == 1 ? FileModel::BytesRole
                               : FileModel::ExtensionRole,
                  descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    } else {
        sort(-1, Qt::AscendingOrder);
    }
}

bool FileFilter::acceptsId(int id) const
{
    const FileModel* files = m_files.data();
    if (!files)
        return false;
    const int row = files->rowOf(id);
    return row >= 0 && filterAcceptsRow(row, QModelIndex());
}

} // namespace recovery
