#include "backend/FileFilter.h"

#include "backend/GrowAhead.h"

#include <QItemSelection>
#include <QSize>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace recovery {

namespace {

char16_t foldAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
}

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

// QString::compare, with the common case of ASCII names case-folded inline:
// a new file is placed in a sorted view by a score of comparisons, and Qt's
// case-insensitive comparison looks every unit up in the Unicode tables.
int compareTexts(const QString& a, const QString& b, Qt::CaseSensitivity sensitivity)
{
    if (sensitivity == Qt::CaseSensitive)
        return a.compare(b, sensitivity);
    const char16_t* p = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* q = reinterpret_cast<const char16_t*>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = p[i], y = q[i];
        if (x >= 0x80 || y >= 0x80)
            return QStringView(a).mid(i).compare(QStringView(b).mid(i), sensitivity);
        if (x == y)
            continue;
        x = foldAscii(x);
        y = foldAscii(y);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Beyond this many changed rows the view names itself whole as changed.
constexpr int kManyRows = 4096;

// Ids from 0 up to this bound have a place in the name table (the backend
// numbers a scan's files from 0).
constexpr int kFoldedIds = 1 << 24;

} // namespace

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
    FileModel* files =
        model && model->metaObject() == &FileModel::staticMetaObject ? static_cast<FileModel*>(model) : nullptr;
    if (m_files) {
        // The view's own indexes mean nothing to the base class: a reset
        // drops every persistent index before the base class sees one.
        beginResetModel();
        followFiles(nullptr);
        endResetModel();
    }
    if (!files) {
        QSortFilterProxyModel::setSourceModel(model);
        // From here on the base class sorts, as the view was sorted.
        QSortFilterProxyModel::setSortRole(m_sortRole);
        QSortFilterProxyModel::sort(m_sortColumn, m_sortOrder);
        return;
    }
    // The base class lets go of any earlier source and is never connected to
    // this one, so it keeps no row mapping of its own beside the view's.
    QSortFilterProxyModel::setSourceModel(nullptr);
    beginResetModel();
    QAbstractProxyModel::setSourceModel(files);
    followFiles(files);
    rebuild();
    endResetModel();
}

void FileFilter::followFiles(FileModel* files)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_fileConnections))
        disconnect(connection);
    m_fileConnections.clear();
    m_files = files;
    m_rows.clear();
    forgetRanks();
    forgetFoldedNames();
    if (!files)
        return;
    foldNames(0, files->rowCount() - 1);
    const auto beginReset = [this] { beginResetModel(); };
    const auto endReset = [this] {
        forgetRanks();
        forgetFoldedNames();
        foldNames(0, m_files->rowCount() - 1);
        rebuild();
        endResetModel();
    };
    m_fileConnections = {
        connect(files, &QAbstractItemModel::modelAboutToBeReset, this, beginReset),
        connect(files, &QAbstractItemModel::modelReset, this, endReset),
        // The found-file model neither reorders nor moves its rows; should it
        // ever, the view starts again from its rows.
        connect(files, &QAbstractItemModel::layoutAboutToBeChanged, this, beginReset),
        connect(files, &QAbstractItemModel::layoutChanged, this, endReset),
        connect(files, &QAbstractItemModel::rowsAboutToBeMoved, this, beginReset),
        connect(files, &QAbstractItemModel::rowsMoved, this, endReset),
        connect(files, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid())
                        filesInserted(first, last);
                }),
        connect(files, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid())
                        filesAboutToBeRemoved(first, last);
                }),
        // The ranks are by source row, and the rows after a removal move up.
        connect(files, &QAbstractItemModel::rowsRemoved, this, [this] { forgetRanks(); }),
        connect(files, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    filesChanged(from.row(), to.row(), roles);
                }),
        connect(files, &QObject::destroyed, this,
                [this] {
                    beginResetModel();
                    followFiles(nullptr);
                    endResetModel();
                }),
    };
}

// ---------------------------------------------------------------------------
// Order

int FileFilter::keyOrder(const RecoveredFile& a, int rowA, const RecoveredFile& b, int rowB) const
{
    if (m_sortRole == m_rankedRole && sortCaseSensitivity() == m_rankedCase) {
        const int rankA = rankOf(rowA);
        const int rankB = rankOf(rowB);
        if (rankA >= 0 && rankB >= 0)
            return rankA < rankB ? -1 : rankA > rankB ? 1 : 0;
    }
    switch (m_sortRole) {
    case FileModel::BytesRole:
        return a.bytes < b.bytes ? -1 : a.bytes > b.bytes ? 1 : 0;
    case FileModel::ExtensionRole:
        return compareTexts(a.extension, b.extension, sortCaseSensitivity());
    default:
        if (sortCaseSensitivity() == Qt::CaseInsensitive) {
            const int folded = compareFoldedNames(a, b);
            if (folded != kNotFolded)
                return folded;
        }
        return compareTexts(a.name, b.name, sortCaseSensitivity());
    }
}

// Two ASCII names through their folded copies, which lie together in one
// buffer: a new file is placed in a view sorted by name after a score of
// comparisons, and reading the names themselves from all over the heap cost
// most of the time of a sorted scan. The order is compareTexts' for ASCII.
int FileFilter::compareFoldedNames(const RecoveredFile& a, const RecoveredFile& b) const
{
    const std::optional<std::string_view> x = foldedName(a.id);
    const std::optional<std::string_view> y = foldedName(b.id);
    // An entry of another length is not the name's.
    if (!x || !y || x->size() != size_t(a.name.size()) || y->size() != size_t(b.name.size()))
        return kNotFolded;
    const int order = x->compare(*y);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Equal keys keep the found order in both directions.
bool FileFilter::before(int a, int b) const
{
    if (m_sortColumn >= 0) {
        const int order = keyOrder(m_files->fileAt(a), a, m_files->fileAt(b), b);
        if (order != 0)
            return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
    }
    return a < b;
}

void FileFilter::sortRows(std::vector<int>& rows)
{
    if (m_sortColumn < 0) {
        std::sort(rows.begin(), rows.end());
        return;
    }
    if (rows.size() > 4096)
        rankRows(m_sortRole);
    const bool ranked = m_sortRole == m_rankedRole && sortCaseSensitivity() == m_rankedCase &&
                        std::all_of(rows.cbegin(), rows.cend(), [this](int row) { return rankOf(row) >= 0; });
    if (!ranked) {
        std::sort(rows.begin(), rows.end(), [this](int a, int b) { return before(a, b); });
        return;
    }
    std::vector<std::pair<int, int>> keyed;
    keyed.reserve(rows.size());
    for (const int row : rows)
        keyed.emplace_back(m_sortOrder == Qt::AscendingOrder ? rankOf(row) : -rankOf(row), row);
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i)
        rows[i] = keyed[i].second;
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
    return sourceRow >= 0 && sourceRow < qsizetype(m_ranks.size()) ? m_ranks[size_t(sourceRow)] : -1;
}

void FileFilter::forgetRanks(int first, int last)
{
    if (last < 0) {
        m_ranks.clear();
        m_rankedRole = -1;
        return;
    }
    const int end = std::min(last + 1, int(m_ranks.size()));
    for (int row = std::max(first, 0); row < end; ++row)
        m_ranks[size_t(row)] = -1;
}

// ---------------------------------------------------------------------------
// Following the found-file model

void FileFilter::rebuild()
{
    const FileModel* files = m_files.data();
    if (!files) {
        m_rows.clear();
        return;
    }
    std::vector<int> rows;
    lowerQuery();
    if (m_kind.isEmpty() && !m_loweredBytes.isEmpty()) {
        // A search alone reads the folded names, not the files: only the
        // files it lists, and those without a folded name, are looked up.
        std::vector<std::pair<int, int>> found; // source row, id
        for (int id = 0; id < int(m_foldedNames.size()); ++id) {
            if (foldedNameHoldsQuery(id) == 1) {
                const int row = files->rowOf(id);
                if (row >= 0)
                    found.emplace_back(row, id);
            }
        }
        for (const int id : m_unfoldedIds) {
            const int row = files->rowOf(id);
            if (row >= 0 && accepts(files->fileAt(row)))
                found.emplace_back(row, id);
        }
        // A file renamed to ASCII may be in both.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        if (m_sortColumn < 0) {
            // In found order the ids are at hand.
            std::vector<int> ids;
            ids.reserve(found.size());
            for (const auto& [row, id] : found)
                ids.push_back(id);
            m_rows.assign(ids);
            return;
        }
        rows.reserve(found.size());
        for (const auto& [row, id] : found)
            rows.push_back(row);
        show(std::move(rows));
        return;
    }
    const int count = files->rowCount();
    rows.reserve(size_t(count));
    for (int row = 0; row < count; ++row) {
        if (accepts(files->fileAt(row)))
            rows.push_back(row);
    }
    show(std::move(rows));
}

// The rows the view shows, in the current order.
void FileFilter::resortAll()
{
    std::vector<int> rows;
    rows.reserve(size_t(m_rows.size()));
    for (const int id : m_rows.ids())
        rows.push_back(m_files->rowOf(id));
    show(std::move(rows));
}

// Source rows as the view's rows, sorted.
void FileFilter::show(std::vector<int> rows)
{
    sortRows(rows);
    std::vector<int> ids;
    ids.reserve(rows.size());
    for (const int row : rows)
        ids.push_back(m_files->fileAt(row).id);
    m_rows.assign(ids);
}

void FileFilter::changeLayout(const std::function<void()>& reorder)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<int> ids;
    ids.reserve(size_t(from.size()));
    for (const QModelIndex& at : from)
        ids.push_back(at.row() >= 0 && at.row() < m_rows.size() ? m_rows.at(at.row()) : -1);
    reorder();
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        const int row = ids[size_t(i)] < 0 ? -1 : m_rows.rowOf(ids[size_t(i)]);
        to.append(row < 0 ? QModelIndex() : index(row, from[i].column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// The view row before which a source row goes, searched from a row on.
int FileFilter::placeOf(int sourceRow, int from) const
{
    int low = from;
    int high = m_rows.size();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (before(sourceRow, m_files->rowOf(m_rows.at(mid))))
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// Source rows that pass the filter and are not in the view yet.
void FileFilter::insertSourceRows(std::vector<int> rows)
{
    if (rows.empty())
        return;
    const FileModel* files = m_files.data();
    sortRows(rows);
    const int size = m_rows.size();
    const auto sourceRowAt = [&](int viewRow) { return files->rowOf(m_rows.at(viewRow)); };
    std::vector<int> places(rows.size(), size);
    // Files found in a view in found order, or found after the last row of a
    // sorted one, simply go to the end.
    if (size > 0 && !before(sourceRowAt(size - 1), rows.front())) {
        int low = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            places[i] = low = placeOf(rows[i], low);
    }
    // One insertion per place, the last place first, so that the places
    // before it still hold.
    std::vector<int> ids;
    for (size_t end = rows.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && places[begin - 1] == places[end - 1])
            --begin;
        ids.clear();
        for (size_t i = begin; i < end; ++i)
            ids.push_back(files->fileAt(rows[i]).id);
        const int at = places[begin];
        beginInsertRows({}, at, at + int(ids.size()) - 1);
        m_rows.insert(at, ids.data(), int(ids.size()));
        endInsertRows();
        end = begin;
    }
}

// Rows of the view, one removal per run of neighbouring rows, the last first.
void FileFilter::removeViewRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (size_t end = rows.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        beginRemoveRows({}, rows[begin], rows[end - 1]);
        m_rows.remove(rows[begin], int(end - begin));
        endRemoveRows();
        end = begin;
    }
}

// A change of many rows (a selection of everything) names the whole view
// rather than sorting where each row stands.
void FileFilter::announceWholeView(const QList<int>& roles)
{
    if (m_rows.size() > 0)
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, columnCount() - 1), roles);
}

void FileFilter::announceChanged(std::vector<int> rows, const QList<int>& roles)
{
    if (rows.size() > size_t(kManyRows)) {
        announceWholeView(roles);
        return;
    }
    const int lastColumn = columnCount() - 1;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (size_t begin = 0; begin < rows.size();) {
        size_t end = begin + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1)
            ++end;
        emit dataChanged(index(rows[begin], 0), index(rows[end - 1], lastColumn), roles);
        begin = end;
    }
}

void FileFilter::filesInserted(int first, int last)
{
    const FileModel* files = m_files.data();
    if (first < qsizetype(m_ranks.size()))
        forgetRanks();
    foldNames(first, last);
    std::vector<int> rows;
    for (int row = first; row <= last; ++row) {
        if (accepts(files->fileAt(row)))
            rows.push_back(row);
    }
    insertSourceRows(std::move(rows));
}

void FileFilter::filesAboutToBeRemoved(int first, int last)
{
    const FileModel* files = m_files.data();
    std::vector<int> rows;
    for (int row = first; row <= last; ++row) {
        const int at = m_rows.rowOf(files->fileAt(row).id);
        if (at >= 0)
            rows.push_back(at);
    }
    removeViewRows(std::move(rows));
}

void FileFilter::filesChanged(int first, int last, const QList<int>& roles)
{
    const FileModel* files = m_files.data();
    first = std::max(first, 0);
    last = std::min(last, files->rowCount() - 1);
    if (first > last)
        return;
    if (roles.isEmpty() || roles.contains(m_rankedRole))
        forgetRanks(first, last);
    if (roles.isEmpty() || roles.contains(FileModel::FileNameRole))
        foldNames(first, last);
    const bool refilter = roles.isEmpty() || roles.contains(filterRole());
    const bool resort = m_sortColumn >= 0 && (roles.isEmpty() || roles.contains(m_sortRole));
    if (!refilter && !resort) {
        // The selection or a thumbnail: the rows stay where they are.
        if (last - first + 1 > kManyRows) {
            announceWholeView(roles);
            return;
        }
        std::vector<int> shown;
        for (int row = first; row <= last; ++row) {
            const int at = m_rows.rowOf(files->fileAt(row).id);
            if (at >= 0)
                shown.push_back(at);
        }
        announceChanged(std::move(shown), roles);
        return;
    }
    std::vector<int> gone;
    std::vector<int> stayed;
    std::vector<int> arrived;
    for (int row = first; row <= last; ++row) {
        const RecoveredFile& file = files->fileAt(row);
        const int at = m_rows.rowOf(file.id);
        const bool wanted = refilter ? accepts(file) : at >= 0;
        if (at >= 0 && !wanted)
            gone.push_back(at);
        else if (at >= 0)
            stayed.push_back(file.id);
        else if (wanted)
            arrived.push_back(row);
    }
    removeViewRows(std::move(gone));

    if (resort && !stayed.empty()) {
        // The view is still in order when every changed row is in order with
        // its neighbours; otherwise the changed rows find their places again.
        const auto sourceRowAt = [&](int viewRow) { return files->rowOf(m_rows.at(viewRow)); };
        const bool inOrder = std::all_of(stayed.cbegin(), stayed.cend(), [&](int id) {
            const int at = m_rows.rowOf(id);
            const int row = files->rowOf(id);
            return (at == 0 || !before(row, sourceRowAt(at - 1))) &&
                   (at + 1 == m_rows.size() || !before(sourceRowAt(at + 1), row));
        });
        if (!inOrder) {
            changeLayout([&] {
                if (stayed.size() > size_t(m_rows.size() / 8)) {
                    resortAll();
                    return;
                }
                std::vector<int> rows;
                for (const int id : stayed) {
                    m_rows.remove(m_rows.rowOf(id), 1);
                    rows.push_back(files->rowOf(id));
                }
                sortRows(rows);
                int low = 0;
                for (const int row : rows) {
                    low = placeOf(row, low);
                    const int id = files->fileAt(row).id;
                    m_rows.insert(low, &id, 1);
                    ++low;
                }
            });
        }
    }
    std::vector<int> changed;
    changed.reserve(stayed.size());
    for (const int id : stayed)
        changed.push_back(m_rows.rowOf(id));
    announceChanged(std::move(changed), roles);
    insertSourceRows(std::move(arrived));
}

// ---------------------------------------------------------------------------
// Filtering and sorting

void FileFilter::forgetFoldedNames()
{
    m_foldedNames.clear();
    m_foldedBytes.clear();
    m_unfoldedIds.clear();
}

void FileFilter::foldNames(int first, int last)
{
    const FileModel* files = m_files.data();
    if (!files)
        return;
    for (int row = std::max(first, 0); row <= last && row < files->rowCount(); ++row) {
        const RecoveredFile& file = files->fileAt(row);
        if (file.id < 0 || file.id >= kFoldedIds) {
            m_unfoldedIds.push_back(file.id);
            continue;
        }
        if (size_t(file.id) >= m_foldedNames.size())
            m_foldedNames.resize(std::max(size_t(file.id) + 1, m_foldedNames.size() * 3 / 2));
        FoldedName& entry = m_foldedNames[size_t(file.id)];
        entry.length = -1;
        const qsizetype size = file.name.size();
        const char16_t* units = reinterpret_cast<const char16_t*>(file.name.constData());
        if (std::any_of(units, units + size, [](char16_t unit) { return unit >= 0x80; }) ||
            m_foldedBytes.size() + size_t(size) > std::numeric_limits<quint32>::max()) {
            m_unfoldedIds.push_back(file.id);
            continue;
        }
        entry.start = quint32(m_foldedBytes.size());
        entry.length = qint32(size);
        for (qsizetype i = 0; i < size; ++i)
            m_foldedBytes.push_back(char(foldAscii(units[i])));
    }
}

void FileFilter::lowerQuery() const
{
    if (m_loweredFrom.constData() == m_query.constData() && m_loweredFrom.size() == m_query.size())
        return;
    m_loweredFrom = m_query;
    m_loweredQuery.clear();
    m_loweredBytes.clear();
    bool ascii = true;
    for (const QChar c : m_query)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        m_loweredQuery = m_query.toLower();
        m_loweredBytes = m_loweredQuery.toLatin1();
    }
}

std::optional<std::string_view> FileFilter::foldedName(int id) const
{
    if (id < 0 || size_t(id) >= m_foldedNames.size())
        return std::nullopt;
    const FoldedName entry = m_foldedNames[size_t(id)];
    if (entry.length < 0)
        return std::nullopt;
    return std::string_view(m_foldedBytes.data() + entry.start, size_t(entry.length));
}

int FileFilter::foldedNameHoldsQuery(int id) const
{
    lowerQuery();
    const std::optional<std::string_view> folded = foldedName(id);
    if (m_loweredBytes.isEmpty() || !folded)
        return -1;
    return folded->find(std::string_view(m_loweredBytes.constData(), size_t(m_loweredBytes.size()))) !=
                   std::string_view::npos
               ? 1
               : 0;
}

// Whether the file's name contains the query, case-insensitively as
// QString::contains. A search compares every file name, and most names and
// queries are ASCII, whose folding is A-Z to a-z: those are matched through
// the folded names, or here, without folding every unit through the Unicode
// tables. A name with any other unit whose ASCII units hold no match goes to
// QString::contains, since some of those units fold to ASCII letters (KELVIN
// SIGN to k, LONG S to s).
bool FileFilter::nameHoldsQuery(const RecoveredFile& file) const
{
    lowerQuery();
    const QString& name = file.name;
    const qsizetype needleSize = m_loweredQuery.size();
    if (needleSize == 0)
        return name.contains(m_query, Qt::CaseInsensitive);
    // An entry of another length is not this name's: it is matched below.
    if (const std::optional<std::string_view> folded = foldedName(file.id);
        folded && folded->size() == size_t(name.size()))
        return foldedNameHoldsQuery(file.id) == 1;
    const char16_t* needle = reinterpret_cast<const char16_t*>(m_loweredQuery.constData());
    const char16_t* text = reinterpret_cast<const char16_t*>(name.constData());
    const qsizetype size = name.size();
    bool ascii = true;
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] >= 0x80) {
            ascii = false;
            continue;
        }
        if (i + needleSize > size || foldAscii(text[i]) != needle[0])
            continue;
        qsizetype j = 1;
        while (j < needleSize && foldAscii(text[i + j]) == needle[j])
            ++j;
        if (j == needleSize)
            return true;
    }
    return !ascii && name.contains(m_query, Qt::CaseInsensitive);
}

bool FileFilter::accepts(const RecoveredFile& file) const
{
    if (!m_query.isEmpty() && !nameHoldsQuery(file))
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
    return keyOrder(files->fileAt(left.row()), left.row(), files->fileAt(right.row()), right.row()) < 0;
}

void FileFilter::filter(const QString& kind, const QString& value)
{
    if (kind == m_kind && value == m_value)
        return;
    beginResetModel();
    m_kind = kind;
    m_value = value;
    rebuild();
    endResetModel();
}

void FileFilter::setQuery(const QString& text)
{
    if (text == m_query)
        return;
    // Typing on only narrows the list: a name that holds the longer text
    // holds the shorter one, so it is listed already, at its place. (From no
    // text at all, going through every file in order is quicker.)
    const bool narrows = m_files && !m_query.isEmpty() && text.contains(m_query, Qt::CaseInsensitive);
    beginResetModel();
    m_query = text;
    if (narrows)
        narrow();
    else
        rebuild();
    endResetModel();
    emit filterChanged();
}

void FileFilter::narrow()
{
    std::vector<int> ids;
    ids.reserve(size_t(m_rows.size()));
    for (const int id : m_rows.ids()) {
        const int holds = m_kind.isEmpty() ? foldedNameHoldsQuery(id) : -1;
        if (holds == 1 || (holds < 0 && accepts(m_files->fileAt(m_files->rowOf(id)))))
            ids.push_back(id);
    }
    m_rows.assign(ids);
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
    if (role == m_sortRole && m_sortColumn == 0 && m_sortOrder == order)
        return;
    if (!m_files) {
        // The base class sorts stably from the current order: starting from
        // the found order keeps equal keys in it.
        if (m_sortColumn >= 0)
            QSortFilterProxyModel::sort(-1, Qt::AscendingOrder);
        setSortRole(role);
        QSortFilterProxyModel::sort(0, order);
        m_sortRole = role;
        m_sortColumn = 0;
        m_sortOrder = order;
        return;
    }
    changeLayout([&] {
        m_sortRole = role;
        m_sortColumn = 0;
        m_sortOrder = order;
        resortAll();
    });
}

void FileFilter::sort(int column, Qt::SortOrder order)
{
    if (!m_files) {
        QSortFilterProxyModel::sort(column, order);
        m_sortColumn = sortColumn();
        m_sortOrder = sortOrder();
        return;
    }
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    changeLayout([&] {
        m_sortColumn = column;
        m_sortOrder = order;
        resortAll();
    });
}

int FileFilter::idAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    if (m_files)
        return m_rows.at(row);
    return index(row, 0).data(FileModel::FileIdRole).toInt();
}

QVariantMap FileFilter::snapshot() const
{
    return {
        {QStringLiteral("kind"), m_kind},
        {QStringLiteral("value"), m_value},
        {QStringLiteral("query"), m_query},
        {QStringLiteral("sorted"), m_sortColumn >= 0},
        {QStringLiteral("field"), m_sortRole == FileModel::BytesRole       ? 1
                                  : m_sortRole == FileModel::ExtensionRole ? 2
                                                                           : 0},
        {QStringLiteral("descending"), m_sortOrder == Qt::DescendingOrder},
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

bool FileFilter::reserveStep(qsizetype incoming)
{
    if (!m_files)
        return false;
    // Names run to a few dozen bytes; a guess that is short only means the
    // folded bytes grow by themselves now and then.
    constexpr size_t kNameBytes = 32;
    return m_rows.reserveStep(incoming) ||
           growAhead(m_foldedNames, m_foldedNames.size() + size_t(incoming)) ||
           growAhead(m_foldedBytes, m_foldedBytes.size() + size_t(incoming) * kNameBytes);
}

bool FileFilter::acceptsId(int id) const
{
    const FileModel* files = m_files.data();
    if (!files)
        return false;
    const int row = files->rowOf(id);
    return row >= 0 && filterAcceptsRow(row, QModelIndex());
}

// ---------------------------------------------------------------------------
// Rows of the view over the found-file model; over any other model the base
// class answers.

QModelIndex FileFilter::index(int row, int column, const QModelIndex& parent) const
{
    if (!m_files)
        return QSortFilterProxyModel::index(row, column, parent);
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex FileFilter::parent(const QModelIndex& child) const
{
    return m_files ? QModelIndex() : QSortFilterProxyModel::parent(child);
}

QModelIndex FileFilter::sibling(int row, int column, const QModelIndex& at) const
{
    return m_files ? index(row, column) : QSortFilterProxyModel::sibling(row, column, at);
}

int FileFilter::rowCount(const QModelIndex& parent) const
{
    if (!m_files)
        return QSortFilterProxyModel::rowCount(parent);
    return parent.isValid() ? 0 : m_rows.size();
}

int FileFilter::columnCount(const QModelIndex& parent) const
{
    if (!m_files)
        return QSortFilterProxyModel::columnCount(parent);
    // A list model has one column.
    return parent.isValid() ? 0 : static_cast<const QAbstractItemModel*>(m_files.data())->columnCount();
}

bool FileFilter::hasChildren(const QModelIndex& parent) const
{
    if (!m_files)
        return QSortFilterProxyModel::hasChildren(parent);
    return !parent.isValid() && m_rows.size() > 0;
}

QModelIndex FileFilter::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!m_files)
        return QSortFilterProxyModel::mapToSource(proxyIndex);
    if (!proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= m_rows.size())
        return {};
    return m_files->index(m_files->rowOf(m_rows.at(proxyIndex.row())), proxyIndex.column());
}

QModelIndex FileFilter::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!m_files)
        return QSortFilterProxyModel::mapFromSource(sourceIndex);
    if (!sourceIndex.isValid() || sourceIndex.model() != m_files || sourceIndex.row() >= m_files->rowCount())
        return {};
    const int row = m_rows.rowOf(m_files->fileAt(sourceIndex.row()).id);
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

// Neighbouring rows of a sorted view are seldom neighbours in the source:
// each row is mapped on its own.
QItemSelection FileFilter::mapSelectionToSource(const QItemSelection& selection) const
{
    if (!m_files)
        return QSortFilterProxyModel::mapSelectionToSource(selection);
    QItemSelection mapped;
    for (const QItemSelectionRange& range : selection) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex left = mapToSource(index(row, range.left()));
            const QModelIndex right = mapToSource(index(row, range.right()));
            if (left.isValid() && right.isValid())
                mapped.append(QItemSelectionRange(left, right));
        }
    }
    return mapped;
}

QItemSelection FileFilter::mapSelectionFromSource(const QItemSelection& selection) const
{
    if (!m_files)
        return QSortFilterProxyModel::mapSelectionFromSource(selection);
    QItemSelection mapped;
    for (const QItemSelectionRange& range : selection) {
        if (range.model() != m_files)
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex left = mapFromSource(m_files->index(row, range.left()));
            const QModelIndex right = mapFromSource(m_files->index(row, range.right()));
            if (left.isValid() && right.isValid())
                mapped.append(QItemSelectionRange(left, right));
        }
    }
    return mapped;
}

QVariant FileFilter::data(const QModelIndex& at, int role) const
{
    if (!m_files)
        return QSortFilterProxyModel::data(at, role);
    const QModelIndex source = mapToSource(at);
    return source.isValid() ? m_files->data(source, role) : QVariant();
}

bool FileFilter::setData(const QModelIndex& at, const QVariant& value, int role)
{
    return m_files ? QAbstractProxyModel::setData(at, value, role) : QSortFilterProxyModel::setData(at, value, role);
}

QVariant FileFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_files ? QAbstractProxyModel::headerData(section, orientation, role)
                   : QSortFilterProxyModel::headerData(section, orientation, role);
}

bool FileFilter::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role)
{
    return m_files ? QAbstractProxyModel::setHeaderData(section, orientation, value, role)
                   : QSortFilterProxyModel::setHeaderData(section, orientation, value, role);
}

Qt::ItemFlags FileFilter::flags(const QModelIndex& at) const
{
    return m_files ? m_files->flags(mapToSource(at)) : QSortFilterProxyModel::flags(at);
}

QModelIndex FileFilter::buddy(const QModelIndex& at) const
{
    return m_files ? QAbstractProxyModel::buddy(at) : QSortFilterProxyModel::buddy(at);
}

QModelIndexList FileFilter::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                  Qt::MatchFlags flags) const
{
    return m_files ? QAbstractItemModel::match(start, role, value, hits, flags)
                   : QSortFilterProxyModel::match(start, role, value, hits, flags);
}

QSize FileFilter::span(const QModelIndex& at) const
{
    return m_files ? QAbstractProxyModel::span(at) : QSortFilterProxyModel::span(at);
}

bool FileFilter::canFetchMore(const QModelIndex& parent) const
{
    return m_files ? QAbstractProxyModel::canFetchMore(parent) : QSortFilterProxyModel::canFetchMore(parent);
}

void FileFilter::fetchMore(const QModelIndex& parent)
{
    if (m_files)
        QAbstractProxyModel::fetchMore(parent);
    else
        QSortFilterProxyModel::fetchMore(parent);
}

QMimeData* FileFilter::mimeData(const QModelIndexList& indexes) const
{
    return m_files ? QAbstractProxyModel::mimeData(indexes) : QSortFilterProxyModel::mimeData(indexes);
}

bool FileFilter::dropMimeData(const QMimeData* mime, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent)
{
    return m_files ? QAbstractProxyModel::dropMimeData(mime, action, row, column, parent)
                   : QSortFilterProxyModel::dropMimeData(mime, action, row, column, parent);
}

// The found files come only from the scan: the view adds and removes none.
bool FileFilter::insertRows(int row, int count, const QModelIndex& parent)
{
    return !m_files && QSortFilterProxyModel::insertRows(row, count, parent);
}

bool FileFilter::insertColumns(int column, int count, const QModelIndex& parent)
{
    return !m_files && QSortFilterProxyModel::insertColumns(column, count, parent);
}

bool FileFilter::removeRows(int row, int count, const QModelIndex& parent)
{
    return !m_files && QSortFilterProxyModel::removeRows(row, count, parent);
}

bool FileFilter::removeColumns(int column, int count, const QModelIndex& parent)
{
    return !m_files && QSortFilterProxyModel::removeColumns(column, count, parent);
}

} // namespace recovery
