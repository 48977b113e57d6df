#include "backend/ScanStateFile.h"
#include "engine/BCDevice.h"
#include "engine/BCFileManager.h"
#include "engine/BCScanState.h"
#include "tests/support/MemoryFile.h"

#include "BenchNames.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

// Saving and loading a scan-state file of one million found files, the way
// the backend does it: header, snapshot through the block stream, length and
// digest; then the size and digest check and the snapshot read back. Besides
// the time each case reports the file's size per record and the peak memory
// the operation needed beyond what it started with (loading: beyond the
// records it made), from the kernel's peak resident size, reset before each
// run.

namespace {

constexpr uint64_t kRecords = 1000000;
constexpr uint64_t kFolders = 1000;
constexpr uint64_t kRootId = 5;

uint64_t StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoull(line.substr(key.size()));
    return 0;
}

// The resident size with the heap's free memory handed back first, so that
// memory freed by an earlier benchmark in this process is neither counted as
// in use nor reused unseen by the next measurement.
uint64_t ResidentKiB()
{
    malloc_trim(0);
    return StatusKiB("VmRSS");
}

// Starts a new peak from the current resident size.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double MiB(uint64_t kib)
{
    return double(kib) / 1024.0;
}

// A scanned disk image with a million found files: folders of about a
// thousand photos each, sizes, times and cluster runs spread like a real
// volume's (most files in one extent, some in several).
struct Scanned {
    BCDevice* device = nullptr;
    double recordsMiB = 0;

    Scanned()
    {
        auto bytes = std::make_shared<std::vector<uint8_t>>(1 << 20);
        for (size_t i = 0; i < bytes->size(); ++i)
            (*bytes)[i] = uint8_t(i * 7 + 1);
        testsupport::MemoryFile file(u"disk.img", bytes);
        device = BCDevice::GetInstance(BDT_ImageFile);
        device->Open(&file);
        const uint64_t before = ResidentKiB();
        BFileManager* files = device->GetFileManager();
        files->SetRootID(kRootId);
        files->ReserveFastNodes(kRecords);
        std::mt19937_64 random(12345);
        uint64_t cluster = 1000;
        for (uint64_t f = 0; f < kFolders; ++f) {
            BFileInfor* folder = BFileInfor::MakeFileInfor();
            folder->id = 100 + f;
            folder->parentId = kRootId;
            folder->name = bench::Name(u"DIR_", f, u"");
            folder->attributes = BFA_Directory;
            folder->time1 = folder->time2 = 1500000000 + random() % 200000000;
            files->AddFileFast(folder);
        }
        const uint64_t photos = kRecords - kFolders - 2;
        for (uint64_t i = 0; i < photos; ++i) {
            BFileInfor* r = BFileInfor::MakeFileInfor();
            r->id = 10000 + i;
            r->parentId = 100 + i % kFolders;
            r->name = bench::Name(u"IMG_", i, u".JPG");
            r->attributes = BFA_File | (random() % 4 == 0 ? BFA_Deleted : BFA_Live);
            r->size = 50000 + random() % 8000000;
            r->time1 = 1500000000 + random() % 200000000;
            r->time2 = r->time1 + random() % 100000;
            const uint64_t clusters = (r->size + 4095) / 4096;
            const int extents = random() % 10 == 0 ? 3 : 1;
            BCRunList** tail = &r->runList;
            for (int e = 0; e < extents; ++e) {
                const uint64_t count = e + 1 < extents ? clusters / extents : clusters - clusters / extents * e;
                BCRunList* node = BCRunList::MakeRunList(BRLT_Extent, 16);
                node->SetExtent(cluster, count);
                cluster += count + random() % 8;
                *tail = node;
                tail = &node->next;
            }
            files->AddFileFast(r);
        }
        files->ProcessNoParentFolder();
        recordsMiB = MiB(ResidentKiB() - before);
    }
};

Scanned& TheScan()
{
    static Scanned scan;
    return scan;
}

QString StatePath()
{
    return QDir::tempPath() + "/orlenvue-bench.tklscan";
}

bool SaveState(BCDevice* device, const QString& path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    recovery::ScanStateWriter writer(out);
    return writer.writeHeader(R"({"categories":["图片"],"image":true})") &&
           BCScanState::Save(device, &writer.body()) && writer.finishBody() && writer.writeBodyLength() &&
           writer.writeDigest();
}

void BM_SaveScanState(benchmark::State& state)
{
    Scanned& scan = TheScan();
    const QString path = StatePath();
    double peak = 0;
    for (auto _ : state) {
        const uint64_t before = ResidentKiB();
        ResetPeak();
        if (!SaveState(scan.device, path))
            state.SkipWithError(BCScanState::LastError());
        peak = std::max(peak, MiB(StatusKiB("VmHWM") - before));
    }
    const double bytes = double(QFile(path).size());
    state.counters["records"] = double(kRecords);
    state.counters["file_MiB"] = bytes / (1 << 20);
    state.counters["bytes_per_record"] = bytes / kRecords;
    state.counters["records_MiB"] = scan.recordsMiB;
    state.counters["peak_extra_MiB"] = peak;
}

void BM_LoadScanState(benchmark::State& state)
{
    Scanned& scan = TheScan();
    const QString path = StatePath();
    if (!SaveState(scan.device, path)) {
        state.SkipWithError("save failed");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        const uint64_t before = ResidentKiB();
        ResetPeak();
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        recovery::ScanStateReader reader(in);
        BCDevice* loaded = nullptr;
        if (reader.readHeader().isEmpty() && reader.verify().isEmpty()) {
            auto body = reader.openBody();
            loaded = BCScanState::Load(body->stream(), scan.device);
            if (loaded && !body->finish()) {
                loaded->Release();
                loaded = nullptr;
            }
        }
        if (!loaded) {
            state.SkipWithError(BCScanState::LastError());
            break;
        }
        // What loading needed beyond the records it made.
        peak = std::max(peak, MiB(StatusKiB("VmHWM") - before) - scan.recordsMiB);
        state.PauseTiming();
        loaded->Release();
        state.ResumeTiming();
    }
    state.counters["records"] = double(kRecords);
    state.counters["records_MiB"] = scan.recordsMiB;
    state.counters["peak_extra_MiB"] = peak;
}

BENCHMARK(BM_SaveScanState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadScanState)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
