#pragma once

// Every folder level that holds found files, each with the number of files in
// it and below it, as a flat list. The results page draws its folder tree
// from this list sorted by path.

#include <QAbstractListModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTimer>

namespace recovery {

class DirectoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        LabelRole = 257,
        PathRole,
        DepthRole,
        CountRole,
    };

    explicit DirectoryModel(QObject* parent = nullptr);

    // Per-folder changes of the number of files; applied by flush() at most
    // 150 ms after the first change that is not applied yet.
    void addPaths(const QHash<QString, int>& deltas);
    void flush();
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    bool hasFiles(const QString& path) const { return m_counts.value(path) > 0; }

    QStringList m_rows;
    QHash<QString, int> m_counts;
    QHash<QString, int> m_pending;
    QTimer m_flushTimer;
};

// The folders sorted by path so that every folder comes right before the
// folders below it: "/" ranks below every other character, so "a/x" follows
// "a" ahead of "a-b" and "a 2". Otherwise code unit by code unit, case
// sensitive.
class FolderList : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit FolderList(DirectoryModel* folders = nullptr, QObject* parent = nullptr);

    static bool pathLess(const QString& left, const QString& right);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace recovery
