#pragma once

// A translator over one of the application's catalogs (resources/i18n), for
// tests of translated texts: looks a text up by its source alone, whatever
// its context, as the application's own translator does.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTranslator>

namespace testsupport {

class CatalogTestTranslator : public QTranslator {
public:
    // `language` as in the catalog's file name, "en_US".
    bool load(const QString& catalogFolder, const QString& language)
    {
        QFile file(catalogFolder + QStringLiteral("/") + language + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        m_texts = document.object();
        return document.isObject();
    }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        return m_texts.value(QString::fromUtf8(sourceText)).toString();
    }

    bool isEmpty() const override { return m_texts.isEmpty(); }

private:
    QJsonObject m_texts;
};

} // namespace testsupport
