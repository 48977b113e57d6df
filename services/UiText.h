#pragma once

// A user-visible text kept in a language-independent form: a list of parts
// that become a string only when the text is shown, through the translators
// installed at that moment. A status line built from it follows a language
// switch without being set again.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace recovery::services {

class UiText {
public:
    UiText() = default;
    // One literal part, shown as it is (a server's message, a value).
    UiText(const QString& literal); // NOLINT(google-explicit-constructor): texts mix freely with strings

    // One part translated when shown (both strings are copied).
    static UiText translated(const char* context, const char* source);

    // The rendered text with its lowest-numbered placeholder replaced by
    // `value` (rendered too, when it is a text).
    template <typename T>
    UiText arg(const T& value) const;

    UiText operator+(const UiText& other) const;

    QString toString() const;

private:
    using Part = std::function<QString()>;
    QList<Part> m_parts;
};

template <>
UiText UiText::arg<QString>(const QString& value) const;
template <>
UiText UiText::arg<UiText>(const UiText& value) const;

// Runs its callback when the application object receives a language change
// (installing or removing a translator sends one). The event goes on to every
// other receiver.
class UiLanguageObserver : public QObject {
public:
    UiLanguageObserver(QObject* parent, std::function<void()> callback);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_callback;
};

} // namespace recovery::services
