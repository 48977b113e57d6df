/*
 * Checks that UiText resolves its catalog text when toString is called, not when the value is
 * built, so one value follows later language switches. CatalogLanguage installs a catalog-backed
 * translator and removes it on destruction, leaving every test to end on source texts. Literal
 * texts and plain arguments stay as given, while translated arguments follow the language.
 * UiLanguageObserver must run its callback only for the application's language change.
 */
#include "services/UiText.h"

#include "tests/support/CatalogTestTranslator.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using recovery::services::UiLanguageObserver;
using recovery::services::UiText;
using testsupport::CatalogTestTranslator;

// The catalog translator ignores the context and matches by source text alone, so this value only
// reaches UiText.
constexpr char kContext[] = "recovery::services::AccountService";

// Switches the application to one of the real catalogs for a test's length.
class CatalogLanguage {
public:
    bool use(const char* language)
    {
        // Removing first lets repeated calls swap catalogs instead of stacking them; false means
        // the catalog file was unreadable or invalid, or installing failed.
        QCoreApplication::removeTranslator(&m_translator);
        return m_translator.load(QStringLiteral(ORLENVUE_SOURCE_DIR "/resources/i18n"), QString::fromLatin1(language)) &&
               QCoreApplication::installTranslator(&m_translator);
    }
    void source() { QCoreApplication::removeTranslator(&m_translator); }
    ~CatalogLanguage() { source(); }

private:
    CatalogTestTranslator m_translator;
};

TEST(UiText, RendersInTheLanguageOfTheMomentOfReading)
{
    CatalogLanguage language;
    const UiText signedOut = UiText::translated(kContext, "已退出登录；本地扫描和预览功能不受影响");
    // With no translator installed, the source text comes back unchanged.
    EXPECT_EQ(signedOut.toString(), QStringLiteral("已退出登录；本地扫描和预览功能不受影响"));
    ASSERT_TRUE(language.use("en_US"));
    EXPECT_EQ(signedOut.toString(), QStringLiteral("Signed out; local scanning and preview are unaffected"));
    ASSERT_TRUE(language.use("de_DE"));
    // The German catalog is checked only to differ from English and be non-empty.
    EXPECT_NE(signedOut.toString(), QStringLiteral("Signed out; local scanning and preview are unaffected"));
    EXPECT_FALSE(signedOut.toString().isEmpty());
}

TEST(UiText, LiteralsStayAsTheyAreAndArgumentsFollowTheLanguage)
{
    CatalogLanguage language;
    // A server's message that happens to be a catalog text is still data.
    const UiText server(QStringLiteral("登录信息无效或已过期"));
    const UiText failure = UiText::translated(kContext, "设备注册失败：%1")
                               .arg(UiText::translated(kContext, "登录信息无效或已过期"));
    const UiText withValue = UiText::translated(kContext, "设备注册失败：%1").arg(QStringLiteral("%2 code 7"));
    const UiText joined = UiText(QStringLiteral("A ")) + UiText::translated(kContext, "网络请求失败") + UiText();

    EXPECT_EQ(failure.toString(), QStringLiteral("设备注册失败：登录信息无效或已过期"));
    // The %2 inside an argument stays literal and is not substituted again.
    EXPECT_EQ(withValue.toString(), QStringLiteral("设备注册失败：%2 code 7"));
    EXPECT_EQ(joined.toString(), QStringLiteral("A 网络请求失败"));
    ASSERT_TRUE(language.use("en_US"));
    // A literal that matches a catalog key still stays untranslated, because it was never marked
    // as translated.
    EXPECT_EQ(server.toString(), QStringLiteral("登录信息无效或已过期"));
    EXPECT_EQ(failure.toString(), QStringLiteral("Device registration failed: Login information is invalid or expired"));
    EXPECT_EQ(withValue.toString(), QStringLiteral("Device registration failed: %2 code 7"));
    EXPECT_EQ(joined.toString(), QStringLiteral("A Network request failed"));
    EXPECT_EQ(UiText().toString(), QString());
}

TEST(UiLanguageObserver, RunsOnlyForTheApplicationsLanguageChange)
{
    QObject owner;
    int calls = 0;
    // The owner is the observer's parent, so it goes away with the owner at the end of the test.
    auto* observer = new UiLanguageObserver(&owner, [&calls] { ++calls; });
    QCoreApplication::instance()->installEventFilter(observer);

    QEvent other(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &other);
    QObject elsewhere;
    elsewhere.installEventFilter(observer);
    QEvent elsewhereChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&elsewhere, &elsewhereChange);
    // A LocaleChange to the application and a LanguageChange to another object both leave the
    // callback uncalled.
    EXPECT_EQ(calls, 0);

    CatalogLanguage language;
    ASSERT_TRUE(language.use("ja_JP")); // installing a translator sends the change
    EXPECT_EQ(calls, 1);
    QEvent change(QEvent::LanguageChange);
    // Returning false lets the event reach its target; the direct call still runs the callback,
    // making the second call.
    EXPECT_FALSE(observer->eventFilter(QCoreApplication::instance(), &change)); // the event goes on
    EXPECT_EQ(calls, 2);
}

} // namespace
