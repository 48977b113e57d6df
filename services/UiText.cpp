/*
 * A UiText holds callables that each produce a string; toString calls them in order and joins the
 * results, so translation happens only when the text is rendered. translated keeps its own copies
 * of both C strings. arg wraps a copy of the whole pattern in one new part, and operator+ appends
 * the other text's parts. UiLanguageObserver is an event filter that reacts only to a language
 * change sent to the application object.
 */
#include "services/UiText.h"

#include <QCoreApplication>

#include <utility>

namespace recovery::services {

UiText::UiText(const QString& literal)
{
    m_parts.append([literal] { return literal; });
}

UiText UiText::translated(const char* context, const char* source)
{
    UiText text;
    text.m_parts.append(
        [context = QByteArray(context), source = QByteArray(source)] {
            return QCoreApplication::translate(context.constData(), source.constData());
        });
    return text;
}

template <>
UiText UiText::arg<QString>(const QString& value) const
{
    UiText text;
    // The pattern is captured by value, so later changes to this text do not reach the result;
    // pattern and value are both rendered again at every toString.
    text.m_parts.append([pattern = *this, value] { return pattern.toString().arg(value); });
    return text;
}

template <>
UiText UiText::arg<UiText>(const UiText& value) const
{
    UiText text;
    text.m_parts.append([pattern = *this, value] { return pattern.toString().arg(value.toString()); });
    return text;
}

UiText UiText::operator+(const UiText& other) const
{
    UiText text = *this;
    text.m_parts.append(other.m_parts);
    return text;
}

QString UiText::toString() const
{
    QString rendered;
    for (const Part& part : m_parts)
        rendered += part();
    return rendered;
}

UiLanguageObserver::UiLanguageObserver(QObject* parent, std::function<void()> callback)
    : QObject(parent), m_callback(std::move(callback))
{
}

bool UiLanguageObserver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange && m_callback)
        m_callback();
    return false;
}

} // namespace recovery::services
