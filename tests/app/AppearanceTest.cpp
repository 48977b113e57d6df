// High contrast and the system colours, over a fake appearance source and
// over GNOME's settings read through GSettings' keyfile backend.

#include "app/Appearance.h"
#include "platform/FakeAppearanceSource.h"
#include "platform/GnomeAppearanceSource.h"
#include "tests/support/QmlHarness.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using recovery::Appearance;
using recovery::FakeAppearanceSource;
using recovery::SystemColors;

namespace {

SystemColors darkColors()
{
    SystemColors colors;
    colors.window = QColor("#000000");
    colors.windowText = QColor("#ffffff");
    colors.button = QColor("#101010");
    colors.buttonText = QColor("#f0f0f0");
    colors.highlight = QColor("#1aebff");
    colors.highlightedText = QColor("#000001");
    colors.link = QColor("#ffff00");
    colors.grayText = QColor("#3ff23f");
    return colors;
}

struct FakeAppearance {
    FakeAppearance()
    {
        auto owned = std::make_unique<FakeAppearanceSource>();
        source = owned.get();
        source->setColors(darkColors());
        appearance = std::make_unique<Appearance>(std::move(owned));
    }
    // Turns the fake's high contrast on or off and lets the posted refresh run.
    int switchTo(bool on)
    {
        QSignalSpy spy(appearance.get(), &Appearance::changed);
        source->setHighContrast(on);
        source->notify();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return int(spy.count());
    }

    FakeAppearanceSource* source = nullptr;
    std::unique_ptr<Appearance> appearance;
};

} // namespace

TEST(AppearanceTest, HighContrastTakesTheSystemColours)
{
    FakeAppearance fake;
    EXPECT_FALSE(fake.appearance->highContrast());

    // The notice is posted: nothing changes before the event loop runs.
    QSignalSpy spy(fake.appearance.get(), &Appearance::changed);
    fake.source->setHighContrast(true);
    fake.source->notify();
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return spy.count() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);

    const Appearance& a = *fake.appearance;
    EXPECT_TRUE(a.highContrast());
    EXPECT_EQ(a.foreground(), QColor("#ffffff"));
    EXPECT_EQ(a.background(), QColor("#000000"));
    EXPECT_EQ(a.highlight(), QColor("#1aebff"));
    EXPECT_EQ(a.highlightedText(), QColor("#000001"));
    const QPalette palette = a.systemPalette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(palette.color(group, QPalette::Base), QColor("#000000"));
        EXPECT_EQ(palette.color(group, QPalette::Button), QColor("#101010"));
        EXPECT_EQ(palette.color(group, QPalette::ButtonText), QColor("#f0f0f0"));
        EXPECT_EQ(palette.color(group, QPalette::Link), QColor("#ffff00"));
    }
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor("#ffffff"));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text), QColor("#3ff23f"));
    // The application palette itself is left alone.
    EXPECT_NE(QGuiApplication::palette().color(QPalette::Active, QPalette::Window), QColor("#000000"));
}

TEST(AppearanceTest, OffGivesTheApplicationPaletteAndSilentNoticesChangeNothing)
{
    FakeAppearance fake;
    EXPECT_EQ(fake.switchTo(false), 0) << "a notice that changes nothing";
    EXPECT_EQ(fake.switchTo(true), 1);
    EXPECT_EQ(fake.switchTo(true), 0) << "a notice that changes nothing";

    // Other system colours while high contrast stays on are a change.
    SystemColors colors = darkColors();
    colors.highlight = QColor("#00ff00");
    fake.source->setColors(colors);
    EXPECT_EQ(fake.switchTo(true), 1);
    EXPECT_EQ(fake.appearance->highlight(), QColor("#00ff00"));

    EXPECT_EQ(fake.switchTo(false), 1);
    EXPECT_FALSE(fake.appearance->highContrast());
    const QPalette app = QGuiApplication::palette();
    EXPECT_EQ(fake.appearance->foreground(), app.color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(fake.appearance->background(), app.color(QPalette::Active, QPalette::Window));
    EXPECT_EQ(fake.appearance->highlight(), app.color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(fake.appearance->highlightedText(), app.color(QPalette::Active, QPalette::HighlightedText));
}

TEST(AppearanceTest, ApplicationPaletteChangeRefreshesAtOnce)
{
    FakeAppearance fake;
    QSignalSpy spy(fake.appearance.get(), &Appearance::changed);
    const QPalette saved = QGuiApplication::palette();
    QPalette changed = saved;
    changed.setColor(QPalette::Window, QColor("#123456"));
    QGuiApplication::setPalette(changed);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(fake.appearance->background(), QColor("#123456"));
    QGuiApplication::setPalette(saved);
    EXPECT_EQ(spy.count(), 2);
}

// GNOME's settings through GSettings' keyfile backend: writing the keyfile
// is what the desktop does when the user flips the switch. The backend is
// chosen once per process, so this test sets it up before anything else
// touches GSettings (ctest runs every test in a process of its own).
TEST(AppearanceTest, GnomeKeyfileSwitchEmitsChangedOnce)
{
    if (!QFile::exists(QStringLiteral("/usr/share/glib-2.0/schemas/org.gnome.desktop.a11y.interface.gschema.xml")))
        GTEST_SKIP() << "GNOME's settings schemas are not installed (gsettings-desktop-schemas)";
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString folder = config.filePath(QStringLiteral("glib-2.0/settings"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString keyfile = folder + QStringLiteral("/keyfile");
    const auto write = [&keyfile](const QByteArray& text) {
        QFile file(keyfile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("[org/gnome/desktop/a11y/interface]\nhigh-contrast=false\n");

    Appearance appearance;
    EXPECT_FALSE(appearance.highContrast());
    QSignalSpy spy(&appearance, &Appearance::changed);

    write("[org/gnome/desktop/a11y/interface]\nhigh-contrast=true\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return spy.count() > 0; }));
    // Let any further notices of the same write arrive: still one change.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(appearance.highContrast());

    write("[org/gnome/desktop/a11y/interface]\nhigh-contrast=false\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !appearance.highContrast(); }));

    // A HighContrast theme is high contrast too.
    write("[org/gnome/desktop/interface]\ngtk-theme='HighContrastInverse'\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return appearance.highContrast(); }));
    write("[org/gnome/desktop/interface]\ngtk-theme='Adwaita'\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !appearance.highContrast(); }));
}
