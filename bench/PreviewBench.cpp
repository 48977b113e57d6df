// The preview's costs: a 12-megapixel JPEG decoded for the preview pane
// (target: p95 at most 400 ms), one PDF page (at most 500 ms), and the time
// the GUI thread spends arming a 1080p MP4 on the player, until the player
// reports it loaded.

#include "backend/PreviewDecoder.h"
#include "backend/PreviewSession.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

double p95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95))];
}

QByteArray photo()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, Qt::darkGreen);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
        painter.fillRect((i * 397) % 3900, (i * 211) % 2900, 100, 100, QColor::fromHsv((i * 37) % 360, 200, 200));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

QByteArray document()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int line = 0; line < 60; ++line)
        painter.drawText(200, 200 + line * 150, QStringLiteral("Line %1 of a recovered report").arg(line));
    painter.drawEllipse(1000, 1000, 3000, 3000);
    painter.end();
    return bytes;
}

void decodeTwelveMegapixelJpeg(benchmark::State& state)
{
    static const QByteArray bytes = photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(recovery::decodeBytes(bytes, QStringLiteral("image"), QStringLiteral("jpg"), 0,
                                                       nullptr, 0, false, QString()));
}
BENCHMARK(decodeTwelveMegapixelJpeg)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

void decodePdfPage(benchmark::State& state)
{
    static const QByteArray bytes = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(recovery::decodeBytes(bytes, QStringLiteral("pdf"), QStringLiteral("pdf"), 0, nullptr,
                                                       0, false, QString()));
}
BENCHMARK(decodePdfPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

// Made by ffmpeg when the benchmark starts; skipped without it.
QByteArray fullHdClip()
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc=size=1920x1080:rate=30:duration=3"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processor time of the calling thread, in seconds.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Arming is not over when accept() returns: the player goes on opening the
// stream through events of the GUI thread until it reports the media loaded
// (or invalid). The time counted is the GUI thread's processor time from
// accept() to that report; the wall time to it is a counter beside it.
void armFullHdMp4(benchmark::State& state)
{
    static const QByteArray bytes = fullHdClip();
    if (bytes.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    recovery::PreviewSession session;
    QMediaPlayer* player = session.player();
    const auto armed = [player] {
        const QMediaPlayer::MediaStatus status = player->mediaStatus();
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
               status == QMediaPlayer::InvalidMedia || player->error() != QMediaPlayer::NoError;
    };
    double acceptSeconds = 0, wallSeconds = 0;
    bool allArmed = true;
    for (auto _ : state) {
        // The previous clip leaves first, outside the measured time.
        session.clear();
        QElapsedTimer leaving;
        leaving.start();
        while (player->mediaStatus() != QMediaPlayer::NoMedia && leaving.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const uint ticket = session.begin();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadSeconds();
        session.accept(ticket, bytes, QStringLiteral("mp4"), QString());
        acceptSeconds += threadSeconds() - cpuStart;
        while (!armed() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        allArmed = allArmed && player->mediaStatus() == QMediaPlayer::LoadedMedia;
        state.SetIterationTime(threadSeconds() - cpuStart);
        wallSeconds += double(timer.nsecsElapsed()) / 1e9;
    }
    const double runs = double(state.iterations());
    state.counters["accept_call_ms"] = acceptSeconds * 1000 / runs;
    state.counters["wall_until_loaded_ms"] = wallSeconds * 1000 / runs;
    state.counters["loaded"] = allArmed ? 1 : 0;
}
BENCHMARK(armFullHdMp4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(128);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
