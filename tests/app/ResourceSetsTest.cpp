// The resource sets that the executable carries, read through the same
// paths the application uses.

#include "tests/support/QmlHarness.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>

#include <gtest/gtest.h>

namespace {

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readSource(const char* relative)
{
    return readWhole(QStringLiteral(ORLENVUE_SOURCE_DIR "/") + QLatin1String(relative));
}

} // namespace

TEST(ResourceSetsTest, ScanConfigReadsWholeBeforeTheEventLoop)
{
    // The start-up registers the set once more before it copies the tables;
    // registering it twice changes nothing.
    Q_INIT_RESOURCE(scan_config);
    EXPECT_EQ(readWhole(QStringLiteral(":/config/DeepConfig.txt")), readSource("resources/config/DeepConfig.txt"));
    EXPECT_EQ(readWhole(QStringLiteral(":/config/Feature.txt")), readSource("resources/config/Feature.txt"));
    EXPECT_FALSE(readWhole(QStringLiteral(":/config/Feature.txt")).isEmpty());
}

TEST(ResourceSetsTest, LanguagesHoldEveryCatalogAndQtsOwn)
{
    for (const char* code : {"zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"}) {
        const QString name = QLatin1String(code) + QStringLiteral(".json");
        EXPECT_EQ(readWhole(QStringLiteral(":/i18n/") + name),
                  readWhole(QStringLiteral(ORLENVUE_SOURCE_DIR "/resources/i18n/") + name))
            << code;
    }
    QStringList qtCatalogs = QDir(QStringLiteral(":/i18n/qt")).entryList();
    qtCatalogs.sort();
    const QStringList expected{
        "qtbase_de.qm",           "qtbase_en.qm",        "qtbase_es.qm",        "qtbase_fr.qm",
        "qtbase_it.qm",           "qtbase_ja.qm",        "qtbase_ko.qm",        "qtbase_zh_CN.qm",
        "qtbase_zh_TW.qm",        "qtdeclarative_de.qm", "qtdeclarative_en.qm", "qtdeclarative_es.qm",
        "qtdeclarative_fr.qm",    "qtdeclarative_ja.qm", "qtdeclarative_ko.qm", "qtdeclarative_zh_CN.qm",
        "qtdeclarative_zh_TW.qm",
    };
    EXPECT_EQ(qtCatalogs, expected);
    // Qt ships no declarative catalog for Italian; the base one is there.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/i18n/qt/qtdeclarative_it.qm")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/i18n/qt/qtbase_it.qm")));
}

TEST(ResourceSetsTest, UiModuleDocumentsLoadFromTheLinkedLibrary)
{
    const QByteArray qmldir = readWhole(QStringLiteral(":/qt/qml/Tarkel/Orlenvue/qmldir"));
    EXPECT_TRUE(qmldir.startsWith("module Tarkel.Orlenvue")) << qmldir.toStdString();
    // Every document of the module compiles, in the module's own context.
    const QStringList documents =
        QDir(QStringLiteral(":/qt/qml/Tarkel/Orlenvue/qml")).entryList({QStringLiteral("*.qml")}, QDir::Files);
    testsupport::QmlHarness harness;
    for (const QString& document : documents) {
        // A singleton is not a component of its own; the documents that use
        // it show that it resolves.
        if (readWhole(QStringLiteral(":/qt/qml/Tarkel/Orlenvue/qml/") + document).contains("pragma Singleton"))
            continue;
        QQmlComponent component(&harness.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/") + document));
        EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
    }
}
