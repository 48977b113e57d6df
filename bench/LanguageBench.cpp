// The language manager: one switch until every binding of a shown page has
// been evaluated again, per language; and the re-wording of a stored text,
// cached and uncached on the longest label that is still matched against the
// patterns.

#include "app/LanguageManager.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using recovery::LanguageManager;

// A page of 300 labels: a third each through qsTr, i18n.text and
// i18n.savedText, all with the language's font.
const char* const kPage = R"(
import QtQuick
import QtQuick.Controls
Column {
    Repeater {
        model: 100
        Column {
            Label { text: qsTr("扫描完成"); font.family: i18n.fontFamily }
            Label { text: i18n.text("正在扫描"); font.family: i18n.fontFamily }
            Label { text: i18n.savedText("Used " + index + " GB"); font.family: i18n.fontFamily }
        }
    }
}
)";

void BM_SwitchLanguage(benchmark::State& state)
{
    const QString code = LanguageManager::codes()[int(state.range(0))];
    state.SetLabel(code.toStdString());
    LanguageManager i18n(nullptr, QStringLiteral("zh_CN"));
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("i18n"), &i18n);
    i18n.attachEngine(&engine);
    QQmlComponent component(&engine);
    component.setData(kPage, QUrl(QStringLiteral("qrc:/bench/Page.qml")));
    std::unique_ptr<QObject> page(component.create());
    if (!page) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    const QString other = code == QLatin1String("zh_CN") ? QStringLiteral("en_US") : QStringLiteral("zh_CN");
    for (auto _ : state) {
        // The switch re-evaluates the bindings before it returns.
        i18n.setSelected(code);
        state.PauseTiming();
        i18n.setSelected(other);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchLanguage)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_SavedTextCached(benchmark::State& state)
{
    LanguageManager i18n(nullptr, QStringLiteral("de_DE"));
    const QString label = QStringLiteral("Used 12.5 GB");
    benchmark::DoNotOptimize(i18n.savedText(label));
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n.savedText(label));
}
BENCHMARK(BM_SavedTextCached);

void BM_SavedTextUncachedLongest(benchmark::State& state)
{
    LanguageManager i18n(nullptr, QStringLiteral("de_DE"));
    // More distinct labels than the cache keeps, so that every call misses.
    // None is a catalog text and none fits a pattern, so each one is tried
    // against every pattern; the patterns that start with a placeholder read
    // the whole label.
    QList<QString> labels;
    for (int i = 0; i < 600; ++i) {
        QString label = QString::number(i) + QLatin1Char(' ');
        while (label.size() < LanguageManager::kTemplateLabelLimit)
            label += QStringLiteral("Used · Free / Partition · Disk ");
        label.truncate(LanguageManager::kTemplateLabelLimit);
        labels.append(label);
    }
    state.counters["templates"] = i18n.templateCount();
    qsizetype next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i18n.savedText(labels[next]));
        next = (next + 1) % labels.size();
    }
}
BENCHMARK(BM_SavedTextUncachedLongest)->Unit(benchmark::kMicrosecond);

// A label made to make the patterns backtrack: the separators of a pattern
// with three arguments over and over, without the end that would let it match.
void BM_SavedTextBacktracking(benchmark::State& state)
{
    LanguageManager i18n(nullptr, QStringLiteral("de_DE"));
    QList<QString> labels;
    for (int i = 0; i < 600; ++i) {
        QString label = QStringLiteral("扫描源：") + QString::number(i);
        while (label.size() < LanguageManager::kTemplateLabelLimit - 40)
            label += QStringLiteral("\n保存位置：\n两者位于同一物理磁盘（磁盘 ）");
        labels.append(label);
    }
    qsizetype next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i18n.savedText(labels[next]));
        next = (next + 1) % labels.size();
    }
}
BENCHMARK(BM_SavedTextBacktracking)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
