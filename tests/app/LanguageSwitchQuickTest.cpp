// A language switch while documents are shown: literal texts (qsTr), texts
// that arrive at run time (i18n.text), stored texts (i18n.savedText), the
// font family and a dialog's standard buttons all follow, also in a page
// behind a Loader.

#include "app/LanguageManager.h"
#include "tests/support/QmlHarness.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Returns the text a label should show for `source` in language `code`. The sources are the zh_CN
// texts, so zh_CN gets `source` back unchanged. Any other code reads `:/i18n/<code>.json` and
// takes the value stored under `source`. A catalog that cannot be opened gives an empty string,
// and so does a missing key, because toString on an undefined JSON value is empty.
QString catalogText(const QString& code, const QString& source)
{
    if (code == QLatin1String("zh_CN"))
        return source;
    QFile file(QStringLiteral(":/i18n/") + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll()).object().value(source).toString();
}

// The family QFontInfo should resolve to for `code`. Each of the four CJK codes has its own
// regional family, and every other code falls to one shared family.
QString expectedFont(const QString& code)
{
    if (code == QLatin1String("zh_CN"))
        return QStringLiteral("Noto Sans CJK SC");
    if (code == QLatin1String("zh_TW"))
        return QStringLiteral("Noto Sans CJK TC");
    if (code == QLatin1String("ja_JP"))
        return QStringLiteral("Noto Sans CJK JP");
    if (code == QLatin1String("ko_KR"))
        return QStringLiteral("Noto Sans CJK KR");
    return QStringLiteral("DejaVu Sans");
}

// A missing child does not crash the test. It yields a marker that names the object, so the
// equality that follows fails with a readable value.
QString textOf(QObject* page, const char* name)
{
    QObject* label = page->findChild<QObject*>(QLatin1String(name));
    return label ? label->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

TEST(LanguageSwitchQuickTest, EveryTextFollowsTheSwitch)
{
    // Starts in the source language, so each code in the loop is a real change away from the
    // current one.
    recovery::LanguageManager i18n(nullptr, QStringLiteral("zh_CN"));
    testsupport::QmlHarness harness;
    harness.setContextProperty(QStringLiteral("i18n"), &i18n);
    i18n.attachEngine(&harness.engine());

    QObject* root = harness.load(QStringLiteral("qrc:/test/LanguageProbe.qml"));
    ASSERT_NE(root, nullptr);
    QObject* page = root->property("page").value<QObject*>();
    ASSERT_NE(page, nullptr);
    QObject* dialog = root->property("dialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    // Opened once before the loop, so its title and button texts are checked while the dialog is
    // shown.
    QMetaObject::invokeMethod(dialog, "open");

    const QString sizeText = QStringLiteral("12.5 GB");
    // Drops the first code of the list and appends zh_CN. The run therefore ends back in the
    // source language, which the checks after the loop rely on.
    QStringList order = recovery::LanguageManager::codes().mid(1);
    order.append(QStringLiteral("zh_CN"));
    for (const QString& code : order) {
        SCOPED_TRACE(code.toStdString());
        i18n.setSelected(code);
        ASSERT_EQ(i18n.current(), code);
        // The stored text is rebuilt by hand from the translated pattern. For zh_CN, "%1" in the
        // source is replaced by "12.5 GB", the exact string the final check expects.
        const QString used = catalogText(code, QStringLiteral("已使用 %1")).replace(QStringLiteral("%1"), sizeText);
        EXPECT_EQ(textOf(page, "literal").toStdString(), catalogText(code, QStringLiteral("扫描完成")).toStdString());
        EXPECT_EQ(textOf(page, "runtime").toStdString(), catalogText(code, QStringLiteral("正在扫描")).toStdString());
        EXPECT_EQ(textOf(page, "stored").toStdString(), used.toStdString());
        // The language label shows the code, a middle dot, then the manager's current font family.
        EXPECT_EQ(textOf(page, "language").toStdString(),
                  (code + QStringLiteral(" · ") + i18n.fontFamily()).toStdString());
        EXPECT_EQ(dialog->property("title").toString().toStdString(),
                  catalogText(code, QStringLiteral("扫描完成")).toStdString());

        // The toolkit re-words its buttons at the language-change event,
        // which reaches the window through the event loop.
        testsupport::waitUntil([dialog] {
            return dialog->property("okText").toString() == QCoreApplication::translate("QPlatformTheme", "OK") &&
                   dialog->property("cancelText").toString() == QCoreApplication::translate("QPlatformTheme", "Cancel");
        });
        EXPECT_EQ(dialog->property("okText").toString().toStdString(),
                  QCoreApplication::translate("QPlatformTheme", "OK").toStdString());
        EXPECT_EQ(dialog->property("cancelText").toString().toStdString(),
                  QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString());

        QObject* literal = page->findChild<QObject*>(QStringLiteral("literal"));
        ASSERT_NE(literal, nullptr);
        const QFont font = literal->property("font").value<QFont>();
        EXPECT_EQ(font.family().toStdString(), i18n.fontFamily().toStdString());
        // QFontInfo reports the family the system actually matched. So this checks the rendered
        // font, not only the family name that was requested.
        EXPECT_EQ(QFontInfo(font).family().toStdString(), expectedFont(code).toStdString());

        // One frame is drawn first, so the screenshot taken for each code shows the switched
        // texts.
        harness.waitForFrame();
        EXPECT_FALSE(harness.screenshot(QStringLiteral("language-switch-") + code).isEmpty());
    }
    // Back in Chinese: the sources themselves.
    EXPECT_EQ(textOf(page, "literal").toStdString(), "扫描完成");
    EXPECT_EQ(textOf(page, "stored").toStdString(), "已使用 12.5 GB");
}
