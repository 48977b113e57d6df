// The legal dialog with the real preferences object and the real catalogs:
// titles, bodies and the choice between a licence's translation and its
// English original, across language switches.

#include "services/ClientSettings.h"
#include "tests/ui/UiFixture.h"

#include <QRegularExpression>

namespace {

using uitest::child;

// Uses the real settings object over a temporary directory, so the dialog reads the actual legal
// texts and catalogs.
class LegalDialogTest : public uitest::UiTest {
protected:
    // m_data is declared before preferences, so the temporary directory exists when its path is
    // passed in.
    LegalDialogTest() : preferences(nullptr, m_data.path())
    {
        harness->setContextProperty(QStringLiteral("preferences"), &preferences);
    }
    ~LegalDialogTest() override
    {
        // The harness is torn down while preferences, which the dialog binds to, is still alive.
        // The language then goes back to zh_CN.
        harness.reset();
        i18n->setSelected(QStringLiteral("zh_CN"));
    }

    // Loads the host item once and reuses it for every call. Returns null if that load failed.
    QObject* dialog()
    {
        if (!m_host) {
            m_host = loadInline(QStringLiteral("LegalHost"),
                                "import QtQuick\nimport Tarkel.Orlenvue\n"
                                "Item { width: 1366; height: 768; property alias dialog: legal; LegalDialog { id: legal } }");
            EXPECT_NE(m_host, nullptr);
        }
        return m_host ? m_host->property("dialog").value<QObject*>() : nullptr;
    }

    // Calls a QML function with one or two QVariant arguments. An invalid second argument selects
    // the one-argument form.
    void call(const char* method, const QVariant& a, const QVariant& b = QVariant())
    {
        if (b.isValid())
            QMetaObject::invokeMethod(dialog(), method, Q_ARG(QVariant, a), Q_ARG(QVariant, b));
        else
            QMetaObject::invokeMethod(dialog(), method, Q_ARG(QVariant, a));
    }

    QString body() { return child(dialog(), "legalBody")->property("text").toString(); }
    // A missing item counts as not shown.
    bool shown(const char* name)
    {
        QQuickItem* item = child(dialog(), name);
        return item && item->isVisible();
    }
    void click(const char* name) { QMetaObject::invokeMethod(child(dialog(), name), "clicked"); }

    QTemporaryDir m_data;
    recovery::services::ClientSettings preferences;
    QObject* m_host = nullptr;
};

TEST_F(LegalDialogTest, InEnglishALicenceHasNoLanguageChoice)
{
    i18n->setSelected(QStringLiteral("en_US"));
    call("openDocument", QStringLiteral("GPLv3"), QStringLiteral("LICENSE.GPL3"));
    // Waits until the dialog reports opened before reading its text.
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog()->property("opened").toBool(); }));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("GPLv3 license"));
    // The body must equal what preferences returns for the file with its second argument true.
    EXPECT_EQ(body(), preferences.legalDocument(QStringLiteral("LICENSE.GPL3"), true));
    EXPECT_TRUE(body().contains(QLatin1String("GNU GENERAL PUBLIC LICENSE")));
    EXPECT_FALSE(shown("localizedLicenseButton"));
    EXPECT_FALSE(shown("originalLicenseButton"));
    EXPECT_FALSE(shown("legalTranslationNote"));
    // Plain text, so nothing in the licence is read as markup.
    EXPECT_EQ(child(dialog(), "legalBody")->property("textFormat").toInt(), int(Qt::PlainText));
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("legal-dialog-gpl-en_US"));
}

TEST_F(LegalDialogTest, InFrenchTheOriginalCanBeChosenAndALanguageSwitchGoesBackToTheTranslation)
{
    // French has a translation, so the choice buttons and the translation note appear.
    i18n->setSelected(QStringLiteral("fr_FR"));
    call("openDocument", QStringLiteral("LGPLv3"), QStringLiteral("LICENSE.LGPL3"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Licence LGPLv3"));
    EXPECT_TRUE(body().startsWith(QLatin1String("Cette distribution")));
    EXPECT_TRUE(shown("localizedLicenseButton"));
    EXPECT_TRUE(shown("legalTranslationNote"));

    // Choosing the original shows the English text, hides the note and marks that button primary.
    click("originalLicenseButton");
    EXPECT_TRUE(body().contains(QLatin1String("GNU LESSER GENERAL PUBLIC LICENSE")));
    EXPECT_FALSE(shown("legalTranslationNote"));
    EXPECT_TRUE(child(dialog(), "originalLicenseButton")->property("primary").toBool());
    click("localizedLicenseButton");
    EXPECT_TRUE(body().startsWith(QLatin1String("Cette distribution")));

    click("originalLicenseButton");
    i18n->setSelected(QStringLiteral("de_DE"));
    // A language switch resets showOriginal and shows the new language's translation.
    EXPECT_FALSE(dialog()->property("showOriginal").toBool());
    EXPECT_TRUE(body().startsWith(QStringLiteral("Dieses Distributionspaket")));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("LGPLv3-Lizenz"));
}

TEST_F(LegalDialogTest, SectionsAndNoticesFollowTheLanguageAndNameNoOtherPlatform)
{
    // Runs in the default zh_CN.
    call("openDocument", QStringLiteral("GPLv3"), QStringLiteral("LICENSE.GPL3"));
    call("openSection", QStringLiteral("agreement"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Tarkel Orlenvue许可协议"));
    // A section hides the licence's language choice though the file stays.
    EXPECT_FALSE(dialog()->property("licenseDocument").toBool());
    EXPECT_FALSE(shown("originalLicenseButton"));
    // A section name other than agreement gives the privacy title.
    call("openSection", QStringLiteral("anything"));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Tarkel Orlenvue隐私政策"));

    // An empty title with the notices file.
    call("openDocument", QString(), QStringLiteral("THIRD_PARTY_NOTICES.txt"));
    EXPECT_TRUE(body().startsWith(QStringLiteral("本程序")));
    i18n->setSelected(QStringLiteral("en_US"));
    EXPECT_TRUE(body().startsWith(QStringLiteral("This program")));
    // The notices include the version of the running Qt.
    EXPECT_TRUE(body().contains(QString::fromLatin1(qVersion())));

    // The ranges cover kana, CJK ideographs and Hangul, none of which may appear in the five
    // European languages.
    const QRegularExpression cjk(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ac00}-\\x{d7af}]"));
    const QRegularExpression otherPlatform(QStringLiteral("Windows|UAC|EXE|DPAPI"));
    for (const char* code : {"en_US", "de_DE", "fr_FR", "it_IT", "es_ES"}) {
        i18n->setSelected(QLatin1String(code));
        for (const char* section : {"agreement", "privacy"}) {
            call("openSection", QLatin1String(section));
            const QString text = dialog()->property("title").toString() + body();
            EXPECT_FALSE(text.contains(cjk)) << code << " " << section;
            EXPECT_FALSE(text.contains(otherPlatform)) << code << " " << section;
            // Every section must name Linux and none of the names in otherPlatform.
            EXPECT_TRUE(text.contains(QLatin1String("Linux"))) << code << " " << section;
        }
    }
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("legal-dialog-privacy-es_ES"));
}

} // namespace
