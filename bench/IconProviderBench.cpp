// The "contrast-icons" provider over the real icon masters: what a request
// costs when the master must be decoded and when it is cached, how much the
// cache of masters holds once every master was asked for, and how often the
// cache answers while the pages' icons are drawn in high contrast one page
// after the other.

#include "app/ContrastIconProvider.h"

#include <QDir>
#include <QGuiApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

using recovery::ContrastIconProvider;

namespace {

// Suffix added to each master id: a white tint ("%23" is the URL-encoded '#') and the region
// 0,0,256,256, so all requests share one query.
const QString kRequest = QStringLiteral("?color=%23ffffff&region=0,0,256,256");

QStringList allMasters()
{
    // Master ids are the PNG names in the ":/ui-icons" resource folder minus their four-character
    // ".png" suffix, e.g. "002-home.png" gives "002-home".
    QStringList ids;
    for (const QString& file : QDir(QStringLiteral(":/ui-icons")).entryList({QStringLiteral("*.png")}, QDir::Files))
        ids << file.chopped(4);
    return ids;
}

// The masters each page shows, the sidebar and footer included, as the pages
// name them.
const QList<QStringList>& pageIcons()
{
    static const QStringList frame{"002-home", "003-history", "005-help", "006-settings", "007-about",
                                   "008-user", "009-shield-check"};
    // Each page is the seven frame masters followed by its own, so frame masters come up on every
    // page. Some page masters, such as "048-file" and "013-bulb", also appear on more than one
    // page, which is what lets the cache answer.
    static const QList<QStringList> pages{
        frame + QStringList{"013-bulb", "014-trash", "015-recycle", "016-disk", "017-partition", "018-usb",
                            "019-load-state"},
        frame + QStringList{"025-windows", "026-hard-drive", "017-partition", "089-image-file", "030-search",
                            "029-lock", "028-refresh", "013-bulb"},
        frame + QStringList{"035-checkbox-checked", "010-photo", "012-video", "011-audio", "040-preview-eye"},
        frame + QStringList{"038-grid-view", "039-list-view", "040-preview-eye", "044-pause", "049-play-outline",
                            "020-chevron-right", "092-stop", "048-file", "032-folder-outline", "066-empty-search",
                            "067-empty-preview", "074-media-photos", "075-media-audio", "076-media-video"},
        frame + QStringList{"052-recover-folder", "068-warning-triangle", "048-file", "026-hard-drive",
                            "091-conflict"},
        frame + QStringList{"082-complete-check", "052-recover-folder", "068-warning-triangle", "083-failure-cross"},
        frame + QStringList{"072-save-state", "059-reset", "031-disk-outline"},
        frame + QStringList{"053-email", "057-globe", "060-privacy-document", "061-copy", "062-export-text"},
        frame + QStringList{"056-connection", "063-computer", "064-code", "065-source-branch", "071-exit"},
        frame + QStringList{"001-app-logo", "078-avatar", "054-verification", "055-google", "080-eye-hidden"},
    };
    return pages;
}

void ProviderMissDecodes(benchmark::State& state)
{
    // A cache too small to keep anything: every request decodes.
    ContrastIconProvider provider(QStringLiteral(":/ui-icons/"), 1);
    // The same master every iteration, so with nothing kept each request pays for a decode.
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.requestImage(QStringLiteral("002-home") + kRequest, nullptr, QSize(256, 0)));
    // The number of masters decoded across all iterations, to check against the iteration count.
    state.counters["decoded"] = provider.mastersDecoded();
}
BENCHMARK(ProviderMissDecodes)->Unit(benchmark::kMillisecond);

void ProviderHitCropsTintsScales(benchmark::State& state)
{
    ContrastIconProvider provider;
    const QString id = QStringLiteral("002-home?color=%23ffffff&region=40.63,45.52,174.55,164.95");
    // The untimed request before the loop decodes the master, so the loop times only the crop of
    // the fractional region, the tint and the scale to the width from range(0): 128, 256 or 1024.
    provider.requestImage(id, nullptr, QSize(256, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(provider.requestImage(id, nullptr, QSize(int(state.range(0)), 0)));
    // Stays at 1 if every timed request was answered from the cache.
    state.counters["decoded"] = provider.mastersDecoded();
}
BENCHMARK(ProviderHitCropsTintsScales)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

void CacheAfterEveryMaster(benchmark::State& state)
{
    const QStringList masters = allMasters();
    qsizetype bytes = 0;
    for (auto _ : state) {
        // A new provider each iteration with the default cache bound, so the bytes read after the
        // loop come from one pass over the masters, at width 128.
        ContrastIconProvider provider;
        for (const QString& id : masters)
            benchmark::DoNotOptimize(provider.requestImage(id + kRequest, nullptr, QSize(128, 0)));
        bytes = provider.cachedBytes();
    }
    state.counters["masters"] = double(masters.size());
    state.counters["cacheMiB"] = double(bytes) / (1024 * 1024);
    // The default bound in MiB beside cacheMiB, to show how close the cache came to it; 1048576
    // bytes reads as 1.
    state.counters["boundMiB"] = double(ContrastIconProvider::kDefaultCacheBytes) / (1024 * 1024);
}
BENCHMARK(CacheAfterEveryMaster)->Unit(benchmark::kMillisecond)->Iterations(1);

void HitRatePagingThroughPages(benchmark::State& state)
{
    int requests = 0;
    int decoded = 0;
    for (auto _ : state) {
        // A new provider per run, so the decoded count covers only this run's three rounds.
        ContrastIconProvider provider;
        requests = 0;
        // Three rounds through every page, as a user going back and forth.
        for (int round = 0; round < 3; ++round) {
            for (const QStringList& page : pageIcons()) {
                for (const QString& id : page) {
                    benchmark::DoNotOptimize(provider.requestImage(id + kRequest, nullptr, QSize(256, 0)));
                    ++requests;
                }
            }
        }
        decoded = provider.mastersDecoded();
    }
    state.counters["requests"] = requests;
    state.counters["decoded"] = decoded;
    // One minus the share of requests that decoded. Ten pages give 70 frame requests plus 61 page
    // requests, 131 per round and 393 in all; 60 decodes would give 1 - 60/393 ≈ 0.85.
    state.counters["hitRate"] = 1.0 - double(decoded) / requests;
}
BENCHMARK(HitRatePagingThroughPages)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Always offscreen, so QGuiApplication can start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
