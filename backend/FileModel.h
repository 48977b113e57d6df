#pragma once

// The found files of the current task as a list model, with the indexes that
// let the results page count, check and select whole groups of files without
// walking them.

#include "backend/ChunkedList.h"
#include "backend/IdSet.h"
#include "backend/RecoveredFile.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <vector>

namespace recovery {

// The kinds of file groups.
inline const QString kCategory = QStringLiteral("category");
inline const QString kExtension = QStringLiteral("extension");
inline const QString kDeleted = QStringLiteral("deleted");
inline const QString kPath = QStringLiteral("path");

class FileModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList categoryScope READ categoryScope NOTIFY categoryScopeChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSize READ selectedSize NOTIFY selectionChanged)

public:
    enum Role {
        FileIdRole = 257,
        FileNameRole,
        FilePathRole,
        ExtensionRole,
        CategoryRole,
        BytesRole,
        SizeTextRole,
        ModifiedRole,
        ThumbnailRole,
        ChosenRole,
        DeletedRole,
        FilterMetadataRole,
    };

    // The files of one group and how many of them are selected.
    struct Group {
        IdSet members;
        int selected = 0;
    };

    explicit FileModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    const QStringList& categoryScope() const { return m_categoryScope; }
    int selectedCount() const { return int(m_selection.size()); }
    QString selectedSize() const;

    Q_INVOKABLE void toggle(int id);
    Q_INVOKABLE void selectAll(bool selected);
    Q_INVOKABLE bool isSelected(int id) const;
    Q_INVOKABLE int groupCount(const QString& kind, const QString& value) const;
    Q_INVOKABLE int groupCheckState(const QString& kind, const QString& value) const;
    Q_INVOKABLE void selectGroup(const QString& kind, const QString& value, bool selected);
    Q_INVOKABLE QVariantMap get(int id) const;

    // Fed by the controller from the scan backend's batches.
    void append(const FileBatch& batch);
    void refresh(const FileBatch& batch);
    // Grows one of the indexes that `incoming` more files would fill, so that
    // no single append grows them all at once; false when none needs to.
    bool reserveStep(qsizetype incoming);
    void resetForCategories(const QStringList& categories);
    void clear();
    // For the thumbnail service; an empty address clears the thumbnail.
    void setThumbnail(int id, const QString& url);

    // Read directly by the controller and the filter model.
    // The record at a row; the row must lie in [0, rowCount()).
    const RecoveredFile& fileAt(int row) const;
    // The row of a file, -1 when the id is not in the model. Stays right
    // while row removals are being announced.
    int rowOf(int id) const;
    // The selected ids in ascending order, so that two lists of the same
    // selection always compare equal.
    QList<int> selectedIds() const;
    quint64 selectedBytes() const { return m_selectedBytes; }

    static QString groupKey(const QString& kind, QString value);
    static QStringList groupKeys(const RecoveredFile& file);

signals:
    void summaryChanged();
    void categoryScopeChanged();
    void countChanged();
    void selectionChanged();
    void groupsChanged();
    void pathsChanged(const QHash<QString, int>& deltas);

private:
    bool inScope(const QString& category) const { return m_categoryScope.contains(category); }
    // Also points the file's texts at the cached copies of equal texts.
    QStringList sharedGroupKeys(RecoveredFile& file);
    void indexGroups(RecoveredFile& file);
    void unindexGroups(int id);
    bool setSelected(int id, bool selected);
    // Phases of refresh().
    void removeOutOfScope(const FileBatch& batch);
    void updateRecords(const FileBatch& batch);
    static QList<int> changedRoles(const RecoveredFile& from, const RecoveredFile& to);
    // Logical row -> position in m_rows while a removal is being announced.
    int storedRow(int row) const;
    qsizetype erasedCount() const { return qsizetype(m_erased.size()) - m_erasedFrom; }

    ChunkedList<RecoveredFile> m_rows;
    QStringList m_categoryScope;
    QHash<int, int> m_rowIndex;
    QSet<int> m_selection;
    quint64 m_selectedBytes = 0;
    QHash<QString, Group> m_groups;
    QHash<int, QStringList> m_keyLists;
    // The texts and group key texts already made: by folder (the keys of its
    // levels, and the key lists its files share), by category, extension and
    // deleted state, and the modification dates.
    struct Folder {
        QStringList keys;
        QList<QStringList> shared;
    };
    QHash<QString, Folder> m_folders;
    QHash<QString, QString> m_valueKeys[3];
    QSet<QString> m_dates;

    // Removing scattered rows is announced run by run, but the rows are
    // erased and the row index renumbered only once at the end. Until then
    // m_erased[m_erasedFrom..] are the stored rows already announced as
    // removed, and every look-up by row or id steps over them.
    std::vector<int> m_erased;
    qsizetype m_erasedFrom = 0;
};

} // namespace recovery
