#pragma once

// What the tests of the Qt Quick documents share: a harness whose engine has
// the real Theme, the real icon provider and the real language manager as
// "i18n", "appearance" as the real Appearance over a fake source, and a
// stand-in for "recovery" that holds only what the documents read of it.

#include "app/Appearance.h"
#include "app/ContrastIconProvider.h"
#include "app/LanguageManager.h"
#include "platform/FakeAppearanceSource.h"
#include "tests/support/QmlHarness.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace uitest {

inline const QString kModule = QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/");

// The four colours of the fake desktop's high contrast, far apart.
inline recovery::SystemColors contrastColors()
{
    recovery::SystemColors colors;
    colors.window = QColor("#000000");
    colors.windowText = QColor("#ffffff");
    colors.button = QColor("#000000");
    colors.buttonText = QColor("#ffffff");
    colors.highlight = QColor("#2060e0");
    colors.highlightedText = QColor("#ffe000");
    colors.link = QColor("#2060e0");
    colors.grayText = QColor("#ffffff");
    return colors;
}

class UiTest : public ::testing::Test {
protected:
    UiTest()
    {
        auto source = std::make_unique<recovery::FakeAppearanceSource>();
        m_source = source.get();
        m_source->setColors(contrastColors());
        appearance = std::make_unique<recovery::Appearance>(std::move(source));
        i18n = std::make_unique<recovery::LanguageManager>(nullptr, QStringLiteral("zh_CN"));
        controller.insert(QStringLiteral("page"), 0);
        harness = std::make_unique<testsupport::QmlHarness>();
        harness->engine().addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
        i18n->attachEngine(&harness->engine());
        harness->setContextProperty(QStringLiteral("appearance"), appearance.get());
        harness->setContextProperty(QStringLiteral("i18n"), i18n.get());
        harness->setContextProperty(QStringLiteral("recovery"), &controller);
    }
    ~UiTest() override
    {
        m_themeProbe.reset();
        harness.reset();
    }

    void setHighContrast(bool on)
    {
        m_source->setHighContrast(on);
        appearance->refresh();
    }

    QObject* load(const QString& document, const QVariantMap& properties = {})
    {
        return harness->load(kModule + document + QStringLiteral(".qml"), properties);
    }

    // A document of the test's own, written to a file beside the test's
    // other files and loaded like a module document.
    QObject* loadInline(const QString& name, const QByteArray& qml, const QVariantMap& properties = {})
    {
        const QString path = m_folder.filePath(name + QStringLiteral(".qml"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(qml);
        file.close();
        return harness->load(QUrl::fromLocalFile(path).toString(), properties);
    }

    // The Theme singleton of the harness's engine.
    QObject* theme()
    {
        if (!m_themeProbe) {
            QQmlComponent component(&harness->engine());
            component.setData("import QtQuick\nimport Tarkel.Orlenvue\n"
                              "QtObject { readonly property var theme: Theme; readonly property string font: Theme.font }",
                              QUrl(kModule + QStringLiteral("ThemeProbe.qml")));
            m_themeProbe.reset(component.create());
            EXPECT_TRUE(m_themeProbe) << component.errorString().toStdString();
        }
        return m_themeProbe ? m_themeProbe->property("theme").value<QObject*>() : nullptr;
    }
    QColor themeColor(const char* role) { return theme()->property(role).value<QColor>(); }

    // A frame of the harness's window as it is now.
    QImage frame()
    {
        EXPECT_TRUE(harness->waitForFrame());
        return harness->window()->grabWindow().convertToFormat(QImage::Format_RGB32);
    }

    std::unique_ptr<recovery::Appearance> appearance;
    std::unique_ptr<recovery::LanguageManager> i18n;
    QQmlPropertyMap controller; // "recovery"
    std::unique_ptr<testsupport::QmlHarness> harness;

private:
    recovery::FakeAppearanceSource* m_source = nullptr;

protected:
    std::unique_ptr<QObject> m_themeProbe;
    QTemporaryDir m_folder;
};

template <typename T = QQuickItem>
T* child(QObject* root, const char* objectName)
{
    T* found = root ? root->findChild<T*>(QLatin1String(objectName)) : nullptr;
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

// Every item under root (by visual parent) named objectName, left to right.
inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName)
{
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == objectName)
            found.append(item);
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    if (root)
        walk(root);
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({}).x() < b->mapToScene({}).x();
    });
    return found;
}

inline bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor pixel(const QImage& image, qreal x, qreal y)
{
    return QColor(image.pixel(int(x), int(y)));
}

} // namespace uitest
