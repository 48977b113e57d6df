// The Windows font families the interface names resolve to installed
// families that cover the same script.

#include "platform/FontSubstitutes.h"

#include <QFont>
#include <QFontInfo>

#include <gtest/gtest.h>

TEST(FontSubstitutesTest, WindowsFamiliesResolveToInstalledOnes)
{
    // The test main installs the table, as the start-up does.
    ASSERT_EQ(platform::fontSubstitutes().size(), 6);
    for (const platform::FontSubstitute& entry : platform::fontSubstitutes()) {
        QFont font(entry.family);
        EXPECT_EQ(QFontInfo(font).family(), entry.substitute) << entry.family.toStdString();
    }
    // Installing again keeps one substitute per family.
    platform::installFontSubstitutes();
    const QStringList substitutes = QFont::substitutes(QStringLiteral("Yu Gothic UI"));
    ASSERT_EQ(substitutes.size(), 1);
    EXPECT_EQ(substitutes[0].compare(QStringLiteral("Noto Sans CJK JP"), Qt::CaseInsensitive), 0);
}
