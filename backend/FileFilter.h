#pragma once

// The view of the found files that the results page shows: one group, a
// search on the file name, and a sort by name, size or extension.

#include "backend/FileModel.h"
#include "backend/ViewOrder.h"

#include <QPointer>
#include <QSortFilterProxyModel>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace recovery {

// Over any other model the base class does the filtering, sorting and row
// mapping. Over the found-file model the view keeps its rows itself, as file
// ids in a ViewOrder, and follows the model's changes with the same
// notifications the base class would send: the base class inserts and removes
// rows in a flat list, so a sorted view of half a million files spent most of
// a tenth of a second on each batch of found files and most of a minute on
// removing ten thousand scattered files at the end of a scan.
class FileFilter : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString query MEMBER m_query NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FileFilter(QObject* parent = nullptr);

    int count() const { return rowCount(); }

    Q_INVOKABLE void filter(const QString& kind, const QString& value);
    Q_INVOKABLE void search(const QString& text);
    Q_INVOKABLE void sortBy(int field, bool descending);
    Q_INVOKABLE int idAt(int row) const;
    Q_INVOKABLE QVariantMap snapshot() const;

    // For the controller: scan-state files and the focused file.
    void restore(const QVariantMap& snapshot);
    bool acceptsId(int id) const;
    // Over the found-file model: grows the view's index when `incoming` more
    // files would fill it; whether it grew.
    bool reserveStep(qsizetype incoming);

    void setSourceModel(QAbstractItemModel* model) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QItemSelection mapSelectionToSource(const QItemSelection& selection) const override;
    QItemSelection mapSelectionFromSource(const QItemSelection& selection) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    using QObject::parent;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex buddy(const QModelIndex& index) const override;
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;
    QSize span(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;

signals:
    void filterChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool accepts(const RecoveredFile& file) const;
    bool nameHoldsQuery(const RecoveredFile& file) const;
    // The query lowered, and as bytes when it is ASCII.
    void lowerQuery() const;
    // Whether an id's folded name holds the query: 1 or 0, or -1 when the id
    // has no folded name or the query is not ASCII.
    int foldedNameHoldsQuery(int id) const;
    // An id's folded name, none when it has no entry. An entry whose length
    // differs from the file's name is not that name's.
    std::optional<std::string_view> foldedName(int id) const;
    // -1, 0 or 1 as the folded names of two files order, or kNotFolded when
    // either has none.
    static constexpr int kNotFolded = 2;
    int compareFoldedNames(const RecoveredFile& a, const RecoveredFile& b) const;
    // Folds the names of the source rows first..last into the name table.
    void foldNames(int first, int last);
    void forgetFoldedNames();
    bool acceptsSourceData(int sourceRow, const QModelIndex& sourceParent) const;
    void setQuery(const QString& text);
    void applySort(int role, Qt::SortOrder order);
    int keyOrder(const RecoveredFile& a, int rowA, const RecoveredFile& b, int rowB) const;
    // Whether source row a comes before source row b in the view.
    bool before(int a, int b) const;
    void sortRows(std::vector<int>& rows);

    // Following the found-file model.
    void followFiles(FileModel* files);
    void rebuild();
    // The listed rows that still pass, in their order.
    void narrow();
    void resortAll();
    void show(std::vector<int> rows);
    void changeLayout(const std::function<void()>& reorder);
    void insertSourceRows(std::vector<int> rows);
    void removeViewRows(std::vector<int> rows);
    int placeOf(int sourceRow, int from) const;
    void announceWholeView(const QList<int>& roles);
    void announceChanged(std::vector<int> rows, const QList<int>& roles);
    void filesInserted(int first, int last);
    void filesAboutToBeRemoved(int first, int last);
    void filesChanged(int first, int last, const QList<int>& roles);

    // Ranks the source rows by the sort key when the ranks are missing or
    // stale, before a large number of rows is sorted.
    void rankRows(int role);
    int rankOf(int sourceRow) const;
    void forgetRanks(int first = 0, int last = -1);

    QString m_kind;
    QString m_value;
    QString m_query;
    // The query ASCII-lowered once per query (empty when it holds other
    // characters), shared with the m_query it was made from: QML may set
    // the query directly.
    mutable QString m_loweredFrom;
    mutable QString m_loweredQuery;
    mutable QByteArray m_loweredBytes;

    // The ASCII file names, folded to lower case back to back in one buffer
    // and found by file id: a search over half a million files then reads
    // one run of memory instead of as many strings spread over the heap.
    // Names with other characters, and ids outside the table, have no entry
    // and are matched through their strings.
    struct FoldedName {
        quint32 start = 0;
        qint32 length = -1; // -1: no entry
    };
    std::vector<FoldedName> m_foldedNames; // by id
    std::vector<char> m_foldedBytes;
    std::vector<int> m_unfoldedIds; // the ids of files without an entry (may repeat)
    int m_sortRole = FileModel::FileNameRole;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    // Set only when the source is exactly a FileModel; then m_rows are the
    // ids the view shows, in its order.
    QPointer<FileModel> m_files;
    ViewOrder m_rows;
    QList<QMetaObject::Connection> m_fileConnections;

    // Where each source row stands in the order of one sort key (equal keys,
    // equal ranks; -1 for rows added or changed since), so that a large sort
    // compares two integers instead of two file names.
    std::vector<int> m_ranks;
    int m_rankedRole = -1;
    Qt::CaseSensitivity m_rankedCase = Qt::CaseSensitive;
};

} // namespace recovery
