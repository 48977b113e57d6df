#pragma once

// Makes the small pictures of the result rows from the leading bytes of each
// file, which its owner has the scan backend read. For now it keeps only the
// members its owner wires and switches; it asks for nothing by itself.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace recovery {

class FileModel;

class ThumbnailService : public QObject {
    Q_OBJECT

public:
    explicit ThumbnailService(FileModel& model, QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    // Nothing when unchanged; switching off withdraws the read under way.
    void setEnabled(bool on);
    void retryFailures() {}
    // The backend's answer to readRequested. Until pictures are rendered, the
    // bytes of a read are kept on the file as a data address.
    void accept(int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message);

    Q_INVOKABLE void watch(QObject* owner, int id, bool visible)
    {
        Q_UNUSED(owner)
        Q_UNUSED(id)
        Q_UNUSED(visible)
    }

signals:
    void readRequested(int id, uint ticket);
    void readCancelled();

private:
    FileModel& m_model;
    bool m_enabled = true;
};

} // namespace recovery
