#include "backend/PreviewSession.h"

#include "backend/PreviewKind.h"

#include <QCoreApplication>

namespace recovery {

PreviewSession::PreviewSession(QObject* parent) : QObject(parent) {}

void PreviewSession::drop()
{
    m_kind.clear();
    m_imageUrl.clear();
    m_text.clear();
    m_message.clear();
}

uint PreviewSession::begin()
{
    drop();
    m_busy = true;
    m_message = QCoreApplication::translate("Recovery", "正在读取预览…");
    emit changed();
    return ++m_ticket;
}

void PreviewSession::clear()
{
    drop();
    ++m_ticket;
    m_busy = false;
    emit changed();
}

void PreviewSession::accept(uint ticket, const QByteArray& data, const QString& extension, const QString& message)
{
    Q_UNUSED(data)
    if (ticket != m_ticket)
        return;
    m_busy = false;
    m_message = message;
    if (message.isEmpty())
        m_kind = previewKind(extension);
    emit changed();
}

} // namespace recovery
