#include "app/LanguageManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>

#include <algorithm>

namespace recovery {

namespace {

struct Language {
    const char* code;
    const char* name; // UTF-8, as shown in the language menu
    const char* font;
    const char* qtSuffix;
};

// The order is the order of codes() and names().
constexpr Language kLanguages[] = {
    {"zh_CN", "简体中文", "Microsoft YaHei", "zh_CN"},
    {"zh_TW", "繁體中文", "Microsoft JhengHei UI", "zh_TW"},
    {"en_US", "English", "Segoe UI", "en"},
    {"ja_JP", "日本語", "Yu Gothic UI", "ja"},
    {"ko_KR", "한국어", "Malgun Gothic", "ko"},
    {"de_DE", "Deutsch", "Segoe UI", "de"},
    {"fr_FR", "Français", "Segoe UI", "fr"},
    {"it_IT", "Italiano", "Segoe UI", "it"},
    {"es_ES", "Español", "Segoe UI", "es"},
};

const Language* findLanguage(const QString& code)
{
    for (const Language& language : kLanguages) {
        if (code == QLatin1String(language.code))
            return &language;
    }
    return nullptr;
}

const QString kLanguageKey = QStringLiteral("preferences/language");
const QString kRevisionKey = QStringLiteral("preferences/installLanguageRevision");
const QString kSourceLanguage = QStringLiteral("zh_CN");

// "%" with an optional "L" and a number from 1 to 99 without a leading zero.
const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("%L?([1-9][0-9]?)"));
    return pattern;
}

QJsonObject readCatalog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

QString CatalogTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    const auto it = m_catalog.constFind(QString::fromUtf8(sourceText));
    return it == m_catalog.constEnd() ? QString() : it->toString();
}

bool CatalogTranslator::isEmpty() const
{
    return m_catalog.isEmpty();
}

void CatalogTranslator::setCatalog(const QJsonObject& catalog)
{
    m_catalog = catalog;
}

LanguageManager::LanguageManager(QObject* parent, const QString& language)
    : LanguageManager(parent, language, QStringLiteral(":/i18n/"))
{
}

LanguageManager::LanguageManager(QObject* parent, const QString& language, const QString& catalogFolder)
    : QObject(parent), m_catalogFolder(catalogFolder)
{
    QString code = language;
    if (code.isEmpty()) {
        QSettings settings;
        code = startupLanguage(settings,
                               QCoreApplication::applicationDirPath() + QStringLiteral("/installer-language.ini"),
                               systemLanguage(QLocale::system().name()));
    }
    if (!findLanguage(code))
        code = QStringLiteral("en_US");
    m_current = code;
    m_selected = code;
    buildTables();
    // When the catalog cannot be read, the chosen code stays and no
    // translator is installed: the interface shows the source texts.
    applyLanguage(code);
}

LanguageManager::~LanguageManager() = default;

QStringList LanguageManager::codes()
{
    QStringList list;
    for (const Language& language : kLanguages)
        list.append(QLatin1String(language.code));
    return list;
}

QStringList LanguageManager::names()
{
    QStringList list;
    for (const Language& language : kLanguages)
        list.append(QString::fromUtf8(language.name));
    return list;
}

QString LanguageManager::fontFamily() const
{
    return fontFamilyFor(m_current);
}

QString LanguageManager::fontFamilyFor(const QString& code)
{
    const Language* language = findLanguage(code);
    return QLatin1String(language ? language->font : "Segoe UI");
}

QString LanguageManager::catalogPath(const QString& code) const
{
    return m_catalogFolder + code + QStringLiteral(".json");
}

QString LanguageManager::systemLanguage(const QString& localeName)
{
    QString name = localeName;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (name.startsWith(QLatin1String("zh"))) {
        if (name == QLatin1String("zh_TW") || name == QLatin1String("zh_HK") || name == QLatin1String("zh_MO"))
            return QStringLiteral("zh_TW");
        return kSourceLanguage;
    }
    // "C" and "POSIX" match no language and give English.
    const QString prefix = name.section(QLatin1Char('_'), 0, 0) + QLatin1Char('_');
    for (const Language& language : kLanguages) {
        if (QLatin1String(language.code).startsWith(prefix))
            return QLatin1String(language.code);
    }
    return QStringLiteral("en_US");
}

QString LanguageManager::startupLanguage(QSettings& settings, const QString& installerFile,
                                         const QString& systemDefault)
{
    QString fallback = findLanguage(systemDefault) ? systemDefault : QStringLiteral("en_US");
    if (!installerFile.isEmpty() && QFileInfo::exists(installerFile)) {
        QSettings installer(installerFile, QSettings::IniFormat);
        const QString language = installer.value(QStringLiteral("Install/Language")).toString();
        const QString revision = installer.value(QStringLiteral("Install/Revision")).toString();
        if (installer.status() == QSettings::NoError && findLanguage(language) && !revision.isEmpty() &&
            revision.size() <= 128) {
            fallback = language;
            const QString stamp = revision + QLatin1Char('/') + language;
            // An installer's choice is applied once per revision and
            // language; afterwards the user's own choice wins.
            if (settings.value(kRevisionKey).toString() != stamp) {
                settings.setValue(kLanguageKey, language);
                settings.setValue(kRevisionKey, stamp);
                settings.sync();
                return language;
            }
        }
    }
    const QString stored = settings.value(kLanguageKey, fallback).toString();
    return findLanguage(stored) ? stored : fallback;
}

bool LanguageManager::applyLanguage(const QString& code)
{
    const Language* language = findLanguage(code);
    if (!language)
        return false;
    QJsonObject catalog;
    if (code != kSourceLanguage) {
        catalog = readCatalog(catalogPath(code));
        if (catalog.isEmpty())
            return false;
    }

    // The catalog changes only while its translator is out of the
    // application: the scan worker may be translating at the same time.
    QCoreApplication::removeTranslator(&m_qtDeclarative);
    QCoreApplication::removeTranslator(&m_qtBase);
    QCoreApplication::removeTranslator(&m_catalogTranslator);

    m_selected = code;
    m_current = code;
    m_cache.clear();
    QLocale::setDefault(QLocale(code));

    m_catalogTranslator.setCatalog(catalog);
    if (code != kSourceLanguage)
        QCoreApplication::installTranslator(&m_catalogTranslator);

    // Installed last, asked first: the declarative catalog, the base one,
    // then ours. A catalog Qt does not ship (declarative Italian) is left out.
    const QString suffix = QLatin1String(language->qtSuffix);
    if (m_qtBase.load(QStringLiteral(":/i18n/qt/qtbase_") + suffix + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(&m_qtBase);
    if (m_qtDeclarative.load(QStringLiteral(":/i18n/qt/qtdeclarative_") + suffix + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(&m_qtDeclarative);
    return true;
}

void LanguageManager::setSelected(const QString& code)
{
    if (!findLanguage(code) || code == m_selected)
        return;
    if (!applyLanguage(code))
        return;
    QSettings settings;
    settings.setValue(kLanguageKey, code);
    emit changed();
}

void LanguageManager::attachEngine(QQmlEngine* engine)
{
    if (m_engine)
        disconnect(m_engineConnection);
    m_engine = engine;
    if (!engine)
        return;
    // retranslate() re-evaluates only qsTr bindings. Setting "i18n" again,
    // to the same object, re-evaluates every binding that reads it, so that
    // text(), savedText() and fontFamily follow the switch too.
    m_engineConnection = connect(this, &LanguageManager::changed, engine, [this, engine] {
        engine->retranslate();
        engine->rootContext()->setContextProperty(QStringLiteral("i18n"), this);
    });
}

QString LanguageManager::text(const QString& source) const
{
    // The translators take C strings: a text with a NUL inside would come
    // back cut at it. No catalog text holds one, so it is its own answer.
    if (source.contains(QChar(0)))
        return source;
    return QCoreApplication::translate("Recovery", source.toUtf8().constData());
}

void LanguageManager::buildTables()
{
    QSet<QString> seenExpressions;
    for (const Language& language : kLanguages) {
        const QString code = QLatin1String(language.code);
        if (code == kSourceLanguage)
            continue;
        if (!QFile::exists(catalogPath(code)))
            continue;
        const QJsonObject catalog = readCatalog(catalogPath(code));
        for (auto it = catalog.constBegin(); it != catalog.constEnd(); ++it) {
            const QString source = it.key();
            const QString translation = it.value().toString();
            m_sources.insert(source);
            m_sourceMap.insert(translation, source);
            addTemplate(source, source, seenExpressions);
            addTemplate(translation, source, seenExpressions);
        }
    }
    // The most specific pattern first: otherwise "Used %1" would take the
    // whole of "Used %1 · Free %2 ..." as its one argument and leave the rest
    // untranslated. Patterns with as much literal text keep their order.
    std::stable_sort(m_templates.begin(), m_templates.end(),
                     [](const SavedTemplate& a, const SavedTemplate& b) { return a.literalLength > b.literalLength; });
}

void LanguageManager::addTemplate(const QString& text, const QString& source, QSet<QString>& seen)
{
    QString expression = QStringLiteral("\\A");
    QList<int> numbers;
    qsizetype end = 0;
    qsizetype literalLength = 0;
    QRegularExpressionMatchIterator matches = placeholderPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        literalLength += match.capturedStart() - end;
        expression += QRegularExpression::escape(text.mid(end, match.capturedStart() - end));
        expression += QStringLiteral("([\\s\\S]*?)");
        numbers.append(match.captured(1).toInt());
        end = match.capturedEnd();
    }
    if (numbers.isEmpty())
        return;
    literalLength += text.size() - end;
    expression += QRegularExpression::escape(text.mid(end)) + QStringLiteral("\\z");
    if (seen.contains(expression))
        return;
    seen.insert(expression);
    m_templates.append({QRegularExpression(expression), source, numbers, literalLength});
}

QString LanguageManager::savedText(const QString& label) const
{
    if (label.isEmpty())
        return label;
    const auto cached = m_cache.constFind(label);
    if (cached != m_cache.constEnd())
        return *cached;

    // A source text is taken as itself: a translation in one catalog may
    // equal another entry's source text (Traditional or Japanese writing of
    // a Simplified text), and the reverse map would then turn a stored
    // source text into a different one.
    const QString source = m_sources.contains(label) ? label : m_sourceMap.value(label, label);
    QString result = text(source);

    if (result == label && label.size() <= kTemplateLabelLimit) {
        for (const SavedTemplate& savedTemplate : m_templates) {
            const QRegularExpressionMatch match = savedTemplate.expression.match(label);
            if (!match.hasMatch())
                continue;
            QHash<int, QString> arguments;
            bool consistent = true;
            for (qsizetype i = 0; i < savedTemplate.numbers.size() && consistent; ++i) {
                const int number = savedTemplate.numbers[i];
                const QString captured = match.captured(int(i) + 1);
                const auto known = arguments.constFind(number);
                if (known == arguments.constEnd())
                    arguments.insert(number, captured);
                else
                    consistent = *known == captured;
            }
            if (!consistent)
                continue;
            const QString translated = text(savedTemplate.source);
            QString filled;
            qsizetype end = 0;
            QRegularExpressionMatchIterator placeholders = placeholderPattern().globalMatch(translated);
            while (placeholders.hasNext()) {
                const QRegularExpressionMatch placeholder = placeholders.next();
                filled += QStringView(translated).mid(end, placeholder.capturedStart() - end);
                const auto argument = arguments.constFind(placeholder.captured(1).toInt());
                filled += argument == arguments.constEnd() ? placeholder.captured(0) : *argument;
                end = placeholder.capturedEnd();
            }
            filled += QStringView(translated).mid(end);
            result = filled;
            break;
        }
    }

    if (result == label && label.contains(QLatin1Char('\n'))) {
        const QStringList lines = label.split(QLatin1Char('\n'));
        QStringList reworded;
        reworded.reserve(lines.size());
        for (const QString& line : lines)
            reworded.append(savedText(line));
        result = reworded.join(QLatin1Char('\n'));
    }

    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();
    m_cache.insert(label, result);
    return result;
}

} // namespace recovery
