// Theme's colour roles, mapping functions, metrics and font in both modes.

#include "tests/ui/UiFixture.h"


using namespace uitest;

// Adds two helpers on top of UiTest: one reads a Theme colour role, the other calls one of Theme's
// colour-mapping functions.
class ThemeTest : public UiTest {
protected:
    QColor role(QObject* theme, const char* name) { return theme->property(name).value<QColor>(); }
    QString call(QObject* theme, const char* function, const QString& value)
    {
        QVariant result;
        // Theme's functions are called with a QVariant argument and a QVariant result. A colour
        // result is turned into its lowercase "#rrggbb" name; anything else falls back to its
        // string form.
        QMetaObject::invokeMethod(theme, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, value));
        return result.value<QColor>().isValid() ? result.value<QColor>().name() : result.toString();
    }
};

TEST_F(ThemeTest, RolesFollowHighContrast)
{
    QObject* t = theme();
    ASSERT_TRUE(t);
    // Each entry gives a role's expected value in normal mode and in high contrast. The contrast
    // values come from the fake desktop colours set up by the fixture.
    const struct {
        const char* role;
        const char* normal;
        const char* contrast;
    } roles[] = {
        {"teal", "#27654c", "#2060e0"},    {"onAccent", "#ffffff", "#ffe000"}, {"ink", "#18232b", "#ffffff"},
        {"muted", "#697789", "#ffffff"},   {"line", "#e4e8e4", "#ffffff"},     {"soft", "#edf6e8", "#000000"},
        {"paper", "#f7f8fa", "#000000"},   {"panel", "#ffffff", "#000000"},    {"surface", "#ffffff", "#000000"},
        {"warning", "#c55040", "#ffffff"},
    };
    EXPECT_FALSE(t->property("highContrast").toBool());
    for (const auto& r : roles)
        EXPECT_EQ(role(t, r.role), QColor(r.normal)) << r.role;
    // In normal mode the three mapping functions return the colour they were given, unchanged.
    EXPECT_EQ(call(t, "surfaceColor", "#132d32"), "#132d32");
    EXPECT_EQ(call(t, "textColor", "#132d32"), "#132d32");
    EXPECT_EQ(call(t, "borderColor", "#132d32"), "#132d32");

    // Switching re-evaluates every role at once, without reloading.
    setHighContrast(true);
    EXPECT_TRUE(t->property("highContrast").toBool());
    for (const auto& r : roles)
        EXPECT_EQ(role(t, r.role), QColor(r.contrast)) << r.role;
    // In high contrast, surfaces map to black and text and borders map to white, whatever colour
    // is passed in.
    EXPECT_EQ(call(t, "surfaceColor", "#132d32"), "#000000");
    EXPECT_EQ(call(t, "textColor", "#132d32"), "#ffffff");
    EXPECT_EQ(call(t, "borderColor", "#132d32"), "#ffffff");

    // New system colours while high contrast stays on.
    recovery::SystemColors colors = contrastColors();
    colors.highlight = QColor("#00ff00");
    // The fixture gave Appearance a FakeAppearanceSource, which is why this cast holds. The new
    // colours take effect only after refresh.
    static_cast<recovery::FakeAppearanceSource&>(appearance->source()).setColors(colors);
    appearance->refresh();
    // teal follows the desktop highlight colour live: #2060e0 becomes #00ff00.
    EXPECT_EQ(role(t, "teal"), QColor("#00ff00"));

    // Turning contrast off restores every normal value, even though the desktop colours were
    // changed in the meantime.
    setHighContrast(false);
    for (const auto& r : roles)
        EXPECT_EQ(role(t, r.role), QColor(r.normal)) << r.role;
}

TEST_F(ThemeTest, MetricsAndFontFollowTheLanguage)
{
    QObject* t = theme();
    ASSERT_TRUE(t);
    const std::pair<const char*, int> metrics[] = {
        {"formSideWidth", 220}, {"formContentWidth", 640}, {"wideFormContentWidth", 1120}, {"wideFormPadding", 24},
        {"formPadding", 28},    {"formSpacing", 16},       {"fontPageTitle", 28},          {"fontStatistic", 24},
        {"fontEmphasis", 16},   {"fontSection", 15},       {"fontCard", 14},               {"fontNavigation", 14},
        {"fontLead", 13},       {"fontBody", 13},          {"fontStep", 13},               {"fontControl", 12},
        {"fontCaption", 11},
    };
    // Each metric must match exactly. The names cover layout widths, padding, spacing and font
    // pixel sizes.
    for (const auto& [name, value] : metrics)
        EXPECT_EQ(t->property(name).toInt(), value) << name;

    // zh_CN is selected at start, and the theme font matches the language manager's family for it.
    EXPECT_EQ(t->property("font").toString(), i18n->fontFamily());
    i18n->setSelected(QStringLiteral("en_US"));
    EXPECT_EQ(t->property("font").toString(), QStringLiteral("Segoe UI"));
    // The probe's own font property is bound to Theme.font, so a QML binding sees the switch too,
    // not just a direct read.
    EXPECT_EQ(m_themeProbe->property("font").toString(), QStringLiteral("Segoe UI"));
    i18n->setSelected(QStringLiteral("zh_CN"));
    // Going back to zh_CN moves the font away from Segoe UI again.
    EXPECT_NE(t->property("font").toString(), QStringLiteral("Segoe UI"));
}
