#pragma once

// The interface language: which one the application starts in, switching it
// while the application runs, the translators that answer for it, the font
// family that suits it, and the re-wording of texts that were stored in some
// other language (savedText). Published to the documents as "i18n".

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTranslator>

class QQmlEngine;
class QSettings;

namespace recovery {

// Answers by source text alone from one application catalog (a JSON object
// from Chinese source text to translation), whatever the context. A text the
// catalog lacks gives an empty answer, so the next translator is asked and
// finally the source itself is shown.
class CatalogTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

    // Only while the translator is not installed: the scan worker translates
    // through the application's translators from its own thread.
    void setCatalog(const QJsonObject& catalog);

private:
    QJsonObject m_catalog;
};

class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current READ current NOTIFY changed)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY changed)
    Q_PROPERTY(QStringList codes READ codes CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(bool restartRequired READ restartRequired NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)

public:
    // One pattern of savedText, made from a catalog text with placeholders.
    struct SavedTemplate {
        QRegularExpression expression;
        QString source;              // the Chinese source text of the catalog entry
        QList<int> numbers;          // placeholder numbers in the order they stand
        qsizetype literalLength = 0; // characters outside the placeholders
    };

    // An empty language means the automatic choice (startupLanguage with the
    // application's settings, the installer file beside the executable and
    // the system's language).
    explicit LanguageManager(QObject* parent = nullptr, const QString& language = QString());
    // The same with the application catalogs read from catalogFolder (ending
    // in "/") instead of ":/i18n/"; for tests with catalogs of their own.
    LanguageManager(QObject* parent, const QString& language, const QString& catalogFolder);
    ~LanguageManager() override;

    static QStringList codes();
    static QStringList names();

    QString current() const { return m_current; }
    QString selected() const { return m_selected; }
    bool restartRequired() const { return false; }
    QString fontFamily() const;
    static QString fontFamilyFor(const QString& code);

    Q_INVOKABLE QString text(const QString& source) const;
    Q_INVOKABLE QString savedText(const QString& label) const;

    void setSelected(const QString& code);
    void attachEngine(QQmlEngine* engine);
    bool applyLanguage(const QString& code);

    // The interface language for a system locale name ("de_AT", "zh_HK").
    static QString systemLanguage(const QString& localeName);
    static QString startupLanguage(QSettings& settings, const QString& installerFile, const QString& systemDefault);

    // Sizes of the re-wording tables, for tests and measurements.
    int templateCount() const { return int(m_templates.size()); }
    int cachedCount() const { return int(m_cache.size()); }

    static constexpr int kCacheLimit = 512;
    static constexpr int kTemplateLabelLimit = 16383;

signals:
    void changed();

private:
    void buildTables();
    void addTemplate(const QString& text, const QString& source, QSet<QString>& seen);
    QString catalogPath(const QString& code) const;

    QPointer<QQmlEngine> m_engine;
    QMetaObject::Connection m_engineConnection;
    QString m_current;
    QString m_selected;
    QString m_catalogFolder;
    CatalogTranslator m_catalogTranslator;
    QHash<QString, QString> m_sourceMap;
    QSet<QString> m_sources;
    QList<SavedTemplate> m_templates;
    mutable QHash<QString, QString> m_cache;
    QTranslator m_qtBase;
    QTranslator m_qtDeclarative;
};

} // namespace recovery
