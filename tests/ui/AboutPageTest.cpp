// The about page with the real preferences, language manager and catalogs:
// each button opens its text under its title, the help button leads to page
// 7, and the page reads in every language without another platform's words.

#include "services/ClientSettings.h"
#include "tests/ui/UiFixture.h"

#include <QQuickItem>
#include <QRegularExpression>

namespace {

using uitest::child;

// Uses a real ClientSettings stored in a temporary folder and exposed to QML as "preferences". The
// application version is set so the version label has a known value.
class AboutPageTest : public uitest::UiTest {
protected:
    // m_data is declared before preferences, so it is constructed first and its path is valid
    // here.
    AboutPageTest() : preferences(nullptr, m_data.path())
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
        controller.insert(QStringLiteral("imageOnly"), false);
        harness->setContextProperty(QStringLiteral("preferences"), &preferences);
    }
    ~AboutPageTest() override
    {
        // The page binds preferences, which goes before the base's harness.
        harness.reset();
        // Leaves zh_CN selected after every test. The Chinese-notices test selects no language and
        // expects Chinese titles.
        i18n->setSelected(QStringLiteral("zh_CN"));
    }

    // Loads the page at the given width and a height of 768. 1366 is the default; one test uses
    // 800.
    QObject* page(int width = 1366)
    {
        QObject* root = load(QStringLiteral("AboutPage"), {{QStringLiteral("width"), width}, {QStringLiteral("height"), 768}});
        EXPECT_NE(root, nullptr);
        return root;
    }

    // Invokes the button's clicked signal and then looks up the one legalDialog under the page.
    // The same dialog object is checked for each button.
    QObject* opened(QObject* root, const char* button)
    {
        QMetaObject::invokeMethod(child(root, button), "clicked");
        QObject* dialog = root->findChild<QObject*>(QStringLiteral("legalDialog"));
        EXPECT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog && dialog->property("visible").toBool()) << button;
        return dialog;
    }

    static QString bodyOf(QObject* dialog) { return child(dialog, "legalBody")->property("text").toString(); }

    QTemporaryDir m_data;
    recovery::services::ClientSettings preferences;
};

TEST_F(AboutPageTest, EachButtonOpensItsTextUnderItsTitle)
{
    i18n->setSelected(QStringLiteral("en_US"));
    QObject* root = page();
    EXPECT_EQ(child(root, "aboutVersion")->property("text").toString(), QStringLiteral("Version 1.0.3 · QML / Qt 6"));
    EXPECT_EQ(child(root, "aboutPlatform")->property("text").toString(),
              QStringLiteral("Linux edition · Read-only disk access with administrator (root) rights"));
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("about-page-en_US-1366"));

    // For the notices and the licences, the expected body is read through
    // preferences.legalDocument. The test therefore follows the shipped files rather than fixed
    // text.
    const struct {
        const char* button;
        const char* title;
        QString body;
    } cases[] = {
        {"aboutAgreementButton", "Tarkel Orlenvue License Agreement", QStringLiteral("1. Use of the software")},
        {"aboutPrivacyButton", "Tarkel Orlenvue Privacy Policy", QStringLiteral("1. Local files")},
        {"noticesButton", "Third-party notices", preferences.legalDocument(QStringLiteral("THIRD_PARTY_NOTICES.txt"))},
        {"lgplLicenseButton", "LGPLv3 license", preferences.legalDocument(QStringLiteral("LICENSE.LGPL3"))},
        {"gplLicenseButton", "GPLv3 license", preferences.legalDocument(QStringLiteral("LICENSE.GPL3"))},
        {"qtSourceButton", "Corresponding Qt source", preferences.legalDocument(QStringLiteral("QT_SOURCE_OFFER.txt"))},
    };
    for (const auto& entry : cases) {
        QObject* dialog = opened(root, entry.button);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property("title").toString(), QLatin1String(entry.title)) << entry.button;
        // Only the start of the body is compared.
        EXPECT_TRUE(bodyOf(dialog).startsWith(entry.body)) << entry.button;
        // No choice of language for English.
        EXPECT_FALSE(child<QQuickItem>(dialog, "originalLicenseButton")->isVisible());
        QMetaObject::invokeMethod(dialog, "close");
    }

    // The page is set to 0 first, so a 7 can only come from the help button.
    controller.insert(QStringLiteral("page"), 0);
    QMetaObject::invokeMethod(child(root, "aboutHelpButton"), "clicked");
    EXPECT_EQ(controller.value(QStringLiteral("page")).toInt(), 7);
}

TEST_F(AboutPageTest, NoticesOpenedInChineseFollowASwitchToEnglishAndFrenchOffersTheOriginal)
{
    // Runs in zh_CN at a width of 800, with no language chosen.
    QObject* root = page(800);
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("about-page-zh_CN-800"));
    QObject* dialog = opened(root, "noticesButton");
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("第三方声明"));
    // Switching language while the dialog is open must retitle it and reload its body.
    i18n->setSelected(QStringLiteral("en_US"));
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Third-party notices"));
    EXPECT_TRUE(bodyOf(dialog).startsWith(QLatin1String("This program")));
    QMetaObject::invokeMethod(dialog, "close");

    // In French the GPL opens translated. The original button shows the English licence with the
    // translation note hidden, and the localized button restores the French text.
    i18n->setSelected(QStringLiteral("fr_FR"));
    dialog = opened(root, "gplLicenseButton");
    EXPECT_TRUE(bodyOf(dialog).startsWith(QLatin1String("Cette distribution")));
    QMetaObject::invokeMethod(child(dialog, "originalLicenseButton"), "clicked");
    EXPECT_TRUE(bodyOf(dialog).contains(QLatin1String("GNU GENERAL PUBLIC LICENSE")));
    EXPECT_FALSE(child<QQuickItem>(dialog, "legalTranslationNote")->isVisible());
    QMetaObject::invokeMethod(child(dialog, "localizedLicenseButton"), "clicked");
    EXPECT_TRUE(bodyOf(dialog).startsWith(QLatin1String("Cette distribution")));
}

TEST_F(AboutPageTest, NoChineseOrOtherPlatformInTheWesternLanguages)
{
    QObject* root = page();
    // Matches Japanese kana, CJK ideographs (U+3400 to U+9FFF) and Hangul syllables.
    const QRegularExpression cjk(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{3400}-\\x{9fff}\\x{ac00}-\\x{d7af}]"));
    const QRegularExpression otherPlatform(QStringLiteral("Windows|UAC|EXE|DPAPI"));
    for (const char* code : {"en_US", "de_DE", "fr_FR", "it_IT", "es_ES"}) {
        i18n->setSelected(QLatin1String(code));
        int texts = 0;
        // What is on screen: closed dialogs are not.
        const std::function<void(QObject*)> walk = [&](QObject* object) {
            if (auto* item = qobject_cast<QQuickItem*>(object); item && !item->isVisible())
                return;
            if (object->inherits("QQuickPopup") && !object->property("visible").toBool())
                return;
            const QVariant text = object->property("text");
            if (text.isValid() && !text.toString().isEmpty()) {
                ++texts;
                EXPECT_FALSE(text.toString().contains(cjk)) << code << " " << text.toString().toStdString();
                EXPECT_FALSE(text.toString().contains(otherPlatform)) << code << " " << text.toString().toStdString();
            }
            for (QObject* child : object->children())
                walk(child);
        };
        walk(root);
        // More than 10 texts per language shows that the walk actually reached the page's
        // contents.
        EXPECT_GT(texts, 10) << code;
    }
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("about-page-de_DE-1366"));
}

} // namespace
