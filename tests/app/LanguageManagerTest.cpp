// The language manager: start-up choice, switching, the translators it
// installs, and the re-wording of stored texts, with the real catalogs and,
// where a case needs texts the product does not have, with fixture catalogs.

#include "app/LanguageManager.h"
#include "tests/fuzz/SavedTextHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using recovery::LanguageManager;

namespace {

std::string str(const QString& text)
{
    // Converting to std::string lets gtest print readable values in failure messages.
    return text.toStdString();
}

QString translateQt(const char* context, const char* source)
{
    // Looks the text up through whatever translators the application has installed, so it shows
    // what LanguageManager put in place.
    return QCoreApplication::translate(context, source);
}

// Counts the language-change events the application receives: one for every
// translator installed or removed.
class LanguageChangeCounter : public QObject {
public:
    // Filters events of the whole application. The destructor removes the filter, so the
    // application never keeps a pointer to a destroyed counter.
    LanguageChangeCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~LanguageChangeCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counts only LanguageChange events sent to the application object. Returning false lets
        // every event pass on unchanged.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
            ++count;
        return false;
    }
};

// Catalogs of the test's own in a temporary folder, by language code.
class FixtureCatalogs {
public:
    // Writes the catalog as "<code>.json" in the temporary folder. A failed ASSERT here leaves
    // only this helper, after marking the test failed.
    void add(const QString& code, const QJsonObject& catalog)
    {
        QFile file(m_folder.filePath(code + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(catalog).toJson());
    }
    // Writes the bytes as given, so a test can supply catalogs that are not valid JSON.
    void addRaw(const QString& code, const QByteArray& content)
    {
        QFile file(m_folder.filePath(code + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Returns the folder with a trailing slash, the form the tests pass as the manager's third
    // constructor argument.
    QString folder() const { return m_folder.path() + QLatin1Char('/'); }

private:
    // QTemporaryDir deletes the folder and its catalogs when the fixture is destroyed.
    QTemporaryDir m_folder;
};

QString storedLanguage()
{
    // Uses the default QSettings, the same application store that the manager's stored choice is
    // checked in.
    return QSettings().value(QStringLiteral("preferences/language")).toString();
}

void clearStoredLanguage()
{
    QSettings settings;
    // Removes every key under "preferences", so a test starts with no stored choice and leaves
    // none behind.
    settings.remove(QStringLiteral("preferences"));
}

} // namespace

TEST(LanguageManagerTest, SystemLocaleChoosesTheInterfaceLanguage)
{
    const std::pair<const char*, const char*> cases[] = {
        {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_TW", "zh_TW"}, {"zh_SG", "zh_CN"}, {"zh_CN", "zh_CN"},
        {"de_AT", "de_DE"}, {"de_DE", "de_DE"}, {"pt_BR", "en_US"}, {"fr_CA", "fr_FR"}, {"es_MX", "es_ES"},
        {"it_CH", "it_IT"}, {"ja_JP", "ja_JP"}, {"ko_KR", "ko_KR"}, {"en_GB", "en_US"}, {"C", "en_US"},
        {"POSIX", "en_US"}, {"", "en_US"},
    };
    // The cases show the mapping: Hong Kong and Macau go to zh_TW, Singapore to zh_CN, and other
    // regional variants to the language's main code. pt_BR, en_GB, C, POSIX and an empty name all
    // give en_US.
    for (const auto& [locale, expected] : cases)
        EXPECT_EQ(str(LanguageManager::systemLanguage(QLatin1String(locale))), expected) << locale;
}

TEST(LanguageManagerTest, InstallerLanguageIsAppliedOncePerRevisionAndLanguage)
{
    QTemporaryDir folder;
    // An INI file in the temporary folder keeps this test away from the application's real
    // settings.
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const QString installer = folder.filePath(QStringLiteral("installer-language.ini"));
    auto writeInstaller = [&installer](const QString& language, const QString& revision) {
        QSettings file(installer, QSettings::IniFormat);
        file.setValue(QStringLiteral("Install/Language"), language);
        file.setValue(QStringLiteral("Install/Revision"), revision);
    };

    // No installer file, nothing stored: the system's language, or English
    // for a code that is not one of ours.
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "fr_FR");
    // pt_BR is not one of the nine codes, so the system language gives way to en_US.
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("pt_BR"))), "en_US");

    // First start after the installer chose Japanese.
    writeInstaller(QStringLiteral("ja_JP"), QStringLiteral("7"));
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "ja_JP");
    EXPECT_EQ(str(settings.value(QStringLiteral("preferences/language")).toString()), "ja_JP");
    // The marker records "revision/language", so the same installer file is not applied again.
    EXPECT_EQ(str(settings.value(QStringLiteral("preferences/installLanguageRevision")).toString()), "7/ja_JP");

    // The user switches to German; a restart with the same file keeps it.
    settings.setValue(QStringLiteral("preferences/language"), QStringLiteral("de_DE"));
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "de_DE");
    // The second call shows that an unchanged marker keeps the user's choice on every restart, not
    // just the first.
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "de_DE");

    // A new installer revision brings Japanese back once.
    writeInstaller(QStringLiteral("ja_JP"), QStringLiteral("8"));
    // Revision 8 differs from the recorded 7, so the installer language is applied again and the
    // marker becomes "8/ja_JP".
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "ja_JP");
    EXPECT_EQ(str(settings.value(QStringLiteral("preferences/installLanguageRevision")).toString()), "8/ja_JP");
    settings.setValue(QStringLiteral("preferences/language"), QStringLiteral("de_DE"));
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "de_DE");

    // Ignored installer files leave the stored preference in force.
    const std::pair<QString, QString> ignored[] = {
        {QStringLiteral("ko_KR"), QString(129, QLatin1Char('9'))},
        {QStringLiteral("ko_KR"), QString()},
        {QStringLiteral("pt_BR"), QStringLiteral("9")},
        {QString(), QStringLiteral("9")},
    };
    // Four files are ignored: a revision of 129 characters, an empty revision, a language outside
    // the codes, and an empty language. Each leaves both the stored choice and the marker
    // untouched.
    for (const auto& [language, revision] : ignored) {
        writeInstaller(language, revision);
        EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "de_DE")
            << str(language) << " " << revision.size();
        EXPECT_EQ(str(settings.value(QStringLiteral("preferences/installLanguageRevision")).toString()), "8/ja_JP");
    }
    // 128 characters are still a revision.
    writeInstaller(QStringLiteral("ko_KR"), QString(128, QLatin1Char('9')));
    // A revision of 128 characters is accepted, so the length limit includes 128.
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "ko_KR");

    // An unknown stored language gives the fallback: the installer's.
    settings.setValue(QStringLiteral("preferences/language"), QStringLiteral("xx_XX"));
    // The stored xx_XX is unknown, so the fallback is the installer's ko_KR, not the system's
    // fr_FR.
    EXPECT_EQ(str(LanguageManager::startupLanguage(settings, installer, QStringLiteral("fr_FR"))), "ko_KR");
}

TEST(LanguageManagerTest, AutomaticChoiceReadsTheApplicationSettings)
{
    // No installer file lies beside the test executable: the stored choice
    // wins, and an unknown one gives way to the system's language.
    clearStoredLanguage();
    QSettings().setValue(QStringLiteral("preferences/language"), QStringLiteral("ko_KR"));
    {
        // A default-constructed manager takes its starting language from the application's
        // QSettings.
        LanguageManager manager;
        EXPECT_EQ(str(manager.current()), "ko_KR");
        // The Korean catalog is loaded, so a source text comes back in Korean.
        EXPECT_EQ(str(manager.text(QStringLiteral("扫描完成"))), "스캔 완료");
    }
    QSettings().setValue(QStringLiteral("preferences/language"), QStringLiteral("xx_XX"));
    {
        LanguageManager manager;
        // The expected value depends on the machine's locale, so it is computed with the same
        // systemLanguage function.
        EXPECT_EQ(manager.current(), LanguageManager::systemLanguage(QLocale::system().name()));
    }
    // Cleared again so the stored choice does not leak into later tests.
    clearStoredLanguage();
}

TEST(LanguageManagerTest, TablesAndFontFamilies)
{
    EXPECT_EQ(LanguageManager::codes(),
              (QStringList{"zh_CN", "zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"}));
    EXPECT_EQ(LanguageManager::names().size(), 9);
    // The names list follows the order of codes: index 3 is ja_JP's name.
    EXPECT_EQ(str(LanguageManager::names()[3]), "日本語");
    const std::pair<const char*, const char*> fonts[] = {
        {"zh_CN", "Microsoft YaHei"}, {"zh_TW", "Microsoft JhengHei UI"},
        {"en_US", "Segoe UI"},        {"ja_JP", "Yu Gothic UI"},
        {"ko_KR", "Malgun Gothic"},   {"de_DE", "Segoe UI"},
        {"fr_FR", "Segoe UI"},        {"it_IT", "Segoe UI"},
        {"es_ES", "Segoe UI"},        {"pt_BR", "Segoe UI"},
    };
    // pt_BR, which is not one of the codes, gets the same family as en_US and the other European
    // languages.
    for (const auto& [code, family] : fonts)
        EXPECT_EQ(str(LanguageManager::fontFamilyFor(QLatin1String(code))), family) << code;

    // The second argument is an explicit starting code, so no stored choice or installer file is
    // consulted.
    LanguageManager manager(nullptr, QStringLiteral("fr_FR"));
    EXPECT_EQ(str(manager.fontFamily()), "Segoe UI");
    EXPECT_FALSE(manager.restartRequired());
    // An explicit code that is not ours starts in English.
    LanguageManager unknown(nullptr, QStringLiteral("pt_BR"));
    EXPECT_EQ(str(unknown.current()), "en_US");
}

TEST(LanguageManagerTest, ItalianInstallsTheBaseQtCatalogOnly)
{
    clearStoredLanguage();
    LanguageManager manager(nullptr, QStringLiteral("de_DE"));
    // With German, both the base toolkit catalog and the declarative catalog are installed.
    EXPECT_EQ(str(translateQt("QPlatformTheme", "Cancel")), "Abbrechen");
    EXPECT_EQ(str(translateQt("FontDialogContent", "Family")), "Familie");

    int changes = 0;
    QObject::connect(&manager, &LanguageManager::changed, [&changes] { ++changes; });
    manager.setSelected(QStringLiteral("it_IT"));
    // One setSelected emits changed once, stores the code, updates the application texts and sets
    // the default locale.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(str(manager.current()), "it_IT");
    EXPECT_EQ(str(manager.selected()), "it_IT");
    EXPECT_EQ(str(storedLanguage()), "it_IT");
    EXPECT_EQ(str(manager.text(QStringLiteral("扫描完成"))), "Scansione completata");
    EXPECT_EQ(str(translateQt("QPlatformTheme", "Cancel")), "Annulla");
    // No declarative catalog: its texts stay in the toolkit's English.
    EXPECT_EQ(str(translateQt("FontDialogContent", "Family")), "Family");
    // A default-constructed QLocale returns the default locale, which follows the selection.
    EXPECT_EQ(QLocale().name(), QStringLiteral("it_IT"));
}

TEST(LanguageManagerTest, SelectingTheCurrentOrAnUnknownCodeDoesNothing)
{
    clearStoredLanguage();
    LanguageManager manager(nullptr, QStringLiteral("ja_JP"));
    int changes = 0;
    QObject::connect(&manager, &LanguageManager::changed, [&changes] { ++changes; });
    // Codes must match exactly: "ja" and "JA_JP" are rejected, as are the current code, an unknown
    // code and an empty one. None of them emits, switches or stores anything.
    for (const char* code : {"ja_JP", "pt_BR", "", "ja", "JA_JP"}) {
        manager.setSelected(QLatin1String(code));
        EXPECT_EQ(changes, 0) << code;
        EXPECT_EQ(str(manager.current()), "ja_JP");
        EXPECT_TRUE(storedLanguage().isEmpty()) << code;
    }
}

TEST(LanguageManagerTest, ChineseInstallsNoApplicationCatalog)
{
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    // Under en_US the source text is translated to English.
    EXPECT_EQ(str(manager.text(QStringLiteral("扫描完成"))), "Scan complete");
    LanguageChangeCounter counter;
    manager.setSelected(QStringLiteral("zh_CN"));
    // Three translators out (catalog, base, declarative), two in: Qt's own.
    EXPECT_EQ(counter.count, 5);
    EXPECT_EQ(str(manager.text(QStringLiteral("扫描完成"))), "扫描完成");
    // A text with a placeholder also stays unchanged when no catalog is installed.
    EXPECT_EQ(str(manager.text(QStringLiteral("已使用 %1"))), "已使用 %1");
    EXPECT_EQ(str(translateQt("QPlatformTheme", "Cancel")), "取消");
    EXPECT_EQ(str(manager.fontFamily()), "Microsoft YaHei");
}

TEST(LanguageManagerTest, UnreadableCatalogKeepsThePreviousLanguage)
{
    FixtureCatalogs catalogs;
    catalogs.add(QStringLiteral("en_US"), QJsonObject{{QStringLiteral("扫描完成"), QStringLiteral("Done")}});
    // Catalogs for the failing cases: de_DE is cut-off JSON, fr_FR is an empty object, and es_ES
    // has no file at all. An empty catalog is refused like an unreadable one.
    catalogs.addRaw(QStringLiteral("de_DE"), "{\"扫描完成\": ");
    catalogs.addRaw(QStringLiteral("fr_FR"), "{}");
    clearStoredLanguage();
    LanguageManager manager(nullptr, QStringLiteral("en_US"), catalogs.folder());
    int changes = 0;
    QObject::connect(&manager, &LanguageManager::changed, [&changes] { ++changes; });
    for (const char* code : {"de_DE", "fr_FR", "es_ES"}) {
        // applyLanguage reports the failure by returning false; setSelected on the same code then
        // changes nothing.
        EXPECT_FALSE(manager.applyLanguage(QLatin1String(code))) << code;
        manager.setSelected(QLatin1String(code));
        EXPECT_EQ(str(manager.current()), "en_US");
        // "Done" comes only from the fixture's en_US, which shows that the fixture folder is in
        // use and the English catalog stays installed.
        EXPECT_EQ(str(manager.text(QStringLiteral("扫描完成"))), "Done");
    }
    EXPECT_EQ(changes, 0);
    // No failed switch emits changed or writes a stored choice.
    EXPECT_TRUE(storedLanguage().isEmpty());
}

// Re-wording with the product's catalogs.
TEST(SavedTextTest, StoredTextsFollowTheInterfaceLanguage)
{
    // savedText takes a stored text written in any catalog language and returns it in the current
    // one. Pattern entries capture arguments and can move them: "Used 12.5 GB" becomes "12.5 GB
    // belegt".
    LanguageManager manager(nullptr, QStringLiteral("de_DE"));
    const std::pair<const char*, const char*> cases[] = {
        {"Scan complete", "Scan abgeschlossen"},
        {"扫描完成", "Scan abgeschlossen"},
        {"スキャン完了", "Scan abgeschlossen"},
        {"Used 12.5 GB", "12.5 GB belegt"},
        {"已使用 12.5 GB", "12.5 GB belegt"},
        // Two lines that no text or pattern holds whole go line by line.
        {"Scan complete\nRecovery complete", "Scan abgeschlossen\nWiederherstellung abgeschlossen"},
        {"Scan complete\nUsage unavailable", "Scan abgeschlossen\nBelegung nicht verfügbar"},
        {"Scan complete\n\nUsed 3 KB", "Scan abgeschlossen\n\n3 KB belegt"},
        // A pattern whose text spans lines, with three arguments.
        {"Used 1 GB · Free 2 GB\nFile system capacity 3 GB (reported by system)",
         "1 GB belegt · 2 GB frei\nKapazität des Dateisystems 3 GB (vom System gemeldet)"},
        {"sda1 · Disk 0 / Partition 2", "sda1 · Datenträger 0 / Partition 2"},
        // Text of the disk, not of a catalog.
        {"/media/user/DCIM/IMG_0001.JPG", "/media/user/DCIM/IMG_0001.JPG"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(str(manager.savedText(QString::fromUtf8(stored))), shown) << stored;
    // A NUL inside is kept, with what follows it.
    const QString withNul = QStringLiteral("Scan complete") + QChar(0) + QStringLiteral("x");
    // The text is returned whole, including the NUL and the "x" after it, by both savedText and
    // text.
    EXPECT_EQ(manager.savedText(withNul), withNul);
    EXPECT_EQ(manager.text(withNul), withNul);

    // After the switch, a German stored text maps back to the Chinese source form.
    manager.setSelected(QStringLiteral("zh_CN"));
    EXPECT_EQ(str(manager.savedText(QStringLiteral("Scan complete"))), "扫描完成");
    EXPECT_EQ(str(manager.savedText(QStringLiteral("扫描完成"))), "扫描完成");
    EXPECT_EQ(str(manager.savedText(QStringLiteral("12.5 GB belegt"))), "已使用 12.5 GB");
}

TEST(SavedTextTest, CacheIsEmptiedAtASwitchAndAtTheLimit)
{
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    EXPECT_EQ(str(manager.savedText(QStringLiteral("扫描完成"))), "Scan complete");
    // The first lookup stores one entry.
    EXPECT_EQ(manager.cachedCount(), 1);
    manager.setSelected(QStringLiteral("fr_FR"));
    // Switching languages empties the cache.
    EXPECT_EQ(manager.cachedCount(), 0);
    EXPECT_EQ(str(manager.savedText(QStringLiteral("扫描完成"))), "Analyse terminée");

    // The first entry already counts, so this loop adds 511 distinct labels to reach the limit.
    for (int i = 1; manager.cachedCount() < LanguageManager::kCacheLimit; ++i)
        manager.savedText(QStringLiteral("label %1").arg(i));
    EXPECT_EQ(manager.cachedCount(), 512);
    // A cached text is answered without adding an entry.
    EXPECT_EQ(str(manager.savedText(QStringLiteral("扫描完成"))), "Analyse terminée"); // cached, no growth
    EXPECT_EQ(manager.cachedCount(), 512);
    manager.savedText(QStringLiteral("the 513th label"));
    // A new text at the limit empties the cache first; the new text is then the only entry.
    EXPECT_EQ(manager.cachedCount(), 1);
}

TEST(SavedTextTest, LongLabelsSkipThePatterns)
{
    LanguageManager manager(nullptr, QStringLiteral("de_DE"));
    // "Used " is 5 characters, so this label is exactly kTemplateLabelLimit long and is still
    // matched against the patterns.
    const QString argument(LanguageManager::kTemplateLabelLimit - 5, QLatin1Char('x'));
    EXPECT_EQ(manager.savedText(QStringLiteral("Used ") + argument), argument + QStringLiteral(" belegt"));
    const QString tooLong = QStringLiteral("Used ") + argument + QLatin1Char('x');
    // One character over the limit skips the patterns, and the label comes back unchanged.
    EXPECT_EQ(manager.savedText(tooLong), tooLong);
}

// Cases the product's texts do not show, with catalogs of the test's own.
TEST(SavedTextTest, RepeatedPlaceholderMustCaptureTheSameText)
{
    FixtureCatalogs catalogs;
    // "%1 对 %1" repeats one placeholder, so both places must hold the same text.
    catalogs.add(QStringLiteral("en_US"), QJsonObject{{QStringLiteral("%1 对 %1"), QStringLiteral("%1 vs %1")},
                                                      {QStringLiteral("%1 对乙"), QStringLiteral("%1 vs b")}});
    catalogs.add(QStringLiteral("de_DE"), QJsonObject{{QStringLiteral("%1 对 %1"), QStringLiteral("%1 gegen %1")},
                                                      {QStringLiteral("%1 对乙"), QStringLiteral("%1 gegen B")}});
    LanguageManager manager(nullptr, QStringLiteral("de_DE"), catalogs.folder());
    // Both places capture "a", so the repeated pattern fits.
    EXPECT_EQ(str(manager.savedText(QStringLiteral("a vs a"))), "a gegen a");
    // "%1 vs %1" would take a and b; the next pattern that fits is used.
    EXPECT_EQ(str(manager.savedText(QStringLiteral("a vs b"))), "a gegen B");
    // "a vs c" fits neither pattern: the two captures differ, and "c" is not "b". The text is
    // returned unchanged.
    EXPECT_EQ(str(manager.savedText(QStringLiteral("a vs c"))), "a vs c");
}

TEST(SavedTextTest, SourceTextStaysItselfWhenATranslationSpellsIt)
{
    // The Traditional "文件" (document) is the Simplified source text "文件"
    // (file): a stored source text must not turn into the other entry.
    FixtureCatalogs catalogs;
    catalogs.add(QStringLiteral("zh_TW"), QJsonObject{{QStringLiteral("文档"), QStringLiteral("文件")},
                                                      {QStringLiteral("文件"), QStringLiteral("檔案")}});
    catalogs.add(QStringLiteral("de_DE"), QJsonObject{{QStringLiteral("文档"), QStringLiteral("Dokumente")},
                                                      {QStringLiteral("文件"), QStringLiteral("Datei")}});
    LanguageManager manager(nullptr, QStringLiteral("de_DE"), catalogs.folder());
    // An exact source text wins over a translation that spells the same string, so the result is
    // Datei, not Dokumente. The zh_TW form of the same entry also gives Datei.
    EXPECT_EQ(str(manager.savedText(QStringLiteral("文件"))), "Datei");
    EXPECT_EQ(str(manager.savedText(QStringLiteral("文档"))), "Dokumente");
    EXPECT_EQ(str(manager.savedText(QStringLiteral("檔案"))), "Datei");
}

TEST(SavedTextTest, TemplatesAreOnePerPattern)
{
    // The product's catalogs: every text with placeholders, in the source and
    // each translation, once per distinct pattern.
    LanguageManager manager(nullptr, QStringLiteral("en_US"));
    QFile file(QStringLiteral(":/i18n/en_US.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Only the keys of the English catalog are counted, and each key containing '%' counts as one
    // placeholder text.
    const QStringList keys = QJsonDocument::fromJson(file.readAll()).object().keys();
    const qsizetype withPlaceholders =
        std::count_if(keys.begin(), keys.end(), [](const QString& key) { return key.contains(QLatin1Char('%')); });
    // The bounds are more than one template per placeholder text, and at most nine per text, one
    // for each language.
    EXPECT_GT(manager.templateCount(), withPlaceholders);
    EXPECT_LE(manager.templateCount(), 9 * withPlaceholders);
}

// The fuzzer's seeds, texts made to make the patterns backtrack among them,
// replayed with its checks.
TEST(SavedTextTest, FuzzCorpusKeepsItsPromises)
{
    // The source-directory macro is joined with the path at compile time, so the corpus is read
    // from the source tree.
    const QDir corpus(QStringLiteral(ORLENVUE_SOURCE_DIR "/tests/fuzz/corpus/saved-text"));
    int seeds = 0;
    for (const QString& name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // SavedTextOneInput runs the fuzzer's own checks on each seed; a failed check shows up in
        // this test.
        fuzz::SavedTextOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        ++seeds;
    }
    // Requires at least 11 seeds, so an empty or misplaced corpus folder fails the test.
    EXPECT_GE(seeds, 11);
}
