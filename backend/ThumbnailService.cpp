#include "backend/ThumbnailService.h"

#include "backend/FileModel.h"

namespace recovery {

ThumbnailService::ThumbnailService(FileModel& model, QObject* parent) : QObject(parent), m_model(model) {}

void ThumbnailService::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    if (!on)
        emit readCancelled();
}

void ThumbnailService::accept(int id, uint ticket, const QByteArray& data, const QString& extension,
                              const QString& message)
{
    Q_UNUSED(ticket)
    Q_UNUSED(extension)
    if (!message.isEmpty() || data.isEmpty())
        return;
    m_model.setThumbnail(id, QStringLiteral("data:application/octet-stream;base64,") +
                                 QString::fromLatin1(data.toBase64()));
}

} // namespace recovery
