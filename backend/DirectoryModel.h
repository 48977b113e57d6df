#pragma once

// Every folder level that holds found files, each with the number of files in
// it and below it, as a flat list. The results page draws its folder tree
// from this list sorted by path.

#include <QAbstractListModel>
#include <QHash>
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

} // namespace recovery
