// Thumbnails through the real service, with a stand-in for the scan backend
// that answers each read at once: a 12-megapixel JPEG from the answer to the
// file model (target about 120 ms; its decode and render alone beside it),
// thumbnails per second over 60 mixed pictures of 0.3 to 12 megapixels (at
// least 8/s, the 80 ms pause after each file included), the first frame of a
// 1080p MP4 (about 1 s), and what the cache holds after 300 thumbnails
// against its 12,582,912-byte cap. Pictures are written when the benchmark
// starts; the GIFs and the clip by ffmpeg, skipped without it. Built into
// preview_bench, whose main gives it the application's allocation limit.

#include "backend/FileModel.h"
#include "backend/PreviewDecoder.h"
#include "backend/ThumbnailRenderer.h"
#include "backend/ThumbnailService.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using recovery::FileModel;
using recovery::ThumbnailService;

// A photo-like picture: a gradient, some shapes, and noise on every pixel.
QImage photo(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(seed * 47 % 360, 180, 120));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 120, 230));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 40; ++i)
        painter.fillRect((i * 397 + seed) % width, (i * 211 + seed) % height, width / 10, height / 10,
                         QColor::fromHsv((i * 37 + seed) % 360, 150, 200, 140));
    painter.end();
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int(state >> 28) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                           std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

QByteArray byFfmpeg(const QStringList& input, const QString& name)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QLatin1Char('/') + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")} + input +
                     QStringList{path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray gif(int width, int height)
{
    return byFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=1").arg(width).arg(height), QStringLiteral("-frames:v"),
                     QStringLiteral("1")},
                    QStringLiteral("picture-%1x%2.gif").arg(width).arg(height));
}

QByteArray fullHdClip()
{
    return byFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=1920x1080:rate=30:duration=3"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                    QStringLiteral("clip.mp4"));
}

const QByteArray& twelveMegapixelJpeg()
{
    static const QByteArray bytes = encoded(photo(4000, 3000, 1), "jpeg");
    return bytes;
}

// The service over a model, with a reader that answers every request queued
// (as the backend's answer arrives) and the time of each answer and each
// thumbnail stored.
struct Rig {
    explicit Rig(int kickMs = 80)
    {
        model.resetForCategories(recovery::fileCategories());
        service.setIntervals(kickMs, 25000);
        QObject::connect(&service, &ThumbnailService::readRequested, &context, [this](int id, uint ticket) {
            QMetaObject::invokeMethod(
                &service,
                [this, id, ticket] {
                    answered[id] = clock.nsecsElapsed();
                    service.accept(id, ticket, bytes[id], extensions[id], QString());
                },
                Qt::QueuedConnection);
        });
        QObject::connect(&model, &FileModel::dataChanged, &context,
                         [this](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                             if (roles.contains(FileModel::ThumbnailRole))
                                 stored[model.fileAt(from.row()).id] = clock.nsecsElapsed();
                         });
        clock.start();
    }
    void add(int id, const QString& extension, const QByteArray& data)
    {
        recovery::RecoveredFile f;
        f.id = id;
        f.extension = extension;
        f.name = QStringLiteral("f%1.%2").arg(id).arg(extension);
        f.category = QStringLiteral("图片");
        f.bytes = quint64(data.size());
        model.append({f});
        bytes[id] = data;
        extensions[id] = extension;
    }
    QObject* owner()
    {
        owners.push_back(std::make_unique<QObject>());
        return owners.back().get();
    }
    // Runs the event loop as the application does, woken by each event as it
    // comes: QTest::qWaitFor sleeps 10 ms between its turns, which would add
    // up to that to every hop between threads and to every timer.
    bool waitUntil(const std::function<bool()>& done, int ms)
    {
        if (done())
            return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Connected after the handler that fills `stored`, so it sees its entry.
        QObject::connect(&model, &FileModel::dataChanged, &loop, [&] {
            if (done())
                loop.quit();
        });
        deadline.start(ms);
        loop.exec();
        return done();
    }
    bool waitStored(int id, int ms = 60000)
    {
        return waitUntil([&] { return stored.count(id) != 0; }, ms);
    }
    QString thumbnail(int id) const { return model.get(id).value(QStringLiteral("thumbnail")).toString(); }

    FileModel model;
    ThumbnailService service{model};
    QObject context;
    QElapsedTimer clock;
    std::map<int, QByteArray> bytes;
    std::map<int, QString> extensions;
    std::map<int, qint64> answered;
    std::map<int, qint64> stored;
    std::vector<std::unique_ptr<QObject>> owners;
};

// One file at a time, each timed from the reader's answer to the file
// model's new thumbnail.
void answerToThumbnail(benchmark::State& state, const QString& extension, const QByteArray& bytes)
{
    Rig rig;
    int id = 0;
    for (auto _ : state) {
        rig.add(id, extension, bytes);
        rig.service.watch(rig.owner(), id, true);
        if (!rig.waitStored(id) || rig.thumbnail(id).isEmpty()) {
            state.SkipWithError("no thumbnail");
            return;
        }
        state.SetIterationTime(double(rig.stored[id] - rig.answered[id]) / 1e9);
        rig.service.watch(rig.owners.back().get(), -1, false);
        ++id;
    }
}

void jpeg12MpAnswerToThumbnail(benchmark::State& state)
{
    answerToThumbnail(state, QStringLiteral("jpg"), twelveMegapixelJpeg());
}
BENCHMARK(jpeg12MpAnswerToThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void jpeg12MpDecodeAlone(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(recovery::decodeBytes(twelveMegapixelJpeg(), QStringLiteral("image"),
                                                       QStringLiteral("jpg"), 0, nullptr, 0, true, QString()));
}
BENCHMARK(jpeg12MpDecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true);

void jpeg12MpRenderAlone(benchmark::State& state)
{
    const QString url = recovery::decodeBytes(twelveMegapixelJpeg(), QStringLiteral("image"), QStringLiteral("jpg"),
                                              0, nullptr, 0, true, QString())
                            .imageUrl;
    for (auto _ : state)
        benchmark::DoNotOptimize(recovery::thumbnailImage(url, QString(), false, QVideoFrame()));
}
BENCHMARK(jpeg12MpRenderAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true);

// 60 pictures from 0.3 to 12 megapixels, 4:3, in turn JPEG, PNG, WebP, GIF
// and TIFF, all on screen at once; the time from the first watch to the
// last thumbnail.
void mixedSixtyPerSecond(benchmark::State& state)
{
    struct Picture {
        QString extension;
        QByteArray bytes;
    };
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> all;
        const char* formats[] = {"jpeg", "png", "webp", "gif", "tiff"};
        const char* extensions[] = {"jpg", "png", "webp", "gif", "tif"};
        for (int i = 0; i < 60; ++i) {
            const double megapixels = 0.3 + (12.0 - 0.3) * i / 59.0;
            const int width = int(std::sqrt(megapixels * 1e6 * 4 / 3));
            const int height = width * 3 / 4;
            const int format = i % 5;
            const QByteArray bytes = format == 3 ? gif(width, height) : encoded(photo(width, height, i), formats[format]);
            all.push_back({QString::fromLatin1(extensions[format]), bytes});
        }
        return all;
    }();
    for (const Picture& p : pictures) {
        if (p.bytes.isEmpty()) {
            state.SkipWithError("a picture could not be written (ffmpeg for GIF)");
            return;
        }
    }
    for (auto _ : state) {
        Rig rig;
        for (int id = 0; id < int(pictures.size()); ++id)
            rig.add(id, pictures[size_t(id)].extension, pictures[size_t(id)].bytes);
        QElapsedTimer timer;
        timer.start();
        for (int id = 0; id < int(pictures.size()); ++id)
            rig.service.watch(rig.owner(), id, true);
        if (!rig.waitUntil([&] { return rig.stored.size() == pictures.size(); }, 120000)) {
            state.SkipWithError("not every picture was served");
            return;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        int failed = 0;
        // Where the time goes: the mean time from answer to thumbnail by format.
        std::map<QString, std::pair<double, int>> byFormat;
        for (int id = 0; id < int(pictures.size()); ++id) {
            failed += rig.thumbnail(id).isEmpty();
            auto& [total, count] = byFormat[pictures[size_t(id)].extension];
            total += double(rig.stored[id] - rig.answered[id]) / 1e6;
            ++count;
        }
        state.counters["perSecond"] = double(pictures.size()) / seconds;
        state.counters["failed"] = failed;
        for (const auto& [extension, sum] : byFormat)
            state.counters[(extension + QStringLiteral("Ms")).toStdString()] = sum.first / sum.second;
    }
}
BENCHMARK(mixedSixtyPerSecond)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void fullHdMp4FirstFrame(benchmark::State& state)
{
    static const QByteArray clip = fullHdClip();
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    answerToThumbnail(state, QStringLiteral("mp4"), clip);
}
BENCHMARK(fullHdMp4FirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(8)
    ->ReportAggregatesOnly(true);

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// 300 photos of 0.3 to 2 megapixels scrolled past one at a time, each
// leaving the screen when the next comes.
void cacheAfterThreeHundred(benchmark::State& state)
{
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 20; ++i) {
        const int width = 640 + i * 48;
        pictures.push_back(encoded(photo(width, width * 3 / 4, i + 100), "jpeg"));
    }
    for (auto _ : state) {
        Rig rig(0);
        for (int id = 0; id < 300; ++id)
            rig.add(id, QStringLiteral("jpg"), pictures[size_t(id) % pictures.size()]);
        // Everything the first thumbnail brings in (plugins, pools) counted
        // before the baseline.
        QObject* scroller = rig.owner();
        rig.service.watch(scroller, 0, true);
        rig.waitStored(0);
        const qint64 before = residentBytes();
        for (int id = 1; id < 300; ++id) {
            rig.service.watch(scroller, id, true);
            if (!rig.waitStored(id)) {
                state.SkipWithError("a thumbnail did not come");
                return;
            }
        }
        rig.service.watch(scroller, -1, false);
        state.counters["urlBytes"] = double(rig.service.cacheBytes());
        state.counters["cap"] = 12582912;
        state.counters["entries"] = rig.service.cacheCount();
        state.counters["residentGrowth"] = double(residentBytes() - before);
    }
}
BENCHMARK(cacheAfterThreeHundred)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
