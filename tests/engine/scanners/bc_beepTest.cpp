/*
 * Tests for the deep scan and its analyze buffer: the buffer's per-sector claim flags and their
 * counter, the static file-head index, and the routes a scan takes across a device. The fake
 * devices log every read. PatternDevice makes each sector read as its own offset, so a parser can
 * check which bytes it was handed. NotingParser logs each Analyze, mark and finish call. Buffers
 * and Covered reduce the read log to buffer starts and joined byte ranges. Each test then compares
 * those logs and the callback's progress reports with the expected path.
 */
#include "engine/scanners/bc_beep.h"

#include "engine/BCFileManager.h"
#include "engine/BCSmallFunction.h"
#include "engine/scanners/bc_analyze_file.h"
#include "tests/support/DeepTables.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <vector>

using namespace testsupport;

namespace {

// The scan's buffer length in bytes; the expected offsets below are multiples of it.
constexpr uint64_t L = BCDeep::BufferBytes;
// Sectors of 512 bytes per buffer; claim and progress checks count in these units.
constexpr uint32_t N = L / 512;

TEST(BCAnalyzeBuffer, ClaimsAreCountedPerRun)
{
    // 100 sectors of 512 bytes make 51200 bytes. Sector 100 lies past the end, so GetBuffer gives
    // null and IsScanedSecter reports it as claimed.
    BCAnalyzeBuffer buffer(512, 100);
    EXPECT_EQ(buffer.GetBufferLen(), 51200u);
    EXPECT_EQ(buffer.GetBuffer(100), nullptr);
    EXPECT_EQ(buffer.GetBuffer(99), buffer.GetBuffer(0) + 99 * 512);
    EXPECT_TRUE(buffer.IsScanedSecter(100));
    EXPECT_FALSE(buffer.IsScanedSecter(99));

    buffer.SetScanedSecter(10, 10, true);
    // The same run claimed twice counts twice (10 + 10 = 20): the counter adds run lengths, not
    // distinct sectors.
    buffer.SetScanedSecter(10, 10, true);
    EXPECT_EQ(buffer.GetScanedSecterCount(), 20u);
    // A run past the end is cut there; a run of nothing changes nothing.
    buffer.SetScanedSecter(98, 5, true);
    buffer.SetScanedSecter(50, 0, true);
    // Only 98 and 99 fit, so 20 + 2 = 22.
    EXPECT_EQ(buffer.GetScanedSecterCount(), 22u);
    EXPECT_TRUE(buffer.IsScanedSecter(98) && buffer.IsScanedSecter(99) && !buffer.IsScanedSecter(97));
    // Unclaiming one sector takes one off the counter: 22 - 1 = 21.
    buffer.SetScanedSecter(10, 1, false);
    EXPECT_FALSE(buffer.IsScanedSecter(10));
    EXPECT_EQ(buffer.GetScanedSecterCount(), 21u);

    // ClearState resets both the flags and the counter.
    ASSERT_TRUE(buffer.ClearState());
    EXPECT_EQ(buffer.GetScanedSecterCount(), 0u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_FALSE(buffer.IsScanedSecter(i));
    buffer.SetScanedSecter(0, 100, true);
    // Exactly 100 claims for 100 sectors reads as finished.
    EXPECT_TRUE(buffer.IsFinish());
    // The counter passed the sector count: not "finished".
    buffer.SetScanedSecter(0, 1, true);
    EXPECT_FALSE(buffer.IsFinish());
}

TEST(BCDeepHeads, IndexAnswersInOrderWhateverTheAppendOrder)
{
    // The head list is static and shared by every test, so it is cleared before and after use.
    BCDeep::ClearFileHeads();
    for (uint64_t h : {5, 9, 3})
        BCDeep::AddFileHead(h);
    // FindOffset moves its argument to the first head strictly above it. 4 becomes 5. Nothing lies
    // above 9, so it returns false and leaves 9. 0 becomes 3, though 3 was appended last.
    uint64_t at = 4;
    ASSERT_TRUE(BCDeep::FindOffset(at));
    EXPECT_EQ(at, 5u);
    at = 9;
    EXPECT_FALSE(BCDeep::FindOffset(at));
    EXPECT_EQ(at, 9u);
    at = 0;
    ASSERT_TRUE(BCDeep::FindOffset(at));
    EXPECT_EQ(at, 3u);

    // Carvers append each buffer's heads run by run; the index answers like a
    // sorted set after any mix of appends and look-ups.
    BCDeep::ClearFileHeads();
    // upper_bound on a multiset gives the same strictly-greater answer, so it serves as the
    // reference.
    std::multiset<uint64_t> reference;
    std::mt19937_64 random(7);
    uint64_t base = 0;
    // 40 buffers a million apart, each with four runs of 300 rising heads. Every run starts within
    // the buffer's first 1000, so the runs interleave rather than follow one another.
    for (int buffer = 0; buffer < 40; ++buffer, base += 1000000) {
        for (int run = 0; run < 4; ++run) {
            uint64_t h = base + random() % 1000;
            for (int i = 0; i < 300; ++i, h += 1 + random() % 3000) {
                BCDeep::AddFileHead(h);
                reference.insert(h);
                // Every 17th append probes a random point in the current buffer, mixing look-ups
                // into the appends.
                if (i % 17 == 0) {
                    uint64_t probe = base + random() % 1000000;
                    auto it = reference.upper_bound(probe);
                    const bool found = BCDeep::FindOffset(probe);
                    ASSERT_EQ(found, it != reference.end());
                    if (found) {
                        ASSERT_EQ(probe, *it);
                    }
                }
            }
        }
    }
    // Heads sit in a sorted index plus a late list; together they hold every appended head,
    // duplicates included, as the multiset's count shows.
    EXPECT_TRUE(std::is_sorted(BCDeep::m_FileHeadIndex.begin(), BCDeep::m_FileHeadIndex.end()));
    EXPECT_EQ(BCDeep::m_FileHeadIndex.size() + BCDeep::m_FileHeadLate.size(), reference.size());
    EXPECT_EQ(BCDeep::m_FileHeads.Count(), reference.size());
    BCDeep::ClearFileHeads();
}

TEST(BCDeepHeads, FileIndexCountsFromOneInAFreshScan)
{
    MemoryDevice device(std::vector<uint8_t>(4096));
    RecordingCallback callback;
    // A counter left high by earlier scans; constructing a scan resets it, so the first index
    // handed out is 1.
    BCDeep::m_FileIndex = 41;
    BCDeep* scan = new BCDeep(&device, &callback);
    EXPECT_EQ(BCDeep::GetFileIndex(), 1u);
    EXPECT_EQ(BCDeep::GetFileIndex(), 2u);
    scan->Release();
}

// A large device whose bytes are never stored: every sector reads as its
// own number, so that parsers can check what they were handed.
class PatternDevice : public MemoryDevice {
public:
    // Only the size is declared; no bytes are stored.
    PatternDevice(uint64_t size, BFileSystemType fs = BFS_Unknown)
    {
        declaredSize = size;
        fileSystem = fs;
        logReads = true;
    }
    // Every request is logged before it is checked, so failed reads count too. Unbounded reads,
    // reads at or past the end, reads after exists is cleared, and reads touching a bad range all
    // fail.
    bool Read(uint64_t offset, void* buffer, uint32_t length, bool bounded) override
    {
        reads.emplace_back(offset, length);
        if (!bounded || offset >= declaredSize || !exists)
            return false;
        for (const auto& [from, to] : badRanges)
            if (offset < to && offset + length > from)
                return false;
        // Each sector: a byte no signature starts with, then its offset.
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        // The tail buffer is cut at the declared size, so bytes past it stay zero. The loop steps
        // 512 bytes whatever the device's sector size.
        const uint64_t end = std::min<uint64_t>(offset + length, declaredSize);
        for (uint64_t at = offset; at < end; at += 512) {
            out[at - offset] = 0xA5;
            std::memcpy(out + (at - offset) + 8, &at, 8);
        }
        return true;
    }
};

// The buffers a scan asked for (a buffer is read in pieces), by start.
std::vector<uint64_t> Buffers(const std::vector<std::pair<uint64_t, uint32_t>>& reads)
{
    // Starts are rounded down to a multiple of L, and only neighbouring entries merge. Reads at 0,
    // 4096 and L + 10 give {0, L}; a buffer revisited later appears again.
    std::vector<uint64_t> starts;
    for (const auto& read : reads)
        if (starts.empty() || starts.back() != read.first / L * L)
            starts.push_back(read.first / L * L);
    return starts;
}

// The byte ranges read, adjacent reads joined.
std::vector<std::pair<uint64_t, uint64_t>> Covered(const std::vector<std::pair<uint64_t, uint32_t>>& reads)
{
    // A read joins the previous range when it starts exactly at that range's end. (0,512),
    // (512,512), (2048,512) give {0,1024}, {2048,512}; the second member is a length.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& [offset, length] : reads) {
        if (!ranges.empty() && ranges.back().first + ranges.back().second == offset)
            ranges.back().second += length;
        else
            ranges.emplace_back(offset, length);
    }
    return ranges;
}

// A parser that notes what it is given and can claim sectors.
class NotingParser : public BCIVolumeAnalyze {
public:
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> claimedSeen;  // claimed sectors at the start of each Analyze
    int finishes = 0, clears = 0, marks = 0;
    // Returned from every Analyze call.
    bool result = true;
    std::function<void(uint64_t, BCIAnalyzeBuffer*)> onAnalyze;
    std::function<void(uint64_t, BCIAnalyzeBuffer*)> onMark;
    std::function<bool(uint64_t)> fullyAllocated;
    // Start and end pairs, handed out in order by GetNextUnallocatedRange.
    std::vector<std::pair<uint64_t, uint64_t>> free;  // sparse ranges
    bool released = false;

    bool Analyze(uint64_t offset, BCIAnalyzeBuffer* buffer) override
    {
        offsets.push_back(offset);
        claimedSeen.push_back(buffer->GetScanedSecterCount());
        if (onAnalyze)
            onAnalyze(offset, buffer);
        return result;
    }
    bool AnalyzeFinish(bool flush) override
    {
        // The scan is expected to finish its parsers without flushing.
        EXPECT_FALSE(flush);
        ++finishes;
        return true;
    }
    void Release() override { released = true; }
    void Clear() override { ++clears; }
    void MarkAllocatedSectors(uint64_t offset, BCIAnalyzeBuffer* buffer) override
    {
        ++marks;
        if (onMark)
            onMark(offset, buffer);
    }
    // Reports full allocation only where a test set fullyAllocated and it says so for that offset.
    bool IsRangeFullyAllocated(uint64_t offset, uint64_t) override { return fullyAllocated && fullyAllocated(offset); }
    bool ShouldUseSparseRawScan(uint64_t, uint64_t) override { return !free.empty(); }
    // cursor indexes free, one pair per call; false once the list runs out.
    bool GetNextUnallocatedRange(uint64_t& cursor, uint64_t, uint64_t& start, uint64_t& end) override
    {
        if (cursor >= free.size())
            return false;
        start = free[cursor].first;
        end = free[cursor].second;
        ++cursor;
        return true;
    }
};

// Releases the scan when it leaves scope; the first scan test checks that the parsers were
// released then too.
struct Scan {
    BCDeep* deep;
    explicit Scan(IBDevice* device, BICallback* callback) : deep(new BCDeep(device, callback)) {}
    ~Scan() { deep->Release(); }
    BCDeep* operator->() { return deep; }
};

TEST(BCDeep, GeneralRoadReadsEveryBufferAndReportsProgress)
{
    // Thirteen and a half buffers: the last holds zeros past the device's end.
    const uint64_t size = 13 * L + L / 2;
    PatternDevice device(size);
    RecordingCallback callback;
    NotingParser first, second;
    std::vector<bool> tailClaimed;
    // Sector 7 must hold its own offset, proving each buffer handed over is the one read for that
    // offset.
    second.onAnalyze = [&](uint64_t offset, BCIAnalyzeBuffer* buffer) {
        // In the half-filled tail, sector N/2 - 1 is the last real sector and N/2 the first past
        // the end.
        if (offset == 13 * L)
            tailClaimed = {buffer->IsScanedSecter(N / 2 - 1), buffer->IsScanedSecter(N / 2)};
        EXPECT_EQ(BGetLE64(buffer->GetBuffer(7) + 8), offset + 7 * 512);
    };
    {
        Scan scan(&device, &callback);
        ASSERT_TRUE(scan->AddParser(BCPT_FAT, &first));
        ASSERT_TRUE(scan->AddParser(BCPT_Carve + 100, &second));
        EXPECT_TRUE(scan->Scan());
        EXPECT_EQ(scan->GetUnreadableCount(), 0u);
        EXPECT_EQ(scan->m_RestartOffset, 0u);  // not a carving-only scan
        EXPECT_EQ(scan->GetParserCount(), 2u);
    }
    EXPECT_TRUE(first.released && second.released);
    EXPECT_EQ(Buffers(device.reads).size(), 14u);
    // The 14 buffers cover exactly [0, size), with no gap or overlap.
    EXPECT_EQ(Covered(device.reads), (std::vector<std::pair<uint64_t, uint64_t>>{{0, size}}));
    EXPECT_EQ(first.offsets.size(), 14u);
    EXPECT_EQ(second.offsets, first.offsets);
    EXPECT_EQ(first.marks, 14);  // FAT is a volume parser
    EXPECT_EQ(first.finishes, 1);
    EXPECT_EQ(second.finishes, 1);
    // Sectors past the device's end arrive already claimed.
    EXPECT_EQ(tailClaimed, (std::vector<bool>{false, true}));
    const uint64_t total = size / 512;
    // Progress comes after buffers 6 and 12 and at the end, in sectors. The total is size / 512,
    // that is 13.5 N, and the phase is 1.
    ASSERT_EQ(callback.progress.size(), 3u);
    EXPECT_EQ(callback.progress[0].done, 6ull * N);
    EXPECT_EQ(callback.progress[1].done, 12ull * N);
    EXPECT_EQ(callback.progress[2].done, total);
    for (const BCProgress& p : callback.progress) {
        EXPECT_EQ(p.total, total);
        EXPECT_EQ(p.phase, 1u);
    }
}

TEST(BCDeep, EverySectorHeadIsNotedWhateverTheSectorSize)
{
    // 520 does not divide L, so the sector count is L / 520 rounded down. The buffer's copy of
    // each sector's first HeadBytes must match the sector itself.
    for (uint32_t sectorSize : {512u, 520u, 4096u}) {
        PatternDevice device(3 << 20);
        device.sectorSize = sectorSize;
        RecordingCallback callback;
        NotingParser parser;
        uint32_t mismatches = 0, sectors = 0;
        parser.onAnalyze = [&](uint64_t, BCIAnalyzeBuffer* buffer) {
            auto* analyze = static_cast<BCAnalyzeBuffer*>(buffer);
            sectors = buffer->GetSecterCount();
            for (uint32_t i = 0; i < sectors; ++i)
                mismatches += std::memcmp(analyze->GetSectorHeads() + uint64_t(i) * BCAnalyzeBuffer::HeadBytes,
                                          buffer->GetBuffer(i), BCAnalyzeBuffer::HeadBytes) != 0;
        };
        Scan scan(&device, &callback);
        scan->AddParser(BCPT_FAT, &parser);
        EXPECT_TRUE(scan->Scan());
        EXPECT_EQ(sectors, L / sectorSize);
        EXPECT_EQ(mismatches, 0u) << sectorSize;
    }
}

TEST(BCDeep, StartingPastTheEndReadsNothing)
{
    PatternDevice device(3 * L);
    RecordingCallback callback;
    NotingParser parser;
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_FAT, &parser);
    // Starting at the device's sector count.
    scan->m_Part = 3 * N;
    EXPECT_TRUE(scan->Scan());
    EXPECT_TRUE(device.reads.empty());
    EXPECT_EQ(parser.finishes, 1);
    ASSERT_EQ(callback.progress.size(), 1u);
    // Even with nothing read, the finish and one full progress report still happen.
    EXPECT_EQ(callback.progress[0].done, 3ull * N);
    EXPECT_EQ(callback.progress[0].total, 3ull * N);
}

TEST(BCDeep, VolumeParsersClaimAndSkipForTheParsersAfterThem)
{
    PatternDevice device(4 * L);
    RecordingCallback callback;
    NotingParser ntfs, later, last;
    // The volume fills buffer 1; in buffer 2 it claims half, in buffer 3 all.
    ntfs.fullyAllocated = [](uint64_t offset) { return offset == L; };
    // Buffer 2 is half claimed and buffer 3 fully claimed by the volume parser's marking.
    ntfs.onMark = [](uint64_t offset, BCIAnalyzeBuffer* buffer) {
        if (offset == 2 * L)
            buffer->SetScanedSecter(0, N / 2, true);
        if (offset == 3 * L)
            buffer->SetScanedSecter(0, N, true);
    };
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_NTFS, &ntfs);
    scan->AddParser(BCPT_Carve + 100, &later);
    scan->AddParser(BCPT_Carve + 101, &last);
    EXPECT_TRUE(scan->Scan());
    // Buffer 1 is fully allocated, so it is never read and no parser sees it.
    EXPECT_EQ(Buffers(device.reads), (std::vector<uint64_t>{0, 2 * L, 3 * L}));
    EXPECT_EQ(ntfs.offsets, (std::vector<uint64_t>{0, 2 * L, 3 * L}));
    EXPECT_EQ(later.offsets, (std::vector<uint64_t>{0, 2 * L}));
    // Later parsers see the claims the volume parser marked. Buffer 3, fully claimed, reaches only
    // the volume parser.
    EXPECT_EQ(later.claimedSeen, (std::vector<uint32_t>{0, N / 2}));
    EXPECT_EQ(last.offsets, later.offsets);
}

TEST(BCDeep, KnownNtfsVolumeReadsItsMftThenItsFreeSpace)
{
    PatternDevice device(5 * L, BFS_NTFS);
    RecordingCallback callback;
    NotingParser ntfs;
    // The first call reads the MFT and is handed a buffer of zeros; the
    // volume's files then fill buffer 2, which is never read.
    ntfs.onAnalyze = [&](uint64_t offset, BCIAnalyzeBuffer* buffer) {
        // The first call, at 0, gets zeros, so sector 1 holds offset 0. Later calls get real data:
        // sector 1 holds offset + 512.
        const uint64_t expected = ntfs.offsets.size() == 1 ? 0 : offset + 512;
        EXPECT_EQ(BGetLE64(buffer->GetBuffer(1) + 8), expected) << offset;
    };
    ntfs.fullyAllocated = [](uint64_t offset) { return offset == 2 * L; };
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_NTFS, &ntfs);
    EXPECT_TRUE(scan->Scan());
    EXPECT_EQ(Buffers(device.reads), (std::vector<uint64_t>{0, L, 3 * L, 4 * L}));
    // The MFT call at 0 comes before the buffer-by-buffer calls, which also start at 0; 2 L is
    // skipped.
    EXPECT_EQ(ntfs.offsets, (std::vector<uint64_t>{0, 0, L, 3 * L, 4 * L}));
    EXPECT_EQ(ntfs.finishes, 1);
    ASSERT_GE(callback.progress.size(), 2u);
    EXPECT_EQ(callback.progress.front().done, 0u);
    EXPECT_EQ(callback.progress.back().done, 5ull * N);

    // An MFT that cannot be read leaves every buffer to the parser.
    PatternDevice torn(2 * L, BFS_NTFS);
    NotingParser failing;
    failing.result = false;
    Scan again(&torn, &callback);
    again->AddParser(BCPT_NTFS, &failing);
    EXPECT_TRUE(again->Scan());
    // The parser fails the MFT call, and every buffer, 0 and L, is still handed to it.
    EXPECT_EQ(failing.offsets, (std::vector<uint64_t>{0, 0, L}));

    // On another file system the same list runs the general road alone.
    PatternDevice other(2 * L, BFS_FAT32);
    NotingParser plain;
    Scan general(&other, &callback);
    general->AddParser(BCPT_NTFS, &plain);
    EXPECT_TRUE(general->Scan());
    // No leading MFT call: only the buffer-by-buffer calls.
    EXPECT_EQ(plain.offsets, (std::vector<uint64_t>{0, L}));
}

TEST(BCDeep, SparseRoadCarvesOnlyUnallocatedRanges)
{
    // A carving parser needs the signature table to be there.
    DeepTables tables("deep-sparse");
    PatternDevice device(8 * L, BFS_NTFS);
    RecordingCallback callback;
    NotingParser ntfs, carving;
    const uint64_t tenMiB = 10 << 20;
    // The first range is 10 MiB starting 4096 bytes into buffer 1. The second runs from 3 L to one
    // sector into buffer 5.
    ntfs.free = {{L + 4096, L + 4096 + tenMiB}, {3 * L, 5 * L + 512}};
    std::vector<uint32_t> firstTailClaim;
    carving.onAnalyze = [&](uint64_t offset, BCIAnalyzeBuffer* buffer) {
        uint32_t first = N;
        for (uint32_t i = 0; i < N; ++i)
            if (buffer->IsScanedSecter(i)) {
                first = i;
                break;
            }
        firstTailClaim.push_back(first);
    };
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_NTFS, &ntfs);
    scan->AddParser(BCPT_Carve, &carving);
    EXPECT_TRUE(scan->Scan());
    EXPECT_EQ(Covered(device.reads),
              (std::vector<std::pair<uint64_t, uint64_t>>{{L + 4096, tenMiB}, {3 * L, 2 * L + 512}}));
    EXPECT_EQ(carving.offsets, (std::vector<uint64_t>{L + 4096, 3 * L, 4 * L, 5 * L}));
    // Sectors past a range's end come claimed. The first range's buffer is claimed from sector
    // tenMiB / 512; buffer 5's from sector 1. Full buffers have none claimed (N).
    EXPECT_EQ(firstTailClaim, (std::vector<uint32_t>{uint32_t(tenMiB / 512), N, N, 1}));
    // The volume parser sees only the MFT call at 0.
    EXPECT_EQ(ntfs.offsets, (std::vector<uint64_t>{0}));
    EXPECT_EQ(ntfs.finishes, 1);
    EXPECT_EQ(carving.finishes, 1);
    // Progress reaches the whole device though most of it was never read.
    EXPECT_EQ(callback.progress.back().done, 8ull * N);
}

TEST(BCDeep, UnreadableBuffersMakeTheScanIncompleteAndResumable)
{
    DeepTables tables("deep-unreadable");
    PatternDevice device(6 * L);
    // One bad sector in buffer 2 and one byte in buffer 4 make two unreadable buffers.
    device.badRanges = {{2 * L + 512, 2 * L + 1024}, {4 * L, 4 * L + 1}};
    RecordingCallback callback;
    BFileManager files(&device);
    Scan scan(&device, &callback);
    auto* carving = new sy_CAnalyzeFile(&device, &files, &callback);
    scan->AddParser(BCPT_Carve, carving);
    EXPECT_FALSE(scan->Scan());
    EXPECT_EQ(scan->GetUnreadableCount(), 2u);
    // A failed read is not a lost device: the scan returns false but reads all six buffers.
    EXPECT_FALSE(scan->IsDeviceLost());
    // The scan went on to the end, and it can start again at the first
    // buffer it could not read.
    EXPECT_EQ(Buffers(device.reads).size(), 6u);
    EXPECT_EQ(scan->m_RestartOffset, 2 * L);
    EXPECT_EQ(callback.progress.back().done, 6ull * N);
}

TEST(BCDeep, DeviceThatGoesAwayEndsTheScanThere)
{
    PatternDevice device(6 * L);
    RecordingCallback callback;
    NotingParser parser;
    // The device vanishes while buffer 2 is being analyzed.
    parser.onAnalyze = [&](uint64_t offset, BCIAnalyzeBuffer*) {
        if (offset == 2 * L)
            device.exists = false;
    };
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_FAT, &parser);
    EXPECT_FALSE(scan->Scan());
    EXPECT_TRUE(scan->IsDeviceLost());
    EXPECT_EQ(scan->GetUnreadableCount(), 1u);
    // The fourth read, at 3 L, fails; the scan stops there and counts it as unreadable.
    EXPECT_EQ(Buffers(device.reads).size(), 4u);
    EXPECT_EQ(parser.offsets, (std::vector<uint64_t>{0, L, 2 * L}));
    // The parser is cleared once and still finished once after the loss.
    EXPECT_EQ(parser.clears, 1);
    EXPECT_EQ(parser.finishes, 1);
}

// Stops once `buffers` buffers of the device have been read.
struct StopAfterBuffers : RecordingCallback {
    PatternDevice* device = nullptr;
    size_t buffers = 0;
    // True once the read log spans buffers distinct buffer starts.
    bool IsStop() override { return Buffers(device->reads).size() >= buffers; }
};

TEST(BCDeep, StopOfACarvingScanLeavesARestartBeforeItsPendingHeads)
{
    DeepTables tables("deep-stop");
    // A GIF head in buffer 1 stays pending (no head follows it): the stop
    // before buffer 3 restarts at buffer 1, which holds it.
    struct GifDevice : PatternDevice {
        using PatternDevice::PatternDevice;
        bool Read(uint64_t offset, void* buffer, uint32_t length, bool bounded) override
        {
            if (!PatternDevice::Read(offset, buffer, length, bounded))
                return false;
            if (offset == L)
                std::memcpy(static_cast<uint8_t*>(buffer) + 4096, "GIF89a\x01\x00", 8);
            return true;
        }
    } device(5 * L);
    StopAfterBuffers callback;
    callback.device = &device;
    callback.buffers = 3;
    BFileManager files(&device);
    Scan scan(&device, &callback);
    scan->AddParser(BCPT_Carve, new sy_CAnalyzeFile(&device, &files, &callback));
    // A stop by the callback still counts as success.
    EXPECT_TRUE(scan->Scan());
    EXPECT_EQ(Buffers(device.reads).size(), 3u);
    EXPECT_EQ(scan->m_RestartOffset, L);
    // Progress stands at one buffer's sectors.
    EXPECT_EQ(callback.progress.back().done, uint64_t(N));
    uint64_t next = 0;
    EXPECT_TRUE(BCDeep::FindOffset(next));
    // The pending head stays in the static head list after the scan: the first head above 0 is L +
    // 4096.
    EXPECT_EQ(next, L + 4096);
}

} // namespace
