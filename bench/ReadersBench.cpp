// The office preview's ZIP reader: loading a directory of 10,000 entries,
// inflating a 16 MiB entry beside zlib's own inflate of the same stream, and
// refusing a bomb that declares 1 MiB and would inflate to 64 MiB.

#include "backend/SafeOfficeArchive.h"
#include "tests/support/ZipWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using recovery::SafeOfficeArchive;
using testsupport::ZipEntry;

// Turns a ZIP built by the test writer into the QByteArray the reader takes; passing the size
// keeps any zero bytes in the data.
QByteArray qbytes(const std::string& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Worksheet-like XML: tags, references and numbers that vary, so that it
// compresses about as real sheets do.
std::string sheetXml(size_t size)
{
    std::string xml;
    xml.reserve(size + 64);
    // A fixed seed makes every run produce the same text, so the compressed size does not vary
    // between runs.
    uint32_t seed = 12345;
    // Rows are appended until the text reaches size, so the last row usually overshoots; the
    // resize below cuts it back to exactly size, possibly mid-tag.
    for (int row = 1; xml.size() < size; ++row) {
        xml += "<row r=\"" + std::to_string(row) + "\">";
        for (char column = 'A'; column <= 'J'; ++column) {
            // A linear congruential step whose unsigned arithmetic wraps modulo 2^32; seed %
            // 100000 keeps each cell value to at most five digits.
            seed = seed * 1103515245 + 12345;
            xml += "<c r=\"";
            xml += column;
            xml += std::to_string(row) + "\"><v>" + std::to_string(seed % 100000) + "</v></c>";
        }
        xml += "</row>";
    }
    xml.resize(size);
    return xml;
}

void InitializeTenThousandEntries(benchmark::State& state)
{
    std::vector<ZipEntry> entries;
    // As many entries as the reader's entry limit allows, each tiny, so the time is spent on the
    // directory rather than on data.
    for (int i = 0; i < SafeOfficeArchive::kMaxEntries; ++i) {
        ZipEntry e;
        e.name = "xl/worksheets/sheet" + std::to_string(i) + ".xml";
        e.data = "<worksheet/>";
        entries.push_back(std::move(e));
    }
    const QByteArray bytes = qbytes(testsupport::writeZip(entries));
    for (auto _ : state) {
        SafeOfficeArchive archive(bytes);
        QString error;
        // A count other than the limit means entries were dropped or refused, and the run is
        // reported as skipped.
        if (!archive.initialize(&error) || archive.entries().size() != SafeOfficeArchive::kMaxEntries)
            state.SkipWithError("initialize failed");
        benchmark::DoNotOptimize(archive.entries().data());
    }
    state.SetLabel("target: at most 30 ms");
}
BENCHMARK(InitializeTenThousandEntries)->Unit(benchmark::kMillisecond);

// The reader's read (seek, copy, inflate, CRC) timed against zlib inflating
// the same stream into a buffer of the same size, in the same iteration.
void Inflate16MiBBesideZlib(benchmark::State& state)
{
    // The entry is as large as the reader's per-entry limit allows.
    const std::string xml = sheetXml(size_t(SafeOfficeArchive::kMaxEntrySize));
    ZipEntry e;
    e.name = "xl/worksheets/sheet1.xml";
    e.data = xml;
    const std::string packed = testsupport::deflateRaw(xml);
    e.payload = packed;
    const QByteArray bytes = qbytes(testsupport::writeZip({e}));
    // The output buffer is allocated once, outside the loop, so the zlib timing excludes
    // allocation.
    std::string out(xml.size(), '\0');
    double readerSeconds = 0;
    double zlibSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        z_stream stream{};
        // Negative window bits tell zlib to expect a raw deflate stream with no header, the form a
        // ZIP entry stores.
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        stream.avail_in = uInt(packed.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        // With Z_FINISH and a buffer of the full size, one call must finish the stream; any result
        // but Z_STREAM_END counts as failure.
        const bool zlibDone = inflate(&stream, Z_FINISH) == Z_STREAM_END;
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
        zlibSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        // The reader's time includes building and initializing the one-entry archive, not just
        // inflating.
        SafeOfficeArchive archive(bytes);
        QString error;
        archive.initialize(&error);
        const QByteArray data = archive.read(QString::fromStdString(e.name), &error);
        benchmark::DoNotOptimize(data.constData());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        readerSeconds += seconds;
        // Under manual timing only the reader's seconds are the iteration time; zlib's go to a
        // counter.
        state.SetIterationTime(seconds);
        if (!zlibDone || data.size() != qsizetype(xml.size()))
            state.SkipWithError("inflate failed");
    }
    state.counters["zlib_ms"] = benchmark::Counter(zlibSeconds * 1000 / double(state.iterations()));
    // Below 1 means the reader is slower: zlib at 40 ms and the reader at 50 ms give 0.8.
    state.counters["zlib_over_reader"] = benchmark::Counter(zlibSeconds / readerSeconds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
    state.SetLabel("target: zlib_over_reader at least 0.8");
}
BENCHMARK(Inflate16MiBBesideZlib)->UseManualTime()->Unit(benchmark::kMillisecond);

void BombRefused(benchmark::State& state)
{
    ZipEntry bomb;
    bomb.name = "word/document.xml";
    bomb.payload = testsupport::deflateRepeated(std::string(1 << 20, '\0'), 64);
    // The declared size is 1 MiB while the payload inflates to more, so the reader must stop at
    // the declared size.
    bomb.uncompressedSize = 1 << 20;
    const QByteArray bytes = qbytes(testsupport::writeZip({bomb}));
    for (auto _ : state) {
        SafeOfficeArchive archive(bytes);
        QString error;
        archive.initialize(&error);
        const QByteArray data = archive.read(QString::fromStdString(bomb.name), &error);
        // A refusal is an empty result with an error text; missing either means the bomb was read.
        if (!data.isEmpty() || error.isEmpty())
            state.SkipWithError("the bomb was not refused");
    }
    state.SetLabel("target: at most 100 ms");
}
BENCHMARK(BombRefused)->Unit(benchmark::kMillisecond);

} // namespace
